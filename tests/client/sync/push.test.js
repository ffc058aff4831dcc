import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { prunePending, pushBatches } from '../../../client/sync/push.js'
import { acceptingService, emptyPage, fakeService, installPage, loadSync, noReply, pulls, pushes } from './support.js'

let s

beforeEach(async () => {
  installPage()
  s = await loadSync()
})

afterEach(() => {
  vi.useRealTimers()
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
  const sized = sizes => sizes.map(bytes => ({ bytes }))
  it.each([
    ['250 small notes', Array(250).fill(10), [100, 100, 50]],
    ['bodies of 3,000,000 / 900,000 / 200,000 / 10 bytes', [3000000, 900000, 200000, 10], [2, 2]],
    ['a single note above the byte limit', [5000000], [1]],
    ['a large note after small ones goes alone', [10, 10, 4500000, 10], [2, 1, 1]],
    ['exactly 4,000,000 fits', [2000000, 2000000, 1], [2, 1]],
    ['nothing', [], []]
  ])('%s', (_, sizes, expected) => {
    expect(pushBatches(sized(sizes)).map(batch => batch.length)).toEqual(expected)
  })

  it('counts what the first batch carries besides its notes', () => {
    expect(pushBatches(sized([2000000, 2000000]), 10).map(batch => batch.length)).toEqual([1, 1])
  })

  it('bounds every request by the bytes of its body, however the notes\' stored states compare', async () => {
    // Base64 makes each of these about 2,000,000 bytes on the wire from 1,500,000 stored.
    const big = () => Array.from({ length: 1500000 }, (_, i) => String.fromCharCode(97 + ((i * 7919) % 26))).join('')
    for (let i = 0; i < 3; i++) makeNote(big())
    for (let i = 0; i < 3; i++) makeNote(`small ${i}`)
    const service = acceptingService()
    await s.engine.syncNow()
    const bodies = pushes(service.requests).map(post => ({ bytes: Buffer.byteLength(JSON.stringify(post.body)), notes: post.body.notes.length }))
    expect(bodies.length).toBeGreaterThan(1)
    for (const body of bodies) expect(body.bytes <= 4000000 || body.notes === 1, JSON.stringify(body)).toBe(true)
    expect(bodies.reduce((sum, body) => sum + body.notes, 0)).toBe(6)
    expect([...s.store.notesById.values()].every(note => note.known && note.dirty === 0)).toBe(true)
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
  it('404 for a note the service never knew keeps it, and its attachments, under a new id', async () => {
    const note = makeNote('Unknown')
    await s.files.addFile(note.id, new Blob(['bytes']), 'a.txt')
    acceptingService(request => (request.method === 'POST' && request.body.notes.some(entry => entry.id === note.id)
      ? { body: { ok: [], errors: [{ id: note.id, status: 404, error: 'Gone.' }] } }
      : undefined))
    await s.engine.syncNow()
    expect(s.store.notesById.has(note.id)).toBe(false)
    const [kept] = [...s.store.notesById.values()]
    expect(kept.preview.title).toBe('Unknown')
    expect((await s.store.getAllFiles()).map(file => file.noteId)).toEqual([kept.id])
    expect((await s.store.getAllNotes()).map(stored => stored.id)).toEqual([kept.id])
  })

  /** A whole note as the service answers GET /api/notes/<id>: `title` in its document. */
  const wholeNote = (id, title, fields = {}) => {
    const server = new Y.Doc()
    server.getText('title').insert(0, title)
    return {
      id, owner: 'someone', role: 'viewer', created: '2026-01-01T00:00:00.000Z', people: [], bytes: 10,
      f: { colour: { v: 'default', t: 1 } }, u: { pinned: { v: false, t: 1 } },
      updates: [Buffer.from(Y.encodeStateAsUpdate(server)).toString('base64')],
      ...fields
    }
  }

  /** A service that refuses the push of `id` with 403 and answers the refetch with `whole`. */
  const refusing = (id, whole, { error = 'You can only view this note.', hold } = {}) => acceptingService(request => {
    if (request.method === 'POST') return { body: { ok: [], errors: [{ id, status: 403, error }] } }
    if (request.path === `/api/notes/${id}`) return hold ? hold.then(() => ({ body: whole })) : { body: whole }
    return undefined
  })

  it.each([
    ['10,000 characters', 'T'.repeat(10000)],
    ['a right-to-left override', 'evil\u202egnp.exe'],
    ['markup', '<img src=x onerror=alert(1)>']
  ])('a kept copy of a note titled with %s holds the whole document; the notice stays short', async (_, title) => {
    const note = makeNote(title)
    await syncAllKnown()
    s.store.transactNote(note, doc => doc.getText('title').insert(0, 'Not '))
    const notice = vi.fn()
    s.live.setSyncHandlers({ notice })
    refusing(note.id, wholeNote(note.id, 'Plan'))
    await s.engine.syncNow()
    const copy = [...s.store.notesById.values()].find(record => record.id !== note.id)
    const doc = new Y.Doc()
    Y.applyUpdate(doc, copy.state)
    expect(doc.getText('title').toString()).toBe('Not ' + title + ' (copy)')
    expect(notice).toHaveBeenCalledTimes(1)
    expect(notice.mock.calls[0][0].length).toBeLessThan(400)
  })

  describe('a refetch answered with junk', () => {
    const junkDoc = Buffer.from([0xff, 0xff, 0xff, 0x01, 0x02]).toString('base64')
    // [what, the refetch's entry for the note's id]; each refusing the note, then its fields alone
    it.each([
      ['updates not a list', id => wholeNote(id, 'Plan', { updates: 'AAAA' })],
      ['updates not Base64', id => wholeNote(id, 'Plan', { updates: ['%%% not base64 %%%'] })],
      ['updates not a document', id => wholeNote(id, 'Plan', { updates: [junkDoc] })],
      ['updates of numbers', id => wholeNote(id, 'Plan', { updates: [1, null, {}] })],
      ['another note\'s id', () => wholeNote(crypto.randomUUID(), 'Plan')],
      ['registers of wrong shapes', id => wholeNote(id, 'Plan', { f: { colour: 'red', kind: [1], __proto__: { v: 1, t: 1 } }, u: 'junk' })],
      ['a title of 100,000 characters', id => wholeNote(id, 'P'.repeat(100000))],
      ['not an object', () => 'junk'],
      ['null', () => null]
    ].flatMap(([what, make]) => [[what, 'the note', make], [what, 'its fields', make]]))(
      '%s, refusing %s: nothing typed is lost, the run ends and pulls', async (_, refused, make) => {
        const note = makeNote('Mine')
        await syncAllKnown()
        s.store.setSharedField(note, 'colour', 'red')
        s.store.transactNote(note, doc => doc.getText('title').insert(0, 'Not '))
        const notice = vi.fn()
        s.live.setSyncHandlers({ notice })
        const service = acceptingService(request => {
          if (request.method === 'POST') {
            const entry = request.body.notes[0]
            if (refused === 'its fields' && Object.keys(entry.f).length === 0) return undefined
            return { body: { ok: [], errors: [{ id: entry.id, status: 403, error: 'No.' }] } }
          }
          if (request.path === `/api/notes/${note.id}`) return { body: make(note.id) }
          return undefined
        })
        await s.engine.syncNow()
        expect(pulls(service.requests)).toHaveLength(1)
        const titles = [...s.store.notesById.values()].map(record => record.preview.title)
        expect(titles.some(title => title.includes('Not ') && title.includes('Mine')), JSON.stringify(titles)).toBe(true)
        expect(s.store.notesById.get(note.id).state.byteLength).toBeGreaterThan(2)
        // The note still syncs afterwards.
        await s.engine.syncNow()
        expect(s.engine.syncStatus().state).not.toBe('syncing')
      })
  })

  it('403 for a known note reloads it whole: the service\'s document and registers, nothing pending, told once', async () => {
    const note = makeNote('Mine')
    await syncAllKnown()
    s.store.setSharedField(note, 'colour', 'red')
    s.store.setUserField(note, 'pinned', true)
    s.store.transactNote(note, doc => doc.getText('title').insert(0, 'Not '))
    const notice = vi.fn()
    s.live.setSyncHandlers({ notice })
    const service = refusing(note.id, wholeNote(note.id, 'Plan'))
    await s.engine.syncNow()
    expect(service.requests.map(r => r.method + ' ' + r.path)).toContain(`GET /api/notes/${note.id}`)
    const held = s.store.notesById.get(note.id)
    const doc = new Y.Doc()
    Y.applyUpdate(doc, held.state)
    expect(doc.getText('title').toString()).toBe('Plan')
    expect(held).toMatchObject({ dirty: 0, role: 'viewer', owner: 'someone' })
    expect([Object.keys(held.pf), Object.keys(held.pu)]).toEqual([[], []])
    // The refused newer values do not outlive the refusal.
    expect([held.f.colour.v, held.u.pinned.v]).toEqual(['default', false])
    expect(held.preview.title).toBe('Plan')
    // What was typed is kept, as a note of my own.
    expect(notice.mock.calls).toEqual([['You can only view "Plan" now, so your latest changes to it were kept in a new note of your own, "Not Mine (copy)".']])
    const copy = [...s.store.notesById.values()].find(record => record.id !== note.id)
    expect(copy).toMatchObject({ owner: s.sub, role: 'owner', known: false })
    expect(copy.preview.title).toBe('Not Mine (copy)')
    const next = acceptingService()
    await s.engine.syncNow()
    expect(pushes(next.requests).flatMap(post => post.body.notes.map(entry => entry.id))).toEqual([copy.id])
    expect(titleOfUpdates(pushes(next.requests)[0].body.notes[0].updates)).toBe('Not Mine (copy)')
    expect(notice).toHaveBeenCalledTimes(1)
  })

  it('a refetch of an open note replaces the open document, so what is typed next reaches the service', async () => {
    const note = makeNote('Mine')
    const initial = await syncAllKnown()
    const served = new Y.Doc()
    for (const text of pushes(initial.requests)[0].body.notes[0].updates) Y.applyUpdate(served, Buffer.from(text, 'base64'))
    const opened = s.store.openDoc(note)
    opened.getText('title').insert(0, 'Not ')
    const moved = []
    s.store.onDocReplaced((id, doc) => moved.push([id, doc]))
    const notice = vi.fn()
    s.live.setSyncHandlers({ notice })
    served.getText('title').insert(4, ' plan')
    const whole = wholeNote(note.id, '', { role: 'editor', updates: [Buffer.from(Y.encodeStateAsUpdate(served)).toString('base64')] })
    refusing(note.id, whole, { error: "Only the note's owner can move it to another notebook." })
    await s.engine.syncNow()
    expect(moved).toHaveLength(1)
    const [[id, doc]] = moved
    expect(id).toBe(note.id)
    expect(doc).not.toBe(opened)
    expect(s.store.openDocs.get(note.id).doc).toBe(doc)
    expect(doc.getText('title').toString()).toBe('Mine plan')
    expect(note.preview.title).toBe('Mine plan')
    expect(notice.mock.calls).toEqual([['"Mine plan" was put back as it is on the service. Only the note\'s owner can move it to another notebook.' +
      ' Your latest changes to it were kept in a new note of your own, "Not Mine (copy)".']])
    // Typing in the old document counts for nothing; typing in the new one goes up and applies.
    opened.getText('title').insert(0, 'lost ')
    doc.getText('title').insert(9, '!')
    expect(note.dirty).toBe(1)
    const next = acceptingService()
    await s.engine.syncNow()
    for (const text of pushes(next.requests)[0].body.notes.find(entry => entry.id === note.id).updates) Y.applyUpdate(served, Buffer.from(text, 'base64'))
    expect(served.getText('title').toString()).toBe('Mine plan!')
    expect(served.store.pendingStructs).toBe(null)
    s.store.releaseDoc(note.id)
  })

  it('no pull starts before the refetch settles, and a failed refetch keeps the note pending and ends the run', async () => {
    const note = makeNote('Mine')
    await syncAllKnown()
    s.store.setSharedField(note, 'colour', 'red')
    let release
    const hold = new Promise(resolve => { release = resolve })
    const service = refusing(note.id, wholeNote(note.id, 'Plan'), { hold })
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(service.requests.map(r => r.path)).toContain(`/api/notes/${note.id}`))
    await new Promise(resolve => setTimeout(resolve, 20))
    expect(pulls(service.requests)).toEqual([])
    release()
    await run
    expect(pulls(service.requests)).toHaveLength(1)

    s.store.setSharedField(note, 'colour', 'blue')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const failing = acceptingService(request => {
      if (request.method === 'POST') return { body: { ok: [], errors: [{ id: note.id, status: 403, error: 'No.' }] } }
      if (request.path === `/api/notes/${note.id}`) return { status: 503, body: { error: 'Busy.' } }
      return undefined
    })
    await s.engine.syncNow()
    warn.mockRestore()
    expect(s.engine.syncStatus().state).toBe('synced')
    expect(pulls(failing.requests)).toHaveLength(1)
    // Nothing was dropped, so the next push meets the refusal again and fetches again.
    expect(note.pf.colour.v).toBe('blue')
  })

  it('403 for a new note filed in a notebook I may no longer add to: kept, moved out, pushed again, told', async () => {
    const notebook = s.store.createNotebook('Team')
    await syncAllKnown()
    const note = makeNote('Offline thoughts', { notebook: notebook.id })
    await s.files.addFile(note.id, new Blob(['bytes']), 'a.txt')
    const notice = vi.fn()
    s.live.setSyncHandlers({ notice })
    acceptingService(request => (request.method === 'POST' && request.body.notes.some(entry => entry.f.notebook?.v === notebook.id)
      ? { body: { ok: [], errors: [{ id: note.id, status: 403, error: "You can't add notes to that notebook." }] } }
      : undefined))
    await s.engine.syncNow()
    expect(s.store.notesById.get(note.id)).toBe(note)
    expect(note.preview.title).toBe('Offline thoughts')
    expect(note.f.notebook.v).toBe(null)
    expect(await s.store.getAllFiles()).toHaveLength(1)
    expect(notice.mock.calls).toEqual([['You can\'t add notes to "Team" any more, so "Offline thoughts" was moved out of it.']])
    const service = acceptingService()
    await s.engine.syncNow()
    expect(pushes(service.requests)[0].body.notes.map(entry => [entry.id, entry.f.notebook.v])).toEqual([[note.id, null]])
    expect(note).toMatchObject({ known: true, dirty: 0 })
  })

  it('403 for a new note outside any notebook keeps it, pending, and names it in the status', async () => {
    const note = makeNote('Mine alone')
    acceptingService(request => (request.method === 'POST'
      ? { body: { ok: [], errors: [{ id: note.id, status: 403, error: 'Not allowed.' }] } }
      : undefined))
    await s.engine.syncNow()
    expect(s.store.notesById.get(note.id)).toBe(note)
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: '"Mine alone" can\'t be synced. Not allowed.' })
    expect(await s.store.getAllNotes()).toHaveLength(1)
  })

  it('a refused notebook change stops being sent, gives way to the service\'s, and is told once', async () => {
    const notebook = s.store.createNotebook('Team')
    await syncAllKnown()
    const served = notebook.f.name
    s.store.setNotebookField(notebook, 'name', 'Mine now')
    const notice = vi.fn()
    s.live.setSyncHandlers({ notice })
    acceptingService(request => (request.method === 'POST'
      ? { body: { ok: [], errors: [{ id: notebook.id, status: 403, error: 'You can only view this notebook.' }] } }
      : undefined))
    await s.engine.syncNow()
    expect(Object.keys(notebook.pf)).toEqual([])
    expect(notice.mock.calls).toEqual([['Your changes to the notebook "Mine now" weren\'t saved. You can only view this notebook.']])
    expect(s.engine.syncStatus().state).toBe('synced')
    expect((await s.store.getAllNotebooks())[0].pf).toEqual({})
    // The next run sends nothing, and the service's name wins when the notebook comes again.
    const service = acceptingService(request => (request.method === 'GET'
      ? { body: emptyPage('3', { notebooks: [{ id: notebook.id, owner: 'o', role: 'viewer', people: [], f: { name: served } }] }) }
      : undefined))
    await s.engine.syncNow()
    expect(pushes(service.requests)).toEqual([])
    expect(notebook.f.name).toEqual(served)
    expect(notice).toHaveBeenCalledTimes(1)
  })

  it('a move the service refuses keeps the text: the document goes up alone, only the notebook gives way', async () => {
    const notebook = s.store.createNotebook('Team')
    const note = makeNote('Mine')
    const initial = await syncAllKnown()
    const served = new Y.Doc()
    for (const text of pushes(initial.requests)[0].body.notes[0].updates) Y.applyUpdate(served, Buffer.from(text, 'base64'))
    const before = note.f.notebook
    s.store.setSharedField(note, 'notebook', notebook.id)
    s.store.transactNote(note, doc => doc.getText('title').insert(4, ', typed offline'))
    const notice = vi.fn()
    s.live.setSyncHandlers({ notice })
    const service = acceptingService(request => {
      if (request.method === 'POST') {
        const [entry] = request.body.notes
        if (entry.f.notebook !== undefined) return { body: { ok: [], errors: [{ id: note.id, status: 403, error: "You can't add notes to that notebook." }] } }
        for (const text of entry.updates) Y.applyUpdate(served, Buffer.from(text, 'base64'))
        return { body: { ok: [note.id], errors: [] } }
      }
      if (request.path === `/api/notes/${note.id}`) {
        return { body: wholeNote(note.id, '', { role: 'owner', owner: s.sub, f: { notebook: before }, updates: [Buffer.from(Y.encodeStateAsUpdate(served)).toString('base64')] }) }
      }
      return undefined
    })
    await s.engine.syncNow()
    const posts = pushes(service.requests).map(post => post.body.notes.map(entry => Object.keys(entry.f)))
    expect(posts).toEqual([[['notebook']], [[]]])
    expect(served.getText('title').toString()).toBe('Mine, typed offline')
    expect(note).toMatchObject({ dirty: 0, pf: {} })
    expect(note.f.notebook).toEqual(before)
    expect(note.preview.title).toBe('Mine, typed offline')
    expect(notice.mock.calls).toEqual([['"Mine, typed offline" was saved, but not every change to it. You can\'t add notes to that notebook.']])
    expect(s.store.notesById.size).toBe(1)
  })

  it('a refused register is not replaced by one of the wrong shape from the refetch', async () => {
    const note = makeNote('Mine')
    await syncAllKnown()
    s.store.setSharedField(note, 'notebook', crypto.randomUUID())
    s.store.transactNote(note, doc => doc.getText('title').insert(4, '!'))
    acceptingService(request => {
      if (request.method === 'POST' && Object.keys(request.body.notes[0].f).length > 0) {
        return { body: { ok: [], errors: [{ id: note.id, status: 403, error: 'No.' }] } }
      }
      if (request.path === `/api/notes/${note.id}`) {
        return { body: wholeNote(note.id, 'Mine!', { role: 'owner', owner: s.sub, f: { notebook: { v: 'x', t: 'soon' }, colour: null } }) }
      }
      return undefined
    })
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
    expect(Object.hasOwn(note.f, 'notebook')).toBe(false)
    expect(Object.values(note.f).every(register => Number.isSafeInteger(register.t))).toBe(true)
    expect((await s.store.getAllNotes())[0].f.notebook).toBe(undefined)
  })

  it('a 404 for a known note keeps what was typed as a new note, and the note is not pushed again', async () => {
    const note = makeNote('Shared')
    await syncAllKnown()
    s.store.setSharedField(note, 'colour', 'red')
    s.store.transactNote(note, doc => doc.getText('title').insert(6, ' and more'))
    const notice = vi.fn()
    s.live.setSyncHandlers({ notice })
    const service = acceptingService(request => {
      if (request.method === 'POST' && request.body.notes.some(entry => entry.id === note.id)) {
        return { body: { ok: [], errors: [{ id: note.id, status: 404, error: "That note isn't there any more." }] } }
      }
      if (request.path === `/api/notes/${note.id}`) return { status: 404, body: { error: "That note isn't there any more." } }
      return undefined
    })
    await s.engine.syncNow()
    // Not sent again alone: the service has no such note to take a document for.
    expect(pushes(service.requests).filter(post => post.body.notes.some(entry => entry.id === note.id))).toHaveLength(1)
    expect(s.store.notesById.has(note.id)).toBe(false)
    const [copy] = [...s.store.notesById.values()]
    expect(copy.preview.title).toBe('Shared and more (copy)')
    expect(notice.mock.calls).toEqual([['"Shared and more" isn\'t there any more, so your latest changes to it were kept in a new note of your own, "Shared and more (copy)".']])
    const next = acceptingService()
    await s.engine.syncNow()
    expect(pushes(next.requests).flatMap(post => post.body.notes.map(entry => entry.id))).toEqual([copy.id])
  })

  it('a viewer\'s refused writing is not sent again alone: one request, then the copy', async () => {
    const note = makeNote('Theirs')
    await syncAllKnown()
    s.store.transactNote(note, doc => doc.getText('title').insert(6, '!'))
    const service = refusing(note.id, wholeNote(note.id, 'Theirs'))
    await s.engine.syncNow()
    expect(pushes(service.requests)).toHaveLength(1)
    expect([...s.store.notesById.values()].map(record => record.preview.title).sort()).toEqual(['Theirs', 'Theirs! (copy)'])
  })

  it.each([
    ['deleted here', async note => s.store.deleteNoteLocally(note.id)],
    ['written again', async note => {
      s.store.setSharedField(note, 'colour', 'blue')
      s.store.setUserField(note, 'archived', true)
    }]
  ])('a note %s while its refetch after a refusal is on its way', async (what, meanwhile) => {
    const note = makeNote('Mine')
    await syncAllKnown()
    s.store.setSharedField(note, 'colour', 'red')
    s.store.setUserField(note, 'pinned', true)
    let release
    const hold = new Promise(resolve => { release = resolve })
    const service = refusing(note.id, wholeNote(note.id, 'Plan', { id: crypto.randomUUID() }), { hold })
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(service.requests.map(r => r.path)).toContain(`/api/notes/${note.id}`))
    await meanwhile(note)
    release()
    await run
    // The reply named another id: nothing is made under it.
    if (what === 'deleted here') {
      // It does not come back, here or on disk.
      expect(s.store.notesById.size).toBe(0)
      expect(await s.store.getAllNotes()).toEqual([])
      return
    }
    expect([...s.store.notesById.keys()]).toEqual([note.id])
    expect(note.preview.title).toBe('Plan')
    // What was refused gives way; what was written during the fetch stays, and goes next.
    expect([note.f.colour.v, note.u.pinned.v, note.u.archived.v]).toEqual(['blue', false, true])
    expect([Object.keys(note.pf), Object.keys(note.pu)]).toEqual([['colour'], ['archived']])
    const next = acceptingService()
    await s.engine.syncNow()
    const [entry] = pushes(next.requests)[0].body.notes
    expect([entry.f, entry.u]).toEqual([{ colour: note.f.colour }, { archived: note.u.archived }])
  })

  it('a notebook write made while its refused push was on its way keeps its time and stays pending', async () => {
    const notebook = s.store.createNotebook('Team')
    await syncAllKnown()
    s.store.setNotebookField(notebook, 'name', 'Refused')
    s.store.setNotebookField(notebook, 'stack', 'Refused too')
    let release
    const hold = new Promise(resolve => { release = resolve })
    const service = acceptingService(request => (request.method === 'POST'
      ? hold.then(() => ({ body: { ok: [], errors: [{ id: notebook.id, status: 403, error: 'You can only view this notebook.' }] } }))
      : undefined))
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(pushes(service.requests)).toHaveLength(1))
    s.store.setNotebookField(notebook, 'name', 'Written later')
    const later = notebook.f.name
    release()
    await run
    expect(notebook.f.name).toBe(later)
    expect(notebook.f.stack.t).toBe(0)
    expect(Object.keys(notebook.pf)).toEqual(['name'])
    expect((await s.store.getAllNotebooks())[0].f.name).toEqual(later)
  })

  it('a notebook\'s acknowledgement is on disk, its write committed, when the push resolves', async () => {
    const notebook = s.store.createNotebook('Team')
    acceptingService()
    const pending = new Set()
    const open = globalThis.IDBDatabase.prototype.transaction
    const spy = vi.spyOn(globalThis.IDBDatabase.prototype, 'transaction').mockImplementation(function (...args) {
      const tx = open.apply(this, args)
      if (args[1] === 'readwrite' && [].concat(args[0]).includes('notebooks')) {
        pending.add(tx)
        const done = () => pending.delete(tx)
        tx.addEventListener('complete', done)
        tx.addEventListener('abort', done)
        tx.addEventListener('error', done)
      }
      return tx
    })
    try {
      await s.engine.pushChanges()
      expect(pending.size).toBe(0)
    } finally {
      spy.mockRestore()
    }
    expect(await s.store.getAllNotebooks()).toMatchObject([{ id: notebook.id, known: true, pf: {} }])
  })
})

