// A note the service says it does not have: its word alone never deletes writing. A note made
// here goes on whole under a new id, attachments and registers too, and the user is told; one
// that holds nothing leaves quietly; a known note keeps its unsent writing as a new note.

import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { acceptingService, emptyPage, installPage, loadSync, pushes } from './support.js'

let s
let notices

beforeEach(async () => {
  installPage()
  s = await loadSync()
  notices = []
  s.live.setSyncHandlers({ notice: text => notices.push(text) })
})

afterEach(() => {
  vi.unstubAllGlobals()
})

const makeNote = (title, options = {}) =>
  s.store.createNote({ ...options, init: doc => { if (title !== '') doc.getText('title').insert(0, title) } })

const titleOfUpdates = updates => {
  const doc = new Y.Doc()
  for (const text of updates) Y.applyUpdate(doc, Buffer.from(text, 'base64'))
  return doc.getText('title').toString()
}

/**
 * Refuses every push entry of `ids` (of every note, when null) with `refusal`, a 404 without a
 * sentence unless told; takes the rest.
 */
const refusing = (ids, refusal = { status: 404 }) => acceptingService(request => {
  if (request.method !== 'POST') return undefined
  const refused = entry => ids === null || ids.includes(entry.id)
  const entries = request.body.notes
  return {
    body: {
      ok: entries.filter(entry => !refused(entry)).map(entry => entry.id),
      errors: entries.filter(refused).map(entry => ({ id: entry.id, ...refusal }))
    }
  }
})

const held = () => [...s.store.notesById.values()]

describe('a new note refused with a 404', () => {
  it.each([
    ['a bare {"status":404}', { status: 404 }],
    ['the stand-in\'s 404 for a note deleted on another device', { status: 404, error: 'That note was deleted.' }]
  ])('keeps everything, under a new id, says so and syncs it: %s', async (_, refusal) => {
    const notebook = s.store.createNotebook('Work')
    const note = makeNote('Plan', { colour: 'red', pinned: true, tags: ['home'], notebook: notebook.id })
    s.store.setSharedField(note, 'reminder', { at: '2030-01-01T09:00:00.000Z', repeat: 'none' })
    await s.files.addFile(note.id, new Blob(['bytes']), 'a.txt')
    s.store.transactNote(note, doc => doc.getXmlFragment('body').insert(0, [new Y.XmlText('Typed here')]))
    const service = refusing([note.id], refusal)
    await s.engine.syncNow()

    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
    expect(notices).toEqual(['"Plan" isn\'t on the service, so it was kept here as a new note.'])
    expect(s.store.notesById.has(note.id)).toBe(false)
    const [kept] = held()
    expect(kept.id).not.toBe(note.id)
    expect([kept.owner, kept.preview.title]).toEqual([s.sub, 'Plan'])
    const values = map => Object.fromEntries(Object.entries(map).map(([name, register]) => [name, register.v]))
    expect(values(kept.f)).toMatchObject({ colour: 'red', notebook: notebook.id, reminder: { at: '2030-01-01T09:00:00.000Z' } })
    expect(values(kept.u)).toMatchObject({ pinned: true, tags: ['home'] })
    expect(await s.store.getAllNotes().then(stored => stored.map(record => record.id))).toEqual([kept.id])

    // It goes up whole in the same run, its attachment with it under the new note.
    const sent = pushes(service.requests).flatMap(post => post.body.notes)
    expect(sent.map(entry => entry.id)).toEqual([note.id, kept.id])
    expect(titleOfUpdates(sent[1].updates)).toBe('Plan')
    expect(sent[1].f.colour.v).toBe('red')
    expect(kept.known).toBe(true)
    expect(service.requests.filter(r => r.method === 'PUT').map(r => r.path.split('/')[3])).toEqual([kept.id])
    expect((await s.store.getAllFiles()).map(file => [file.noteId, file.uploaded])).toEqual([[kept.id, true]])
  })

  it('keeps what was typed while the refused push was on its way', async () => {
    const note = makeNote('Plan')
    let release
    const hold = new Promise(resolve => { release = resolve })
    const service = acceptingService(request => (request.method === 'POST'
      ? hold.then(() => ({ body: { ok: [], errors: [{ id: note.id, status: 404 }] } }))
      : undefined))
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(pushes(service.requests)).toHaveLength(1))
    s.store.transactNote(note, doc => doc.getText('title').insert(4, ', typed meanwhile'))
    release()
    await run
    const [kept] = held()
    expect(kept.preview.title).toBe('Plan, typed meanwhile')
    expect(notices).toEqual(['"Plan, typed meanwhile" isn\'t on the service, so it was kept here as a new note.'])
  })

  it('an empty note leaves quietly: nothing held, stored or said', async () => {
    const note = makeNote('')
    refusing([note.id])
    await s.engine.syncNow()
    expect(held()).toEqual([])
    expect(await s.store.getAllNotes()).toEqual([])
    expect(notices).toEqual([])
    expect(s.engine.syncStatus().state).toBe('synced')
  })

  it('a note kept once and refused again stays, named in the status, and is not made again', async () => {
    const note = makeNote('Plan')
    const service = refusing(null)
    await s.engine.syncNow()
    const [kept] = held()
    expect(pushes(service.requests).flatMap(post => post.body.notes.map(entry => entry.id))).toEqual([note.id, kept.id])
    expect(held()).toEqual([kept])
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: '"Plan" can\'t be synced. The server said 404.' })
    expect(notices).toHaveLength(1)
    // And in the runs after.
    await s.engine.syncNow()
    expect(held()).toEqual([kept])
    expect(notices).toHaveLength(1)
  })

  it('isolates a title that would turn the sentence around', async () => {
    makeNote('Plan\u202e')
    refusing(null)
    await s.engine.syncNow()
    expect(notices).toEqual(['"\u2068Plan\u202e\u202c\u2069" isn\'t on the service, so it was kept here as a new note.'])
  })
})

