import 'fake-indexeddb/auto'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { getAllNotes } from '../../../client/store/db.js'
import { deleteStore, loadAll, openStore } from '../../../client/store/lifecycle.js'
import { setCurrentUser } from '../../../client/store/model.js'
import { saveTimers } from '../../../client/store/saves.js'
import { createNote } from '../../../client/store/writers.js'
import { microtasks, waitUntil } from './helpers.js'

// Node has no page: the window and document are stood in for by plain event targets, which is
// all the store listens on. The browser test runs the same store against the real page.
const page = new EventTarget()
const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' })
const sub = `hide-${crypto.randomUUID()}`

beforeAll(async () => {
  globalThis.window = page
  globalThis.document = doc
  setCurrentUser({ sub, name: 'H', email: 'h@example.com', email_verified: false })
  await openStore(sub)
  await loadAll()
  // Frozen timers: the 250 ms save can never fire, so only the flush can write.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
})

afterAll(async () => {
  vi.useRealTimers()
  await deleteStore(sub)
  delete globalThis.window
  delete globalThis.document
})

const stored = async id => (await getAllNotes()).some(note => note.id === id)

describe('pending saves when the page goes away', () => {
  it('are not written when the page becomes visible', async () => {
    const note = createNote()
    doc.dispatchEvent(new Event('visibilitychange'))
    await microtasks()
    expect(await stored(note.id)).toBe(false)
    expect(saveTimers.has(note.id)).toBe(true)
  })

  it('are written when the page is hidden', async () => {
    const note = createNote()
    doc.visibilityState = 'hidden'
    doc.dispatchEvent(new Event('visibilitychange'))
    await waitUntil(() => stored(note.id), 'the flush on hide')
    expect(saveTimers.size).toBe(0)
    doc.visibilityState = 'visible'
  })

  it('are written on pagehide', async () => {
    const note = createNote()
    page.dispatchEvent(new Event('pagehide'))
    await waitUntil(() => stored(note.id), 'the flush on pagehide')
    expect(saveTimers.size).toBe(0)
  })
})
