// The run's timing, the order in which a run makes things durable, and the failures that must
// end a run before the cursor moves on.

import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { acceptingService, emptyPage, fakeService, installPage, loadSync, noReply, pulls, refuse } from './support.js'

let s

beforeEach(async () => {
  installPage()
  s = await loadSync()
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

const b64 = bytes => Buffer.from(bytes).toString('base64')

/** A ServerNote entry whose document holds `title`; partial unless `full` is given. */
function entryOf (id, title, extra = {}) {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, title)
  return {
    id, owner: 'o', role: 'owner', created: '2026-03-01T10:00:00.000Z', people: [], bytes: 1,
    f: {}, u: {}, updates: [b64(Y.encodeStateAsUpdate(doc))], ...extra
  }
}

const titleOf = note => {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, note.state)
  return doc.getText('title').toString()
}

const fakeTimers = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })

/** Lets the run in progress finish without moving the faked clock (vi.waitFor would move it). */
async function settled () {
  for (let turn = 0; turn < 10000 && s.engine.syncStatus().state === 'syncing'; turn++) {
    await new Promise(resolve => setImmediate(resolve))
  }
  expect(s.engine.syncStatus().state).toBe('synced')
}

/** The same user's store and engine opened afresh, as after a restart. */
async function restartedSync (sub) {
  vi.resetModules()
  vi.stubGlobal('WebSocket', QuietSocket)
  const store = await import('../../../client/store/index.js')
  const engine = await import('../../../client/sync/engine.js')
  store.setCurrentUser({ sub, name: 'Test', email: 't@example.com', email_verified: true })
  await store.openStore(sub)
  await store.loadAll()
  return { store, engine }
}

/** A live channel that never connects: these tests are about the engine's own timers. */
class QuietSocket extends EventTarget {
  readyState = 0
}

describe('timing, read at the status a run sets before its first await', () => {
  it('a local change starts a run 700 ms later', async () => {
    vi.stubGlobal('WebSocket', QuietSocket)
    acceptingService()
    fakeTimers()
    await s.engine.startSync()
    s.store.createNote()
    vi.advanceTimersByTime(699)
    expect(s.engine.syncStatus().state).toBe('synced')
    vi.advanceTimersByTime(1)
    expect(s.engine.syncStatus().state).toBe('syncing')
  })

  it('a failed run is tried again 15000 ms later', async () => {
    fakeTimers()
    fakeService(() => ({ status: 500, body: { error: 'Down.' } }))
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await s.engine.syncNow()
    expect(s.engine.syncStatus().state).toBe('error')
    vi.advanceTimersByTime(14999)
    expect(s.engine.syncStatus().state).toBe('error')
    vi.advanceTimersByTime(1)
    expect(s.engine.syncStatus().state).toBe('syncing')
  })

  it('a run is asked for every 120000 ms, again and again', async () => {
    vi.stubGlobal('WebSocket', QuietSocket)
    fakeTimers()
    acceptingService()
    await s.engine.startSync()
    let elapsed = 0
    const advance = ms => {
      vi.advanceTimersByTime(ms)
      elapsed += ms
    }
    for (let round = 1; round <= 3; round++) {
      await settled()
      advance(round * 120000 - 1 - elapsed)
      // Only the interval waits: no run has been asked for yet.
      expect(vi.getTimerCount()).toBe(1)
      expect(s.engine.syncStatus().state).toBe('synced')
      advance(1)
      // The interval asks for a run in 0 ms, which the fake clock makes 1 ms when the timer is
      // set while it fires timers.
      advance(1)
      expect(s.engine.syncStatus().state).toBe('syncing')
    }
  })
})

