import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { prunePending, pushBatches } from '../../../client/sync/push.js'
import { acceptingService, emptyPage, installPage, loadSync, pushes } from './support.js'

let s

beforeEach(async () => {
  installPage()
  s = await loadSync()
})

afterEach(() => {
  vi.unstubAllGlobals()
})

/** A note made through the store, with `title` in its document. */
const makeNote = (title = 'A note', options = {}) =>
  s.store.createNote({ ...options, init: doc => doc.getText('title').insert(0, title) })

/** Runs one sync against an accepting service, so every pending note becomes known. */
async function syncAllKnown () {
  const service = acceptingService()
  await s.engine.syncNow()
  expect(s.engine.syncStatus().state).toBe('synced')
  return service
}

const titleOfUpdates = updates => {
  const doc = new Y.Doc()
  for (const text of updates) Y.applyUpdate(doc, Buffer.from(text, 'base64'))
  return doc.getText('title').toString()
}

describe('batches', () => {
  const sized = sizes => sizes.map(bytes => ({ state: { byteLength: bytes } }))
  it.each([
    ['250 small notes', Array(250).fill(10), [100, 100, 50]],
    ['states of 3,000,000 / 900,000 / 200,000 / 10 bytes', [3000000, 900000, 200000, 10], [3, 1]],
    ['a single note above the byte limit', [5000000], [1]],
    ['a large note after small ones ends its batch', [10, 10, 4500000, 10], [3, 1]],
    ['exactly 4,000,000 closes the batch', [2000000, 2000000, 1], [2, 1]],
    ['nothing', [], []]
  ])('%s', (_, sizes, expected) => {
    expect(pushBatches(sized(sizes)).map(batch => batch.length)).toEqual(expected)
  })

  it('sends 250 notes in three requests, notebooks only in the first', async () => {
    const notebook = s.store.createNotebook('Work')
    for (let i = 0; i < 250; i++) makeNote(`n${i}`)
    const service = acceptingService()
    await s.engine.syncNow()
    const posts = pushes(service.requests)
    expect(posts.map(post => [post.body.notes.length, post.body.notebooks.map(nb => nb.id)]))
      .toEqual([[100, [notebook.id]], [100, []], [50, []]])
    expect([...s.store.notesById.values()].every(note => note.known && note.dirty === 0)).toBe(true)
  })
})

describe('push bodies', () => {
  it('carries a new note whole: every register and the whole document', async () => {
    const note = makeNote('Shopping', { tags: ['home'] })
    s.store.setSharedField(note, 'colour', 'teal')
    const service = acceptingService()
    await s.engine.syncNow()
    const [entry] = pushes(service.requests)[0].body.notes
    expect(Object.keys(entry.f).sort()).toEqual(['binned', 'colour', 'kind', 'notebook'])
    expect(entry.f.colour.v).toBe('teal')
    expect(Object.keys(entry.u).sort()).toEqual(['archived', 'pinned', 'tags'])
    expect(entry.u.tags.v).toEqual(['home'])
    expect(entry.updates).toHaveLength(1)
    expect(titleOfUpdates(entry.updates)).toBe('Shopping')
    expect(note).toMatchObject({ known: true, dirty: 0, pf: {}, pu: {} })
  })

  it('carries only the pending registers and the unacknowledged document of a known note', async () => {
    const note = makeNote('Shopping')
    const served = new Y.Doc()
    const receive = post => {
      for (const entry of post.body.notes) for (const text of entry.updates) Y.applyUpdate(served, Buffer.from(text, 'base64'))
    }
    let service = acceptingService()
    await s.engine.syncNow()
    receive(pushes(service.requests)[0])
    s.store.setUserField(note, 'pinned', true)
    service = acceptingService()
    await s.engine.syncNow()
    expect(pushes(service.requests)[0].body.notes).toEqual([{ id: note.id, f: {}, u: { pinned: note.u.pinned }, updates: [] }])

    s.store.transactNote(note, doc => doc.getText('title').insert(8, ' list'))
    service = acceptingService()
    await s.engine.syncNow()
    const [post] = pushes(service.requests)
    expect(Buffer.from(post.body.notes[0].updates[0], 'base64').length).toBeLessThan(note.state.length)
    receive(post)
    // The diff, on top of what the service already had, gives the whole document.
    expect(served.getText('title').toString()).toBe('Shopping list')
  })

  it('sends only a changed notebook name when nothing else is pending', async () => {
    const notebook = s.store.createNotebook('Work')
    await syncAllKnown()
    s.store.setNotebookField(notebook, 'name', 'Office')
    const service = acceptingService()
    await s.engine.syncNow()
    expect(pushes(service.requests).map(post => post.body))
      .toEqual([{ notebooks: [{ id: notebook.id, f: { name: notebook.f.name } }], notes: [] }])
    expect(notebook.pf).toEqual({})
  })

  it('makes no push when nothing is pending, and still pulls', async () => {
    makeNote()
    await syncAllKnown()
    const service = acceptingService()
    await s.engine.syncNow()
    expect(service.requests.map(r => r.method + ' ' + r.path)).toEqual(['GET /api/sync?since=1'])
  })
})