describe('notes removed here while a push is on its way', () => {
  it('an acknowledged new note no longer held is deleted on the service; a later batch leaves removed notes out', async () => {
    const notes = Array.from({ length: 150 }, (_, i) => makeNote(`n${i}`))
    const first = notes[3]
    const later = notes[120]
    let release
    const held = new Promise(resolve => { release = resolve })
    const service = acceptingService(request => {
      if (request.method === 'DELETE') return { body: { ok: true } }
      if (request.method !== 'POST') return undefined
      const ok = request.body.notes.map(entry => entry.id)
      return pushes(service.requests).length === 1 ? held.then(() => ({ body: { ok, errors: [] } })) : { body: { ok, errors: [] } }
    })
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(pushes(service.requests)).toHaveLength(1))
    await s.store.deleteNoteLocally(first.id)
    await s.store.deleteNoteLocally(later.id)
    release()
    await run
    expect(s.engine.syncStatus().state).toBe('synced')
    const [, second] = pushes(service.requests)
    expect(second.body.notes).toHaveLength(49)
    expect(second.body.notes.map(entry => entry.id)).not.toContain(later.id)
    expect(service.requests.filter(r => r.method === 'DELETE').map(r => r.path)).toEqual([`/api/notes/${first.id}`])
    const deleteAt = service.requests.findIndex(r => r.method === 'DELETE')
    expect(deleteAt).toBeLessThan(service.requests.findIndex(r => r.method === 'GET'))
    expect(await s.store.getKv('deletions')).toEqual([])
  })
})

