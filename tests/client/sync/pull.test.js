import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { acceptingService, emptyPage, fakeService, installPage, loadSync, noReply, pulls } from './support.js'

let s

beforeEach(async () => {
  installPage()
  s = await loadSync()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

const b64 = bytes => Buffer.from(bytes).toString('base64')

/** A document update holding `title`, and the Y.Doc it came from. */
function titled (title) {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, title)
  return { doc, update: Y.encodeStateAsUpdate(doc) }
}

/** A ServerNote entry. */
const serverNote = (id, fields = {}) => ({
  id, owner: 'owner-sub', role: 'owner', created: '2026-03-01T10:00:00.000Z', people: [], bytes: 42,
  f: { kind: { v: 'note', t: 5 }, colour: { v: 'default', t: 5 }, notebook: { v: null, t: 5 }, binned: { v: false, t: 5 } },
  u: { pinned: { v: false, t: 5 }, archived: { v: false, t: 5 }, tags: { v: [], t: 5 } },
  updates: [],
  ...fields
})

const titleOf = note => {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, note.state)
  return doc.getText('title').toString()
}

describe('pull', () => {
  it('stops after 50 pages and goes on from the 50th cursor in the next run', async () => {
    const service = fakeService(request => {
      const since = Number(new URL(request.path, 'http://x').searchParams.get('since'))
      return { body: emptyPage(String(since + 1), { more: true }) }
    })
    await s.engine.syncNow()
    expect(pulls(service.requests)).toHaveLength(50)
    expect(await s.store.getKv('cursor')).toBe('50')
    expect(s.engine.syncStatus().state).toBe('synced')
    await s.engine.syncNow()
    expect(pulls(service.requests)[50].path).toBe('/api/sync?since=50')
  })

  it('makes a note from a full entry and fetches a partial one whole', async () => {
    const full = titled('Arrived whole')
    const partial = titled('Arrived in part')
    const fullId = crypto.randomUUID()
    const partialId = crypto.randomUUID()
    const service = fakeService(request => {
      if (request.path.startsWith('/api/sync')) {
        return {
          body: emptyPage('3', {
            notes: [
              serverNote(fullId, { updates: [b64(full.update)], full: true }),
              serverNote(partialId, { updates: [b64(partial.update)] })
            ]
          })
        }
      }
      if (request.path === `/api/notes/${partialId}`) return { body: serverNote(partialId, { updates: [b64(partial.update)] }) }
      return { status: 404, body: { error: 'No.' } }
    })
    await s.engine.syncNow()
    expect(service.requests.map(r => r.path)).toEqual(['/api/sync?since=0', `/api/notes/${partialId}`])
    const made = s.store.notesById.get(fullId)
    expect(made).toMatchObject({ known: true, dirty: 0, owner: 'owner-sub', bytes: 42, created: Date.parse('2026-03-01T10:00:00.000Z') })
    expect(titleOf(made)).toBe('Arrived whole')
    expect(made.preview.title).toBe('Arrived whole')
    expect(titleOf(s.store.notesById.get(partialId))).toBe('Arrived in part')
    // Both are on disk before the cursor that announced them.
    const stored = await s.store.getAllNotes()
    expect(stored.map(note => note.id).sort()).toEqual([fullId, partialId].sort())
    expect(await s.store.getKv('cursor')).toBe('3')
  })

  it('fetches whole notes ahead yet keeps page order, whatever order the replies come in', async () => {
    const ids = Array.from({ length: 7 }, () => crypto.randomUUID())
    const refused = ids[4]
    let releaseFirst
    const firstHeld = new Promise(resolve => { releaseFirst = resolve })
    const service = fakeService(async request => {
      if (request.path.startsWith('/api/sync')) {
        return { body: emptyPage('8', { notes: ids.map(id => serverNote(id, { updates: [b64(titled('part').update)] })) }) }
      }
      const id = request.path.slice('/api/notes/'.length)
      if (id === refused) return { status: 404, body: { error: "That note isn't there any more." } }
      // The first answer waits until a later one has been asked for and answered.
      if (id === ids[0]) await firstHeld
      if (id === ids[2]) releaseFirst()
      return { body: serverNote(id, { updates: [b64(titled('whole ' + ids.indexOf(id)).update)] }) }
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await s.engine.syncNow()
    warn.mockRestore()
    expect(s.engine.syncStatus().state).toBe('synced')
    const kept = ids.filter(id => id !== refused)
    expect([...s.store.notesById.keys()]).toEqual(kept)
    expect(kept.map(id => titleOf(s.store.notesById.get(id)))).toEqual(kept.map(id => 'whole ' + ids.indexOf(id)))
    expect(service.requests.filter(r => r.path.startsWith('/api/notes/')).map(r => r.path).sort())
      .toEqual(ids.map(id => `/api/notes/${id}`).sort())
    expect((await s.store.getAllNotes()).map(note => note.id).sort()).toEqual([...kept].sort())
    expect(await s.store.getKv('cursor')).toBe('8')
  })

  it('a page that fails after one that was asked for early leaves the earlier page stored', async () => {
    const id = crypto.randomUUID()
    const service = fakeService(request => {
      if (request.path === '/api/sync?since=0') {
        return { body: emptyPage('1', { more: true, notes: [serverNote(id, { updates: [b64(titled('first page').update)], full: true })] }) }
      }
      if (request.path === '/api/sync?since=1') return { status: 500, body: { error: 'The service broke.' } }
      return { status: 404, body: { error: 'No.' } }
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await s.engine.syncNow()
    warn.mockRestore()
    expect(s.engine.syncStatus()).toEqual({ state: 'error', detail: 'The service broke.' })
    expect(pulls(service.requests).map(r => r.path)).toEqual(['/api/sync?since=0', '/api/sync?since=1'])
    expect((await s.store.getAllNotes()).map(note => note.id)).toEqual([id])
    expect(await s.store.getKv('cursor')).toBe('1')
  })

  it('merges registers under local pending ones and refreshes the search text from tags alone', async () => {
    const note = s.store.createNote({ init: doc => doc.getText('title').insert(0, 'Mine') })
    acceptingService()
    await s.engine.syncNow()
    s.store.setSharedField(note, 'colour', 'teal')
    const localColour = note.f.colour
    fakeService(request => {
      if (request.method === 'POST') return { body: { ok: [], errors: [] } }
      return {
        body: emptyPage('9', {
          notes: [serverNote(note.id, {
            f: { colour: { v: 'red', t: localColour.t - 1 }, binned: { v: true, t: localColour.t + 5 } },
            u: { tags: { v: ['garden'], t: Date.now() + 10000 } }
          })]
        })
      }
    })
    await s.engine.syncNow()
    expect(note.f.colour).toEqual(localColour)
    expect(note.f.binned.v).toBe(true)
    expect(note.u.tags.v).toEqual(['garden'])
    expect(note.preview.title).toBe('Mine')
    expect(note.preview.search).toContain('garden')
  })

  it.each([
    ['the echo of its own push leaves the content as it is', 'echo', 'Mine', false],
    ['an update with new text is merged', 'insert', 'Mine, theirs', true],
    ['an update that only deletes is merged', 'delete', 'ine', true]
  ])('%s', async (_, kind, title, rebuilt) => {
    const doc = new Y.Doc()
    doc.getText('title').insert(0, 'Mine')
    const note = s.store.createNote({ init: fresh => Y.applyUpdate(fresh, Y.encodeStateAsUpdate(doc)) })
    acceptingService()
    await s.engine.syncNow()
    const before = { preview: note.preview, edited: note.edited }
    const vector = Y.encodeStateVector(doc)
    if (kind === 'insert') doc.getText('title').insert(4, ', theirs')
    if (kind === 'delete') doc.getText('title').delete(0, 1)
    const update = kind === 'echo' ? Y.encodeStateAsUpdate(doc) : Y.encodeStateAsUpdate(doc, vector)
    fakeService(() => ({ body: emptyPage('5', { notes: [serverNote(note.id, { updates: [b64(update)] })] }) }))
    await s.engine.syncNow()
    expect(titleOf(note)).toBe(title)
    expect(note.preview.title).toBe(title)
    expect(note.preview !== before.preview).toBe(rebuilt)
    if (kind === 'echo') expect(Y.decodeStateVector(note.acked)).toEqual(Y.decodeStateVector(Y.encodeStateVector(doc)))
  })

  it('removes gone notes and notebooks, passes over unknown ids, and tells the invites handler', async () => {
    const note = s.store.createNote()
    const keep = s.store.createNote()
    const notebook = s.store.createNotebook('Old')
    acceptingService()
    await s.engine.syncNow()
    const invites = vi.fn()
    s.live.setSyncHandlers({ invites })
    fakeService(() => ({
      body: emptyPage('4', { gone: [note.id, crypto.randomUUID()], goneNotebooks: [notebook.id], invites: true })
    }))
    await s.engine.syncNow()
    expect([...s.store.notesById.keys()]).toEqual([keep.id])
    expect(s.store.notebooksById.size).toBe(0)
    expect(await s.store.getAllNotebooks()).toEqual([])
    expect((await s.store.getAllNotes()).map(n => n.id)).toEqual([keep.id])
    expect(invites).toHaveBeenCalledTimes(1)
    expect(s.engine.syncStatus().state).toBe('synced')
  })

  it('a notebook sent and reported gone on the same page stays gone, in memory and on disk', async () => {
    const id = crypto.randomUUID()
    const entry = { id, owner: 'o', role: 'editor', people: [], f: { name: { v: 'Shared once', t: 5 } } }
    acceptingService(request => (request.method === 'GET' && request.path.startsWith('/api/sync')
      ? { body: emptyPage('5', { notebooks: [entry], goneNotebooks: [id] }) }
      : undefined))
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
    expect(s.store.notebooksById.has(id)).toBe(false)
    expect(await s.store.getAllNotebooks()).toEqual([])
  })

  it('merges a pulled notebook with the local pending name', async () => {
    const notebook = s.store.createNotebook('Local name')
    const pending = notebook.f.name
    fakeService(request => (request.method === 'POST'
      ? { body: { ok: [], errors: [] } }
      : {
          body: emptyPage('2', {
            notebooks: [
              { id: notebook.id, owner: 'x', role: 'editor', people: [{ sub: 'x' }], f: { name: { v: 'Server name', t: pending.t - 1 }, sort: { v: 3, t: pending.t + 1 } } },
              { id: 'nb-new', owner: 'y', role: 'viewer', people: [], f: { name: { v: 'Shared with me', t: 1 } } }
            ]
          })
        }))
    await s.engine.syncNow()
    expect(notebook).toMatchObject({ known: true, role: 'editor', owner: 'x', people: [{ sub: 'x' }] })
    expect(notebook.f.name).toEqual(pending)
    expect(notebook.f.sort.v).toBe(3)
    expect(s.store.notebooksById.get('nb-new')).toMatchObject({ known: true, role: 'viewer', f: { name: { v: 'Shared with me', t: 1 } } })
  })
})

describe('failure classification', () => {
  const POST = request => request.method === 'POST'
  const PULL = request => request.method === 'GET' && request.path.startsWith('/api/sync')
  it.each([
    ['401 on the push', POST, () => ({ status: 401, body: { error: 'Sign in again.' } }), ['error', 'signed-out']],
    ['401 on the pull', PULL, () => ({ status: 401, body: {} }), ['error', 'signed-out']],
    ['no reply', POST, noReply, ['offline', '']],
    ['a 500 with a sentence', POST, () => ({ status: 500, body: { error: 'The disk is full.' } }), ['error', 'The disk is full.']],
    ['a 502 page', PULL, () => ({ status: 502, body: '<html>', type: 'text/html' }), ['error', 'The server said 502.']],
    ['a push reply without errors', POST, () => ({ body: { ok: [] } }), ['offline', '']],
    ['a pull page without gone', PULL, () => ({ body: { notes: [], notebooks: [], goneNotebooks: [], cursor: '1' } }), ['offline', '']],
    ['a portal page instead of JSON', PULL, () => ({ body: '<html>Sign in to the Wi-Fi</html>', type: 'text/html' }), ['offline', '']]
  ])('%s', async (_, matches, reply, expected) => {
    s.store.createNote()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    const service = acceptingService(request => (matches(request) ? reply() : undefined))
    await s.engine.syncNow()
    const { state, detail } = s.engine.syncStatus()
    expect([state, detail]).toEqual(expected)
    // A retry is due 15000 ms later, not before.
    const before = service.requests.length
    vi.advanceTimersByTime(14999)
    expect(service.requests.length).toBe(before)
    vi.advanceTimersByTime(1)
    await vi.waitFor(() => expect(service.requests.length).toBeGreaterThan(before))
  })

  it('finds the browser offline: status offline at once, no request and no retry', async () => {
    s.store.createNote()
    vi.stubGlobal('navigator', { onLine: false })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    const service = acceptingService()
    await s.engine.syncNow()
    expect(s.engine.syncStatus().state).toBe('offline')
    expect(service.requests).toEqual([])
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('runs and status', () => {
  it('folds triggers during a run into one more pass, and a new listener hears the current state', async () => {
    let release
    let firstPull = true
    const service = acceptingService(request => {
      if (request.method === 'GET' && firstPull) {
        firstPull = false
        return new Promise(resolve => { release = () => resolve({ body: emptyPage('1') }) })
      }
      return undefined
    })
    const heard = []
    const run = s.engine.syncNow()
    await vi.waitFor(() => expect(release).toBeTypeOf('function'))
    s.engine.onSyncStatus((state, detail) => heard.push([state, detail]))
    await s.engine.syncNow()
    await s.engine.syncNow()
    release()
    await run
    expect(pulls(service.requests)).toHaveLength(2)
    expect(heard).toEqual([['syncing', ''], ['synced', ''], ['syncing', ''], ['synced', '']])
  })

  it('announces every set, also unchanged, and a throwing listener stops no one', async () => {
    const heard = []
    vi.stubGlobal('reportError', () => {})
    s.engine.onSyncStatus(() => { throw new Error('listener bug') })
    const stop = s.engine.onSyncStatus((state, detail) => heard.push(state + ':' + detail))
    s.engine.setSyncStatus('offline')
    s.engine.setSyncStatus('offline')
    s.engine.setSyncStatus('error', 'signed-out')
    stop()
    s.engine.setSyncStatus('synced')
    expect(heard).toEqual(['syncing:', 'offline:', 'offline:', 'error:signed-out'])
  })

  it('keeps one timer: the latest scheduleSync decides', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    const service = acceptingService()
    s.engine.scheduleSync(15000)
    s.engine.scheduleSync(700)
    s.engine.scheduleSync(0)
    expect(vi.getTimerCount()).toBe(1)
    vi.advanceTimersByTime(0)
    await vi.waitFor(() => expect(s.engine.syncStatus().state).toBe('synced'))
    vi.advanceTimersByTime(20000)
    expect(pulls(service.requests)).toHaveLength(1)
  })

  it('starts: loads the cursor, runs at once, then reacts to local changes, the network and visibility', async () => {
    await s.store.putKv('cursor', '17')
    const service = acceptingService()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
    await s.engine.startSync()
    expect(pulls(service.requests)[0].path).toBe('/api/sync?since=17')
    const count = () => pulls(service.requests).length
    s.store.createNote()
    vi.advanceTimersByTime(699)
    expect(count()).toBe(1)
    vi.advanceTimersByTime(1)
    await vi.waitFor(() => expect(count()).toBe(2))
    await vi.waitFor(() => expect(s.engine.syncStatus().state).toBe('synced'))

    window.dispatchEvent(new Event('offline'))
    expect(s.engine.syncStatus().state).toBe('offline')
    expect(s.api.isOnline()).toBe(false)
    window.dispatchEvent(new Event('online'))
    expect(s.api.isOnline()).toBe(true)
    vi.advanceTimersByTime(0)
    await vi.waitFor(() => expect(count()).toBe(3))
    await vi.waitFor(() => expect(s.engine.syncStatus().state).toBe('synced'))

    document.visibilityState = 'visible'
    document.dispatchEvent(new Event('visibilitychange'))
    vi.advanceTimersByTime(0)
    await vi.waitFor(() => expect(count()).toBe(4))
    await vi.waitFor(() => expect(s.engine.syncStatus().state).toBe('synced'))

    const { addFile } = s.files
    const note = [...s.store.notesById.values()][0]
    await addFile(note.id, new Blob(['x']), 'x.txt')
    vi.advanceTimersByTime(500)
    await vi.waitFor(() => expect(service.requests.some(r => r.method === 'PUT')).toBe(true))
    await vi.waitFor(() => expect(s.engine.syncStatus().state).toBe('synced'))

    vi.advanceTimersByTime(120000)
    await vi.waitFor(() => expect(count()).toBe(6))
  })
})

describe('attachment upload', () => {
  /** A known note with one attachment, ready to upload. */
  async function noteWithFile (mime = 'image/png') {
    const note = s.store.createNote()
    acceptingService(request => (request.method === 'PUT' ? { status: 503 } : undefined))
    await s.engine.syncNow()
    expect(note.known).toBe(true)
    const info = await s.files.addFile(note.id, new Blob(['png'], { type: mime }), 'a b/c?.png')
    return { note, info }
  }

  it('goes once the note is known, with its name encoded, and never again', async () => {
    const { note, info } = await noteWithFile('')
    const service = acceptingService()
    await s.engine.syncNow()
    const puts = service.requests.filter(r => r.method === 'PUT')
    expect(puts.map(r => [r.path, r.headers['Content-Type']])).toEqual([
      [`/api/notes/${note.id}/files/${info.id}?name=a%20b%2Fc%3F.png`, 'application/octet-stream']
    ])
    expect((await s.store.getFile(info.id)).uploaded).toBe(true)
    await s.engine.syncNow()
    expect(service.requests.filter(r => r.method === 'PUT')).toHaveLength(1)
  })

  it('waits while its note is not known to the service', async () => {
    const note = s.store.createNote()
    await s.files.addFile(note.id, new Blob(['x']), 'x')
    const service = acceptingService(request => (request.method === 'POST' ? { body: { ok: [], errors: [] } } : undefined))
    await s.engine.syncNow()
    expect(service.requests.filter(r => r.method === 'PUT')).toEqual([])
  })

  it.each([
    ['413 marks it failed for ever, and the status names it', 413, 'error', 'Too large.'],
    ['400 marks it failed for ever, and the status names it', 400, 'error', 'Bad file.'],
    ['401 ends the run signed out, file kept', 401, 'error', undefined],
    ['429 ends the run for a retry, file kept', 429, 'error', undefined],
    ['408 ends the run for a retry, file kept', 408, 'error', undefined],
    ['503 ends the run, file kept', 503, 'error', undefined]
  ])('%s', async (_, status, state, failed) => {
    const { info } = await noteWithFile()
    const errorText = { 413: 'Too large.', 400: 'Bad file.' }[status] ?? 'Not now.'
    const service = acceptingService(request => (request.method === 'PUT' ? { status, body: { error: errorText } } : undefined))
    await s.engine.syncNow()
    expect(s.engine.syncStatus().state).toBe(state)
    if (status === 401) expect(s.engine.syncStatus().detail).toBe('signed-out')
    if (failed) expect(s.engine.syncStatus().detail).toBe(`"a b/c?.png" in "Untitled note" can't be uploaded. ${failed}`)
    const record = await s.store.getFile(info.id)
    expect(record.uploaded).toBe(false)
    expect(record.failed).toBe(failed)
    await s.engine.syncNow()
    expect(service.requests.filter(r => r.method === 'PUT')).toHaveLength(failed ? 1 : 2)
  })
})