describe('a whole-note fetch during a pull', () => {
  const id = crypto.randomUUID()
  it.each([
    ['a 503 fails the run', () => ({ status: 503, body: { error: 'Busy.' } }), ['error', 'Busy.']],
    ['a 429 fails the run', () => ({ status: 429, body: { error: 'Slow down.' } }), ['error', 'Slow down.']],
    ['no reply fails the run as offline', noReply, ['offline', '']],
    ['a 401 ends the run signed out', () => ({ status: 401, body: {} }), ['error', 'signed-out']]
  ])('%s before the cursor moves, and the next run fetches the note', async (_, failure, expected) => {
    let failing = true
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const service = fakeService(request => {
      if (request.path.startsWith('/api/sync')) return { body: emptyPage('5', { notes: [entryOf(id, 'part')] }) }
      if (failing) return failure()
      return { body: entryOf(id, 'The whole note') }
    })
    await s.engine.syncNow()
    expect(Object.values(s.engine.syncStatus())).toEqual(expected)
    expect(s.store.notesById.has(id)).toBe(false)
    expect(await s.store.getKv('cursor')).toBe(undefined)
    failing = false
    await s.engine.syncNow()
    expect(pulls(service.requests).map(r => r.path)).toEqual(['/api/sync?since=0', '/api/sync?since=0'])
    expect(titleOf(s.store.notesById.get(id))).toBe('The whole note')
    expect(await s.store.getKv('cursor')).toBe('5')
  })

  it.each([[403], [404]])('a %s passes the note over: it is not this user\'s, and the cursor moves on', async status => {
    fakeService(request => (request.path.startsWith('/api/sync')
      ? { body: emptyPage('5', { notes: [entryOf(id, 'part')] }) }
      : { status, body: { error: 'No.' } }))
    await s.engine.syncNow()
    expect(s.engine.syncStatus().state).toBe('synced')
    expect(await s.store.getKv('cursor')).toBe('5')
  })
})

describe('durability order during a pull', () => {
  /**
   * Makes every write to one object store succeed and its transaction then fail at its end, as a
   * full disk makes it when it commits.
   */
  function failAtEnd (storeName) {
    const original = IDBObjectStore.prototype.put
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (...args) {
      const request = original.apply(this, args)
      if (this.name === storeName) request.addEventListener('success', () => this.transaction.abort())
      return request
    })
  }

  const known = crypto.randomUUID()
  const heldNotebook = { id: 'nb-held', owner: 'o', role: 'owner', people: [], f: { name: { v: 'Held', t: 1 } } }
  it.each([
    ['a failing note write', () => refuse('put', 'notes'), () => emptyPage('9', { notes: [entryOf(crypto.randomUUID(), 'new', { full: true })] })],
    ['a failing removal of a gone note', () => refuse('delete', 'notes'), () => emptyPage('9', { gone: [known] })],
    ['a failing removal of a gone notebook', () => refuse('delete', 'notebooks'), () => emptyPage('9', { goneNotebooks: [heldNotebook.id] })],
    ['a failing notebook write', () => refuse('put', 'notebooks'), () => emptyPage('9', { notebooks: [{ id: 'nb', owner: 'o', role: 'owner', people: [], f: { name: { v: 'Pulled', t: 1 } } }] })],
    ['a cursor write that fails as it commits', () => failAtEnd('kv'), () => emptyPage('9')]
  ])('%s ends the run with "error" and leaves the stored cursor as it was', async (_, fault, page) => {
    fakeService(request => (request.path.startsWith('/api/sync')
      ? { body: emptyPage('3', { notes: [entryOf(known, 'held', { full: true })], notebooks: [heldNotebook] }) }
      : undefined))
    await s.engine.syncNow()
    expect(await s.store.getKv('cursor')).toBe('3')
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    fault()
    fakeService(request => (request.path.startsWith('/api/sync') ? { body: page() } : undefined))
    await s.engine.syncNow()
    expect(s.engine.syncStatus().state).toBe('error')
    vi.restoreAllMocks()
    expect(await s.store.getKv('cursor')).toBe('3')
    // After a restart the page is pulled again from the stored cursor, and so it is without one.
    const restarted = await restartedSync(s.sub)
    const again = fakeService(() => ({ body: page() }))
    await restarted.engine.startSync()
    expect(pulls(again.requests)[0].path).toBe('/api/sync?since=3')
    expect(await restarted.store.getKv('cursor')).toBe('9')
    const pageAgain = fakeService(() => ({ body: page() }))
    await s.engine.syncNow()
    expect(pulls(pageAgain.requests)[0].path).toBe('/api/sync?since=3')
  })

  it('a push whose pull fails leaves the stored record known and clean', async () => {
    const note = s.store.createNote({ init: doc => doc.getText('title').insert(0, 'Pushed') })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    acceptingService(request => (request.method === 'GET' ? { status: 500, body: { error: 'Broken.' } } : undefined))
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: 'Broken.' })
    const [stored] = await s.store.getAllNotes()
    expect(stored).toMatchObject({ id: note.id, known: true, dirty: 0, pf: {}, pu: {} })
    expect(Object.keys(stored.pf)).toEqual([])
  })
})