describe('delete for good', () => {
  /** The same store opened by a fresh page, as after a restart. */
  async function restart () {
    vi.resetModules()
    const store = await import('../../../client/store/index.js')
    const engine = await import('../../../client/sync/engine.js')
    const deletions = await import('../../../client/sync/deletions.js')
    store.setCurrentUser({ sub: s.sub, name: 'Test', email: 't@example.com', email_verified: true })
    await store.openStore(s.sub)
    await store.loadAll()
    return { store, engine, deletions }
  }

  it('offline: the note goes here at once, and the service deletes it at the next run, also after a restart', async () => {
    const note = makeNote('Old')
    const keep = makeNote('Kept')
    await syncAllKnown()
    const deletions = await import('../../../client/sync/deletions.js')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    fakeService(noReply)
    expect(await deletions.deleteNoteForGood(note)).toBe(undefined)
    warn.mockRestore()
    expect([...s.store.notesById.keys()]).toEqual([keep.id])

    const page = await restart()
    expect([...page.store.notesById.keys()]).toEqual([keep.id])
    // Someone edited it meanwhile: the pull names it, and it must not come back.
    let deleted = false
    const service = acceptingService(request => {
      if (request.method === 'DELETE') {
        deleted = true
        return { body: { ok: true } }
      }
      if (request.method === 'GET' && request.path.startsWith('/api/sync')) {
        return { body: emptyPage('4', deleted ? { gone: [note.id] } : { notes: [{ ...wholeEntry(note.id), full: true }] }) }
      }
      return undefined
    })
    await page.engine.syncNow()
    expect(service.requests.map(r => r.method + ' ' + r.path)).toEqual([`DELETE /api/notes/${note.id}`, 'GET /api/sync?since=0'])
    expect([...page.store.notesById.keys()]).toEqual([keep.id])
    expect(await page.store.getKv('deletions')).toEqual([])
  })

  it.each([
    ['a 404 counts as done', 404, undefined],
    ['a 403 is shown and not sent again', 403, "Only the note's owner can delete it."]
  ])('%s', async (_, status, shown) => {
    const note = makeNote('Theirs')
    await syncAllKnown()
    const deletions = await import('../../../client/sync/deletions.js')
    fakeService(() => ({ status, body: { error: shown ?? 'Gone.' } }))
    expect(await deletions.deleteNoteForGood(note)).toBe(shown)
    expect(s.store.notesById.has(note.id)).toBe(false)
    expect(await s.store.getKv('deletions')).toEqual([])
  })
})