describe('changes made while a push is in flight', () => {
  it('stay pending: a rewritten field, a field not rewritten leaves, and typing keeps dirty', async () => {
    const note = makeNote('Draft')
    const initial = await syncAllKnown()
    s.store.setSharedField(note, 'colour', 'red')
    s.store.setUserField(note, 'pinned', true)
    s.store.transactNote(note, doc => doc.getText('title').insert(5, ' one'))
    let release
    const held = new Promise(resolve => { release = resolve })
    const service = acceptingService(request => {
      if (request.method !== 'POST') return undefined
      return held.then(() => ({ body: { ok: [note.id], errors: [] } }))
    })
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(pushes(service.requests)).toHaveLength(1))
    s.store.setSharedField(note, 'colour', 'blue')
    s.store.transactNote(note, doc => doc.getText('title').insert(9, ' two'))
    release()
    await run
    expect(Object.keys(note.pf)).toEqual(['colour'])
    expect(note.pf.colour.v).toBe('blue')
    expect(note.pu).toEqual({})
    // Raised by the edit during the request, so not reset by its acknowledgement.
    expect(note.dirty).toBe(2)

    const next = acceptingService()
    await s.engine.syncNow()
    const [entry] = pushes(next.requests)[0].body.notes
    expect(entry.f).toEqual({ colour: note.f.colour })
    const served = new Y.Doc()
    for (const post of [...pushes(initial.requests), ...pushes(service.requests), ...pushes(next.requests)]) {
      for (const text of post.body.notes[0].updates) Y.applyUpdate(served, Buffer.from(text, 'base64'))
    }
    expect(served.getText('title').toString()).toBe('Draft one two')
    expect(note.dirty).toBe(0)
  })
})

describe('a later batch, made while the one before is on its way', () => {
  it('keeps an edit made meanwhile pending, and the next push sends exactly what the service lacks', async () => {
    const notes = Array.from({ length: 150 }, (_, i) => makeNote(`n${i}`))
    const initial = await syncAllKnown()
    for (const note of notes) s.store.transactNote(note, doc => doc.getText('title').insert(doc.getText('title').length, ' a'))
    const late = notes[120]
    let release
    const held = new Promise(resolve => { release = resolve })
    const service = acceptingService(request => {
      if (request.method !== 'POST') return undefined
      const ok = request.body.notes.map(entry => entry.id)
      return pushes(service.requests).length === 1 ? held.then(() => ({ body: { ok, errors: [] } })) : { body: { ok, errors: [] } }
    })
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(pushes(service.requests)).toHaveLength(1))
    // The second batch, with this note in it, is already made.
    s.store.transactNote(late, doc => doc.getText('title').insert(doc.getText('title').length, ' b'))
    release()
    await run
    expect(pushes(service.requests).map(post => post.body.notes.length)).toEqual([100, 50])
    expect(late.dirty).not.toBe(0)
    expect(notes.filter(note => note.dirty !== 0)).toEqual([late])

    const next = acceptingService()
    await s.engine.syncNow()
    expect(pushes(next.requests).map(post => post.body.notes.map(entry => entry.id))).toEqual([[late.id]])
    const sent = [...pushes(initial.requests), ...pushes(service.requests), ...pushes(next.requests)]
      .flatMap(post => post.body.notes.filter(entry => entry.id === late.id).flatMap(entry => entry.updates))
    expect(titleOfUpdates(sent)).toBe('n120 a b')
    expect(late.dirty).toBe(0)
  })
})

describe('prunePending', () => {
  const r = (v, t) => ({ v, t })
  it.each([
    ['a field sent and not written since leaves', { a: r(1, 5) }, { a: r(1, 5) }, {}],
    ['a field written again stays', { a: r(2, 9) }, { a: r(1, 5) }, { a: r(2, 9) }],
    ['a field not sent stays', { b: r(1, 5) }, { a: r(1, 5) }, { b: r(1, 5) }],
    ['an older current entry leaves', { a: r(1, 3) }, { a: r(1, 5) }, {}],
    ['nothing pending', {}, { a: r(1, 5) }, {}]
  ])('%s', (_, current, sent, expected) => {
    expect(prunePending(current, sent)).toEqual(expected)
  })

  it('keeps a field named "__proto__" as a field', () => {
    const current = JSON.parse('{"__proto__": {"v": 1, "t": 9}}')
    const kept = prunePending(current, {})
    expect(Object.keys(kept)).toEqual(['__proto__'])
    expect(Object.getPrototypeOf(kept)).toBe(Object.prototype)
  })
})