describe('a pull that says a note is gone', () => {
  /** Takes no push (as if it came before these notes) and answers the first pull with `gone`. */
  const goneOnce = ids => {
    let pulled = false
    return acceptingService(request => {
      if (request.method === 'POST') return { body: { ok: [], errors: [] } }
      if (request.method !== 'GET' || !request.path.startsWith('/api/sync') || pulled) return undefined
      pulled = true
      return { body: emptyPage('2', { gone: ids }) }
    })
  }

  it('never deletes writing the service does not have', async () => {
    const known = makeNote('Known')
    const idle = makeNote('Idle')
    acceptingService()
    await s.engine.syncNow()
    expect(held().every(note => note.known)).toBe(true)
    // Typed after the push of this run, before its pull: the service never had it.
    s.store.transactNote(known, doc => doc.getText('title').insert(5, ', typed late'))
    const fresh = makeNote('Never sent')
    goneOnce([known.id, idle.id, fresh.id])
    await s.engine.syncNow()

    const titles = held().map(note => note.preview.title).sort()
    expect(titles).toEqual(['Known, typed late (copy)', 'Never sent'])
    expect(held().some(note => [known.id, idle.id, fresh.id].includes(note.id))).toBe(false)
    expect(notices.sort()).toEqual([
      '"Known, typed late" isn\'t there any more, so your latest changes to it were kept in a new note of your own, "Known, typed late (copy)".',
      '"Never sent" isn\'t on the service, so it was kept here as a new note.'
    ])
  })
})

describe('the service\'s own sentence in the status', () => {
  it.each([
    ['a refusal of one note', () => refusing(null, { status: 409, error: 'Busy\u202e' }), '"Plan" can\'t be synced. \u2068Busy\u202e\u202c\u2069'],
    ['a failed run', () => acceptingService(request => (request.method === 'POST' ? { status: 500, body: { error: 'Down\u202e' } } : undefined)), '\u2068Down\u202e\u202c\u2069']
  ])('is isolated, so it cannot turn the rest around: %s', async (_, service, detail) => {
    makeNote('Plan')
    service()
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail })
  })
})