/** A ServerNote entry holding a title, whole. */
function wholeEntry (id) {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, 'Edited elsewhere')
  return {
    id, owner: 'me', role: 'owner', created: '2026-01-01T00:00:00.000Z', people: [], bytes: 1,
    f: {}, u: {}, updates: [Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')]
  }
}

describe('per-note refusals, continued', () => {
  it('a lasting refusal leaves the note pending and names it in the status, without a quick retry', async () => {
    const note = makeNote('Busy')
    const statuses = []
    s.engine.onSyncStatus((state, detail) => statuses.push([state, detail]))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    acceptingService(request => (request.method === 'POST'
      ? { body: { ok: [], errors: [{ id: note.id, status: 409, error: 'Try again.' }] } }
      : undefined))
    await s.engine.syncNow()
    expect(statuses).toEqual([['syncing', ''], ['syncing', ''], ['error', '"Busy" can\'t be synced. Try again.']])
    expect(vi.getTimerCount()).toBe(0)
    vi.useRealTimers()
    expect(note).toMatchObject({ known: false, dirty: 1 })
    expect(Object.keys(note.pf).length).toBeGreaterThan(0)
    const next = acceptingService()
    await s.engine.syncNow()
    expect(pushes(next.requests)[0].body.notes.map(entry => entry.id)).toEqual([note.id])
    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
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

describe('a request the service finds too large', () => {
  // Past the service's limit for real: a title of this many characters goes up as more than
  // 33,554,432 bytes of Base64. The service here answers as the stand-in does, 413 for a body past
  // that limit (and, where a test says so, for other requests too, as a proxy might).
  // The bulk is one binary value beside the title: Yjs handles it as it does text, faster.
  const HUGE = 25_300_000
  const grow = note => s.store.transactNote(note, doc => doc.getMap('bulk').set('bytes', new Uint8Array(HUGE)))
  const shrink = note => s.store.transactNote(note, doc => doc.getMap('bulk').delete('bytes'))
  const bodyBytes = request => Buffer.byteLength(JSON.stringify(request.body))
  const tooLarge = { status: 413, body: { error: 'That request is too large.' } }
  const limitedService = (overrides = () => undefined) => acceptingService(request => {
    if (request.method === 'POST' && bodyBytes(request) > s.store.MAX_SYNC_BODY) return tooLarge
    return overrides(request)
  })
  const bigText = '"Big" is too large to sync. Make it shorter, or split it into several notes.'

  it('goes again split up: a note too large alone is named and held back, the notebooks and the other notes go', async () => {
    const notebook = s.store.createNotebook('Work')
    s.store.setNotebookField(notebook, 'name', 'Work, renamed')
    const big = makeNote('Big')
    grow(big)
    const others = [makeNote('One'), makeNote('Two')]
    const service = limitedService()
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: bigText })
    expect(pushes(service.requests).map(post => [post.body.notebooks.map(entry => entry.id), post.body.notes.map(entry => entry.id)]))
      .toEqual([[[notebook.id], [big.id]], [[notebook.id], []], [[], [big.id]], [[], others.map(note => note.id)]])
    // The notebook's pending writes went up with it and left; nothing of them was dropped.
    expect(pushes(service.requests)[1].body.notebooks[0].f.name.v).toBe('Work, renamed')
    expect([notebook.known, Object.keys(notebook.pf)]).toEqual([true, []])
    expect(pulls(service.requests)).toHaveLength(1)
    expect([...others.map(note => note.known), big.known]).toEqual([true, true, false])

    // Held back while it is no smaller: nothing is sent, and it is named again.
    const next = limitedService()
    await s.engine.syncNow()
    expect(pushes(next.requests)).toEqual([])
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: bigText })
  }, 300000)

  it('a note grown past the limit and then shortened goes at the next run, as the document it now is', async () => {
    const big = makeNote('Big')
    await syncAllKnown()
    grow(big)
    limitedService()
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: bigText })
    shrink(big)
    const served = limitedService()
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
    const [post] = pushes(served.requests)
    expect(bodyBytes(post)).toBeLessThan(2000)
    expect(big).toMatchObject({ known: true, dirty: 0 })
    expect(s.store.heldBytes(big.state).length).toBeLessThan(1000)
  }, 300000)

  it('names each note too large alone once, and counts the others', async () => {
    for (const title of ['Big', 'Bigger']) grow(makeNote(title))
    limitedService()
    await s.engine.syncNow()
    const detail = s.engine.syncStatus().detail
    expect(detail).toMatch(/^"Big(ger)?" is too large to sync\. .* \(and 1 more couldn't be synced\)$/)
  }, 300000)

  it('a refused move whose document alone is too large stays pending, neither copied nor reloaded', async () => {
    const note = makeNote('Long')
    await syncAllKnown()
    s.store.setSharedField(note, 'notebook', crypto.randomUUID())
    s.store.transactNote(note, doc => doc.getText('title').insert(4, ' and longer'))
    grow(note)
    const service = limitedService(request => {
      if (request.method !== 'POST') return undefined
      if (Object.keys(request.body.notes[0].f).length > 0) return { body: { ok: [], errors: [{ id: note.id, status: 403, error: 'No.' }] } }
      return undefined
    })
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: '"Long and longer" is too large to sync. Make it shorter, or split it into several notes.' })
    expect(service.requests.filter(r => r.path.startsWith('/api/notes/'))).toEqual([])
    expect([...s.store.notesById.keys()]).toEqual([note.id])
    expect(note.dirty).not.toBe(0)
    expect(Object.keys(note.pf)).toEqual(['notebook'])
  }, 300000)
})

