// What one deletion, one attachment or one notice can do to a run: nothing beyond itself. And a
// deletion is on disk before the note goes, and sent whatever the note's stored state says.

import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { acceptingService, emptyPage, fakeService, installPage, loadSync, noReply, pulls, pushes, refuse } from './support.js'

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

const makeNote = (title, options = {}) => s.store.createNote({ ...options, init: doc => doc.getText('title').insert(0, title) })
const deletions = () => import('../../../client/sync/deletions.js')
const fakeTimers = () => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
const deletes = requests => requests.filter(r => r.method === 'DELETE')
const puts = requests => requests.filter(r => r.method === 'PUT')
// A run takes seconds when the machine is loaded; vi.waitFor gives up after one by default.
const LONG = { timeout: 30000 }

/** Waits for `ready` without moving a faked clock, as vi.waitFor would. */
async function until (ready) {
  const started = performance.now()
  while (!ready() && performance.now() - started < LONG.timeout) await new Promise(resolve => setImmediate(resolve))
  expect(ready()).toBe(true)
}

/** The same store opened by a fresh page, as after a restart. */
async function restart () {
  vi.resetModules()
  const store = await import('../../../client/store/index.js')
  const engine = await import('../../../client/sync/engine.js')
  store.setCurrentUser({ sub: s.sub, name: 'Test', email: 't@example.com', email_verified: true })
  await store.openStore(s.sub)
  await store.loadAll()
  return { store, engine }
}

/** A whole ServerNote holding `title`. */
function wholeEntry (id, title) {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, title)
  return {
    id, owner: s.sub, role: 'owner', created: '2026-01-01T00:00:00.000Z', people: [], bytes: 1, full: true,
    f: {}, u: {}, updates: [Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')]
  }
}

describe('delete for good', () => {
  it('a note stored as never synced is still deleted on the service, with the next run; a 404 counts as done', async () => {
    // The page went down after the service took the note's first push and before that was
    // written here: on disk it reads as never synced.
    const note = makeNote('Pushed, then the page went down')
    const service = acceptingService(request => (request.method === 'DELETE' ? { status: 404, body: { error: 'Gone.' } } : undefined))
    fakeTimers()
    expect(await (await deletions()).deleteNoteForGood(note)).toBe(undefined)
    expect(s.store.notesById.has(note.id)).toBe(false)
    expect(await s.store.getKv('deletions')).toEqual([note.id])
    // Handed to a run at once rather than waited for here.
    expect(deletes(service.requests)).toEqual([])
    vi.advanceTimersByTime(0)
    await vi.waitFor(() => expect(s.engine.syncStatus().state).toBe('synced'), LONG)
    expect(deletes(service.requests).map(r => r.path)).toEqual([`/api/notes/${note.id}`])
    expect(await s.store.getKv('deletions')).toEqual([])
  })

  it('is remembered before the note goes: when the disk refuses, the note stays here and on disk', async () => {
    const note = makeNote('Keep me')
    acceptingService()
    await s.engine.syncNow()
    const refusal = refuse('put', 'kv')
    await expect((await deletions()).deleteNoteForGood(note)).rejects.toThrow('The disk is full.')
    refusal.mockRestore()
    expect(s.store.notesById.get(note.id)).toBe(note)
    expect((await s.store.getAllNotes()).map(n => n.id)).toEqual([note.id])
  })

  it('cut short after being remembered: the next run removes the note here and on the service', async () => {
    const note = makeNote('Half deleted')
    const keep = makeNote('Kept')
    acceptingService()
    await s.engine.syncNow()
    // As a kill between remembering the deletion and removing the note leaves the disk.
    await s.store.putKv('deletions', [note.id])
    const page = await restart()
    expect(page.store.notesById.has(note.id)).toBe(true)
    const service = acceptingService(request => (request.method === 'DELETE' ? { body: { ok: true } } : undefined))
    await page.engine.syncNow()
    expect(deletes(service.requests).map(r => r.path)).toEqual([`/api/notes/${note.id}`])
    expect([...page.store.notesById.keys()]).toEqual([keep.id])
    expect((await page.store.getAllNotes()).map(n => n.id)).toEqual([keep.id])
    expect(page.engine.syncStatus().state).toBe('synced')
  })
})