describe('failure branches', () => {
  it('invitations flagged on page 1 of 2 call the handler once', async () => {
    const invites = vi.fn()
    s.live.setSyncHandlers({ invites })
    fakeService(request => (request.path === '/api/sync?since=0'
      ? { body: emptyPage('1', { more: true, invites: true }) }
      : { body: emptyPage('2') }))
    await s.engine.syncNow()
    expect(invites).toHaveBeenCalledTimes(1)
  })

  it('an upload whose note was deleted while its PUT was held leaves no file record', async () => {
    const note = s.store.createNote()
    acceptingService(request => (request.method === 'PUT' ? { status: 503 } : undefined))
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    await s.engine.syncNow()
    const info = await s.files.addFile(note.id, new Blob(['x']), 'x.txt')
    let release
    const held = new Promise(resolve => { release = resolve })
    const service = acceptingService(request => (request.method === 'PUT' ? held.then(() => ({ body: {} })) : undefined))
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(service.requests.some(r => r.method === 'PUT')).toBe(true))
    await s.store.deleteNoteLocally(note.id)
    release()
    await run
    expect(await s.store.getFile(info.id)).toBe(undefined)
    expect(await s.store.getAllFiles()).toEqual([])
  })
})

describe('hostile names and sentences in the status', () => {
  const rlo = '\u202e'
  const longTitle = 'T'.repeat(10000)
  // [what, note title, file name, the service's sentence]
  it.each([
    ['a title of 10,000 characters', longTitle, 'a.pdf', 'No.'],
    ['a file name of 10,000 characters', 'Scans', 'f'.repeat(10000), 'No.'],
    ['a sentence of 100,000 characters', 'Scans', 'a.pdf', 'x'.repeat(100000)],
    ['a right-to-left override left open', `evil${rlo}fdp.exe`, `${rlo}gnp.js`, 'No.'],
    ['markup', '<img src=x onerror=alert(1)>', '<b>bold</b>.pdf', '<script>alert(1)</script>']
  ])('%s: bounded, its names isolated, kept as text', async (_, title, name, sentence) => {
    const note = s.store.createNote({ init: doc => doc.getText('title').insert(0, title) })
    acceptingService()
    await s.engine.syncNow()
    await s.files.addFile(note.id, new Blob(['x']), name)
    acceptingService(request => (request.method === 'PUT' ? { status: 400, body: { error: sentence } } : undefined))
    await s.engine.syncNow()
    const { state, detail } = s.engine.syncStatus()
    expect(state).toBe('error')
    expect(detail.length).toBeLessThan(700)
    expect(detail).toMatch(/can't be uploaded/)
    // Every override opened inside a name is closed with it.
    for (const named of [title, name]) if (named.includes(rlo)) expect(detail).toContain(`\u2068${named}\u202c\u2069`)
    if (title.includes('<img')) expect(detail).toContain('<img src=x onerror=alert(1)>')
  })

  it.each([
    ['a title of 10,000 characters', longTitle],
    ['a right-to-left override left open', `evil${rlo}fdp.exe`]
  ])('a note refused at push with %s: bounded and isolated', async (_, title) => {
    s.store.createNote({ init: doc => doc.getText('title').insert(0, title) })
    acceptingService(request => request.method === 'POST'
      ? { body: { ok: [], errors: [{ id: request.body.notes[0].id, status: 400, error: 'No.' }] } }
      : undefined)
    await s.engine.syncNow()
    const { detail } = s.engine.syncStatus()
    expect(detail).toMatch(/can't be synced\. No\.$/)
    expect(detail.length).toBeLessThan(700)
    if (title.includes(rlo)) expect(detail).toContain(`\u2068evil${rlo}fdp.exe\u202c\u2069`)
  })
})

it('a run failed with a sentence of 100,000 characters shows it cut', async () => {
  s.store.createNote({ init: doc => doc.getText('title').insert(0, 'A') })
  acceptingService(request => request.method === 'POST' ? { status: 500, body: { error: 'x'.repeat(100000) } } : undefined)
  await s.engine.syncNow()
  const { state, detail } = s.engine.syncStatus()
  expect(state).toBe('error')
  expect(detail).toMatch(/^x+…$/)
  expect(detail.length).toBeLessThan(700)
})