describe('a 413 for a request within the service\'s limit', () => {
  // From something between the program and the service, a proxy say: no note is too large here,
  // so the run fails as any failed run does, and is tried again.
  it.each([
    ['a notebook pending alone', () => { s.store.createNotebook('Work') }],
    ['a notebook and a note pending', () => { s.store.createNotebook('Work'); makeNote('Small') }],
    ['one small note', () => { makeNote('Small') }]
  ])('%s: the run fails with the answer, a retry is set, and the next run gets through', async (_, setUp) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    setUp()
    let refuse = true
    const service = acceptingService(request => request.method === 'POST' && refuse ? { status: 413, body: { error: 'Too large.' } } : undefined)
    await s.engine.syncNow()
    expect(pushes(service.requests)).toHaveLength(1)
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: 'Too large.' })
    // A failed run's retry is the one timer waiting.
    expect(vi.getTimerCount()).toBe(1)
    vi.useRealTimers()
    refuse = false
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
    expect(pushes(service.requests)).toHaveLength(2)
    expect([...s.store.notesById.values(), ...s.store.notebooksById.values()].every(record => record.known)).toBe(true)
    expect([...s.store.notesById.values()].every(note => note.dirty === 0)).toBe(true)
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

describe('refusals that must keep what the user wrote', () => {
  const served = (id, title, fields = {}) => {
    const doc = new Y.Doc()
    if (title !== '') doc.getText('title').insert(0, title)
    return {
      id, owner: s.sub, role: 'owner', created: '2026-01-01T00:00:00.000Z', people: [], bytes: 10,
      f: { colour: { v: 'default', t: 1 } }, u: { pinned: { v: false, t: 1 } },
      updates: [Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')],
      ...fields
    }
  }
  /**
   * A service that holds the first push until `release`, answering it with `answer`, and every
   * later one too when `every` says so.
   */
  const holdingService = (answer, other = () => undefined, every = false) => {
    let release
    const hold = new Promise(resolve => { release = resolve })
    let posts = 0
    const service = acceptingService(request => {
      if (request.method === 'POST' && posts++ === 0) return hold.then(() => answer(request))
      if (request.method === 'POST' && every) return answer(request)
      return other(request)
    })
    return { service, release: () => release() }
  }

  it('a 409 for a notebook keeps its pending registers, names it, and sends them again', async () => {
    const notebook = s.store.createNotebook('Team')
    await syncAllKnown()
    s.store.setNotebookField(notebook, 'name', 'Renamed')
    acceptingService(request => (request.method === 'POST'
      ? { body: { ok: [], errors: [{ id: notebook.id, status: 409, error: 'Busy.' }] } }
      : undefined))
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: 'The notebook "Renamed" can\'t be synced. Busy.' })
    expect(Object.keys(notebook.pf)).toEqual(['name'])
    expect(notebook.f.name.v).toBe('Renamed')
    const next = acceptingService()
    await s.engine.syncNow()
    expect(pushes(next.requests)[0].body.notebooks).toEqual([{ id: notebook.id, f: { name: notebook.f.name } }])
    expect(notebook.pf).toEqual({})
  })

  it.each([
    ['the field refused, the document taken alone', 'field'],
    ['the field and the document refused, the note reloaded', 'whole']
  ])('a field written again while its refused push was on its way keeps the new value, pending: %s', async (_, kind) => {
    const note = makeNote('Mine')
    await syncAllKnown()
    s.store.setSharedField(note, 'colour', 'red')
    s.store.transactNote(note, doc => doc.getText('title').insert(4, '!'))
    const { service, release } = holdingService(
      () => ({ body: { ok: [], errors: [{ id: note.id, status: 403, error: 'No.' }] } }),
      request => (request.path === `/api/notes/${note.id}` ? { body: served(note.id, 'Mine!') } : undefined),
      kind === 'whole')
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(pushes(service.requests)).toHaveLength(1))
    s.store.setSharedField(note, 'colour', 'blue')
    const written = note.f.colour
    release()
    await run
    expect(note.f.colour).toEqual(written)
    expect(Object.keys(note.pf)).toEqual(['colour'])
    const next = acceptingService()
    await s.engine.syncNow()
    expect(pushes(next.requests)[0].body.notes[0].f).toEqual({ colour: written })
  })

  it('a 403 for a note whose only registers are its own (tags, pin) does not send its document alone', async () => {
    const note = makeNote('Mine')
    await syncAllKnown()
    s.store.setUserField(note, 'tags', ['work'])
    s.store.transactNote(note, doc => doc.getText('title').insert(4, ', typed'))
    const service = acceptingService(request => {
      if (request.method === 'POST') return { body: { ok: [], errors: [{ id: note.id, status: 403, error: 'You can only view this note.' }] } }
      if (request.path === `/api/notes/${note.id}`) return { body: served(note.id, 'Mine', { role: 'viewer' }) }
      return undefined
    })
    await s.engine.syncNow()
    // One push, then the note is reloaded as the service has it; the writing is kept as a copy.
    expect(pushes(service.requests)).toHaveLength(1)
    expect(service.requests.filter(r => r.path === `/api/notes/${note.id}`)).toHaveLength(1)
    expect(contentTitles()).toEqual(['Mine', 'Mine, typed (copy)'])
  })

  it('a note reloaded after a refusal takes the service\'s document whole, its preview too, even when that document is empty', async () => {
    const note = makeNote('Typed here')
    await syncAllKnown()
    s.store.transactNote(note, doc => doc.getText('title').insert(10, ' and more'))
    acceptingService(request => {
      if (request.method === 'POST') return { body: { ok: [], errors: [{ id: note.id, status: 403, error: 'No.' }] } }
      if (request.path === `/api/notes/${note.id}`) return { body: served(note.id, '') }
      return undefined
    })
    await s.engine.syncNow()
    expect(s.store.notesById.get(note.id).preview.title).toBe('')
    expect(titleOf(note)).toBe('')
  })

  it('a notebook removed while its push is on its way is not written back', async () => {
    const notebook = s.store.createNotebook('Going')
    const { service, release } = holdingService(request => ({ body: { ok: request.body.notebooks.map(entry => entry.id), errors: [] } }))
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(pushes(service.requests)).toHaveLength(1))
    s.store.notebooksById.delete(notebook.id)
    await s.store.deleteNotebookRecord(notebook.id)
    release()
    await run
    expect(s.store.notebooksById.has(notebook.id)).toBe(false)
    expect(await s.store.getAllNotebooks()).toEqual([])
  })

  const titleOf = note => {
    const doc = new Y.Doc()
    Y.applyUpdate(doc, s.store.heldBytes(note.state))
    return doc.getText('title').toString()
  }
  const contentTitles = () => [...s.store.notesById.values()].map(titleOf).sort()
})