describe('a pull page made before a deletion for good', () => {
  it.each([
    ['whole', id => wholeEntry(id, 'Back from before')],
    ['as changes only', id => ({ id, owner: s.sub, role: 'owner', people: [], bytes: 1, f: {}, u: {}, updates: [] })]
  ])('naming the note %s after the service deleted it neither brings it back nor fetches it', async (_, entryOf) => {
    const note = makeNote('Deleted for good')
    acceptingService()
    await s.engine.syncNow()
    const service = acceptingService(request => {
      if (request.method === 'DELETE') return { body: { ok: true } }
      // The page the service made before the deletion reached it.
      if (request.method === 'GET' && request.path.startsWith('/api/sync')) return { body: emptyPage('2', { notes: [entryOf(note.id)] }) }
      return undefined
    })
    expect(await (await deletions()).deleteNoteForGood(note)).toBe(undefined)
    await s.engine.syncNow()
    expect(s.store.notesById.has(note.id)).toBe(false)
    expect((await s.store.getAllNotes()).map(n => n.id)).not.toContain(note.id)
    expect(service.requests.filter(r => r.method === 'GET' && r.path.startsWith('/api/notes/'))).toEqual([])
    expect(s.engine.syncStatus().state).toBe('synced')
  })
})

describe('one item that fails leaves the others to go on', () => {
  it('a deletion the service keeps failing: the push and the pull go on, the note stays deleted, the status names it', async () => {
    const gone = makeNote('Deleted here')
    acceptingService()
    await s.engine.syncNow()
    let broken = true
    const served = () => acceptingService(request => {
      if (request.method === 'DELETE') return broken ? { status: 500, body: { error: 'The service broke.' } } : { body: { ok: true } }
      // Someone edited the note meanwhile: the pull names it, whole.
      if (request.method === 'GET' && request.path.startsWith('/api/sync')) {
        return { body: emptyPage('6', broken ? { notes: [wholeEntry(gone.id, 'Edited elsewhere')] } : { gone: [gone.id] }) }
      }
      return undefined
    })
    served()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await (await deletions()).deleteNoteForGood(gone)
    const fresh = makeNote('Written after')
    fakeTimers()
    const service = served()
    await s.engine.syncNow()
    warn.mockRestore()
    expect(pushes(service.requests).flatMap(r => r.body.notes.map(entry => entry.id))).toEqual([fresh.id])
    expect(pulls(service.requests)).toHaveLength(1)
    expect(s.store.notesById.has(gone.id)).toBe(false)
    expect((await s.store.getAllNotes()).map(n => n.id)).toEqual([fresh.id])
    expect(await s.store.getKv('cursor')).toBe('6')
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: "A note deleted here isn't deleted on the service yet. The service broke." })
    expect(await s.store.getKv('deletions')).toEqual([gone.id])
    // A busy service may take it soon: tried again 15000 ms later.
    broken = false
    vi.advanceTimersByTime(15000)
    await vi.waitFor(() => expect(s.engine.syncStatus().state).toBe('synced'), LONG)
    expect(deletes(service.requests)).toHaveLength(2)
    expect(await s.store.getKv('deletions')).toEqual([])
    expect(s.store.notesById.has(gone.id)).toBe(false)
  })

  it('a deletion without a reply still ends the run as offline, before the push', async () => {
    const gone = makeNote('Deleted offline')
    acceptingService()
    await s.engine.syncNow()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    fakeService(noReply)
    await (await deletions()).deleteNoteForGood(gone)
    makeNote('Later')
    const service = fakeService(noReply)
    await s.engine.syncNow()
    warn.mockRestore()
    expect(s.engine.syncStatus().state).toBe('offline')
    expect(service.requests.map(r => r.method)).toEqual(['DELETE'])
  })

  it('an upload the service keeps failing: the files after it go up, the status names it and a retry follows', async () => {
    const note = makeNote('Trip')
    acceptingService()
    await s.engine.syncNow()
    const first = await s.files.addFile(note.id, new Blob(['one']), 'first.png')
    const second = await s.files.addFile(note.id, new Blob(['two']), 'second.png')
    const failing = [first, second].sort((a, b) => (a.id < b.id ? -1 : 1))[0]
    const other = failing === first ? second : first
    let broken = true
    fakeTimers()
    const service = acceptingService(request => (request.method === 'PUT' && request.path.includes(failing.id) && broken
      ? { status: 503, body: { error: 'Busy.' } }
      : undefined))
    await s.engine.syncNow()
    expect(puts(service.requests).map(r => r.path.includes(failing.id))).toEqual([true, false])
    expect((await s.store.getFile(other.id)).uploaded).toBe(true)
    const kept = await s.store.getFile(failing.id)
    expect(kept.uploaded).toBe(false)
    expect(kept).not.toHaveProperty('failed')
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: `"${failing.name}" in "Trip" can't be uploaded. Busy.` })
    broken = false
    vi.advanceTimersByTime(15000)
    await vi.waitFor(() => expect(s.engine.syncStatus().state).toBe('synced'), LONG)
    expect((await s.store.getFile(failing.id)).uploaded).toBe(true)
  })

  it('a file refused for good is named in the status at every run, once, never sent again, until its note goes', async () => {
    const note = makeNote('Scans')
    const other = makeNote('Other')
    acceptingService()
    await s.engine.syncNow()
    const long = await s.files.addFile(note.id, new Blob(['x']), 'long name.pdf')
    const also = await s.files.addFile(other.id, new Blob(['y']), 'other.pdf')
    const service = acceptingService(request => (request.method === 'PUT'
      ? { status: 400, body: { error: 'That file name is too long.' } }
      : undefined))
    const statuses = []
    s.engine.onSyncStatus((state, detail) => statuses.push([state, detail]))
    await s.engine.syncNow()
    const byId = [[long, note], [also, other]].sort(([a], [b]) => (a.id < b.id ? -1 : 1))
    const named = ([file, owner]) => `"${file.name}" in "${owner.preview.title}" can't be uploaded. That file name is too long.`
    const expected = `${named(byId[0])} (and 1 more couldn't be synced)`
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: expected })
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: expected })
    expect(puts(service.requests)).toHaveLength(2)
    await s.store.deleteNoteLocally(byId[0][1].id)
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: named(byId[1]) })
    await s.store.deleteNoteLocally(byId[1][1].id)
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
  })
})