describe('per-note refusals', () => {
  it('404 for a note the service never knew removes it and its attachments here', async () => {
    const note = makeNote('Unknown')
    await s.files.addFile(note.id, new Blob(['bytes']), 'a.txt')
    acceptingService(request => (request.method === 'POST'
      ? { body: { ok: [], errors: [{ id: note.id, status: 404, error: 'Gone.' }] } }
      : undefined))
    await s.engine.syncNow()
    expect(s.engine.syncStatus().state).toBe('synced')
    expect(s.store.notesById.has(note.id)).toBe(false)
    expect(await s.store.getAllFiles()).toEqual([])
    expect(await s.store.getAllNotes()).toEqual([])
  })

  it('403 for a known note drops its unsent changes and reloads it whole', async () => {
    const note = makeNote('Mine')
    await syncAllKnown()
    s.store.setSharedField(note, 'colour', 'red')
    s.store.transactNote(note, doc => doc.getText('title').insert(0, 'Not '))
    const server = new Y.Doc()
    server.getText('title').insert(0, 'Theirs')
    const service = acceptingService(request => {
      if (request.method === 'POST') return { body: { ok: [], errors: [{ id: note.id, status: 403, error: 'Read only.' }] } }
      if (request.path === `/api/notes/${note.id}`) {
        return {
          body: {
            id: note.id, owner: 'someone', role: 'viewer', created: '2026-01-01T00:00:00.000Z', people: [], bytes: 10,
            f: { colour: { v: 'default', t: 1 } }, u: {}, updates: [Buffer.from(Y.encodeStateAsUpdate(server)).toString('base64')]
          }
        }
      }
      return undefined
    })
    await s.engine.syncNow()
    expect(service.requests.map(r => r.method + ' ' + r.path)).toContain(`GET /api/notes/${note.id}`)
    const held = s.store.notesById.get(note.id)
    const doc = new Y.Doc()
    Y.applyUpdate(doc, held.state)
    expect(doc.getText('title').toString()).toBe('Theirs')
    expect(held).toMatchObject({ dirty: 0, pf: {}, pu: {}, role: 'viewer', owner: 'someone' })
    expect(held.preview.title).toBe('Theirs')
  })

  it('409 leaves the note pending and the run still ends synced', async () => {
    const note = makeNote('Busy')
    const statuses = []
    s.engine.onSyncStatus((state, detail) => statuses.push([state, detail]))
    acceptingService(request => (request.method === 'POST'
      ? { body: { ok: [], errors: [{ id: note.id, status: 409, error: 'Try again.' }] } }
      : undefined))
    await s.engine.syncNow()
    expect(statuses).toEqual([['syncing', ''], ['syncing', ''], ['synced', '']])
    expect(note).toMatchObject({ known: false, dirty: 1 })
    expect(Object.keys(note.pf).length).toBeGreaterThan(0)
    const next = acceptingService()
    await s.engine.syncNow()
    expect(pushes(next.requests)[0].body.notes.map(entry => entry.id)).toEqual([note.id])
  })

  it('an acknowledged batch stays acknowledged when a later batch fails', async () => {
    for (let i = 0; i < 150; i++) makeNote(`n${i}`)
    let posts = 0
    acceptingService(request => {
      if (request.method !== 'POST') return undefined
      posts++
      if (posts === 2) return { status: 500, body: { error: 'Broken.' } }
      return { body: { ok: request.body.notes.map(entry => entry.id), errors: [] } }
    })
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: 'Broken.' })
    const known = [...s.store.notesById.values()].filter(note => note.known)
    expect(known).toHaveLength(100)
    expect(known.every(note => note.dirty === 0)).toBe(true)
  })
})

describe('a page of changes pulled after the push', () => {
  it('does not undo what was just pushed', async () => {
    const note = makeNote('Kept')
    acceptingService(request => (request.method === 'GET' ? { body: emptyPage('7') } : undefined))
    await s.engine.syncNow()
    expect(await s.store.getKv('cursor')).toBe('7')
    expect(s.store.notesById.get(note.id).known).toBe(true)
  })
})