describe('a note shortened after it grew', () => {
  it('pushes the document as it now is, with the editor still open, and the service ends with the same text', async () => {
    const text = Array.from({ length: 2_000_000 }, (_, k) => String.fromCharCode(97 + ((k * 7919) % 26))).join('')
    const note = makeNote('Long')
    const served = new Y.Doc()
    // Only this note's entries: a run of an earlier test's engine may still be under way.
    const ours = requests => pushes(requests).filter(post => post.body.notes.some(entry => entry.id === note.id))
    const receive = post => {
      for (const entry of post.body.notes) {
        if (entry.id === note.id) for (const update of entry.updates) Y.applyUpdate(served, Buffer.from(update, 'base64'))
      }
    }
    const doc = s.store.openDoc(note)
    try {
      doc.getText('title').insert(4, text)
      receive(ours((await syncAllKnown()).requests)[0])
      doc.getText('title').delete(1004, 2_000_000 - 1000)
      const service = await syncAllKnown()
      const [post] = ours(service.requests)
      expect(Buffer.byteLength(JSON.stringify(post.body.notes.find(entry => entry.id === note.id)))).toBeLessThan(4000)
      receive(post)
      expect(served.getText('title').toString()).toBe('Long' + text.slice(0, 1000))
      expect(s.store.heldBytes(note.state).length).toBeLessThan(3000)
    } finally {
      s.store.releaseDoc(note.id)
    }
  }, 60000)
})