describe('the run around the items', () => {
  it('writes pending saves first: a change is on disk while the push is on its way', async () => {
    fakeTimers()
    const note = makeNote('Typed just now')
    let release
    const service = acceptingService(request => (request.method === 'POST'
      ? new Promise(resolve => { release = () => resolve({ body: { ok: [note.id], errors: [] } }) })
      : undefined))
    const run = s.engine.syncNow()
    await until(() => pushes(service.requests).length === 1)
    // The save pause has not passed (the clock stands still): only the run can have written it.
    expect((await s.store.getAllNotes()).map(n => [n.id, n.preview.title])).toEqual([[note.id, 'Typed just now']])
    release()
    await run
    expect(s.engine.syncStatus().state).toBe('synced')
  })

  it.each([
    ['throws', () => { throw new Error('toast bug') }],
    ['rejects', async () => { throw new Error('toast bug') }]
  ])('a notice handler that %s fails nothing: the run ends synced', async (_, notice) => {
    const notebook = s.store.createNotebook('Team')
    acceptingService()
    await s.engine.syncNow()
    const note = makeNote('Offline thoughts', { notebook: notebook.id })
    s.live.setSyncHandlers({ notice })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    acceptingService(request => (request.method === 'POST' && request.body.notes.some(entry => entry.f.notebook?.v === notebook.id)
      ? { body: { ok: [], errors: [{ id: note.id, status: 403, error: "You can't add notes to that notebook." }] } }
      : undefined))
    await s.engine.syncNow()
    await s.engine.syncNow()
    expect(warn.mock.calls.map(call => call[0])).toContain('Tessik Notes sync: showing a notice failed.')
    warn.mockRestore()
    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
    expect(note).toMatchObject({ known: true, dirty: 0 })
  })
})
