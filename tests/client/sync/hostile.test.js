// Replies a broken or hostile service could send, and records stored before they were checked:
// each touches only its own note, the rest of the page merges, the cursor moves on and the
// store still loads. The service is scripted behind `fetch` (support.js), which is what lets a
// test answer what the stand-in never would.

import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { acceptingService, emptyPage, fakeService, installPage, loadSync, pulls, pushes } from './support.js'

let s

beforeEach(async () => {
  installPage()
  s = await loadSync()
})

afterEach(() => {
  vi.unstubAllGlobals()
})

const b64 = bytes => Buffer.from(bytes).toString('base64')
const titleUpdate = title => {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, title)
  return b64(Y.encodeStateAsUpdate(doc))
}
const good = { v: 'default', t: 5 }
const serverNote = (id, fields = {}) => ({
  id, owner: 'owner-sub', role: 'owner', created: '2026-03-01T10:00:00.000Z', people: [], bytes: 1,
  f: { colour: good }, u: { pinned: { v: false, t: 5 } }, updates: [titleUpdate(id)], full: true, ...fields
})
const person = { sub: 's1', name: 'Ada', email: 'ada@example.com', role: 'editor', me: false }

/**
 * A pull that answers one page holding `entries` (asked for from cursor `from`) then the next
 * page empty, and whole notes.
 */
function serviceWith (entries, wholeNotes = {}, from = '0') {
  return fakeService(request => {
    if (request.method === 'GET' && request.path.startsWith(`/api/sync?since=${from}`)) {
      return { body: { ...emptyPage('7'), notes: entries } }
    }
    if (request.method === 'GET' && request.path.startsWith('/api/sync')) return { body: emptyPage('7') }
    const whole = request.path.match(/^\/api\/notes\/([^/?]+)$/)
    if (request.method === 'GET' && whole) {
      return wholeNotes[whole[1]] ? { body: wholeNotes[whole[1]] } : { status: 404, body: { error: 'Gone.' } }
    }
    return { body: { ok: [], errors: [] } }
  })
}

describe('a hostile entry among good ones', () => {
  it.each([
    ['a null register', { f: { colour: null, kind: { v: 'note', t: 5 } } }, note => expect(note.f).toEqual({ kind: { v: 'note', t: 5 } })],
    ['registers of the wrong shape', { f: { a: 1, b: { v: 1 }, c: { v: 1, t: 'x' }, d: { v: 1, t: 1e300 }, e: { v: 1, t: -1 }, ok: good } },
      note => expect(note.f).toEqual({ ok: good })],
    ['a register map that is null, and one that is a list', { f: null, u: [good] }, note => expect([note.f, note.u]).toEqual([{}, {}])],
    ['a time beyond the safe integers', { u: { pinned: { v: true, t: 2 ** 53 } } }, note => expect(note.u).toEqual({})],
    ['null and wrongly typed people', { people: [null, 'x', { name: 'no sub' }, { sub: 's2', name: 5, email: null, role: 'admin', me: 'yes' }, person] },
      note => expect(note.people).toEqual([{ sub: 's2', name: '', email: '', role: 'viewer', me: false }, person])],
    ['people that are not a list', { people: { sub: 'x' } }, note => expect(note.people).toEqual([])],
    ['a role the client does not know, and an owner that is not text', { role: 'admin', owner: 42 },
      note => expect([note.role, note.owner]).toEqual(['viewer', ''])]
  ])('%s is repaired where it comes in; the note and the rest of the page are stored', async (_what, spoil, check) => {
    const [bad, fine] = [crypto.randomUUID(), crypto.randomUUID()]
    serviceWith([serverNote(bad, spoil), serverNote(fine)])
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
    check(s.store.notesById.get(bad))
    expect(s.store.notesById.get(fine).preview.title).toBe(fine)
    expect(await s.store.getKv('cursor')).toBe('7')
    // What was stored loads and reads again.
    await s.store.loadAll()
    check(s.store.notesById.get(bad))
  })

  it.each([
    ['a null entry', null],
    ['an entry without an id', { ...serverNote('x'), id: 5 }]
  ])('%s is skipped and the page goes on', async (_what, entry) => {
    const fine = crypto.randomUUID()
    serviceWith([entry, serverNote(fine)])
    await s.engine.syncNow()
    expect(s.engine.syncStatus().state).toBe('synced')
    expect([...s.store.notesById.keys()]).toEqual([fine])
    expect(await s.store.getKv('cursor')).toBe('7')
  })

  it('a note whose update cannot be merged is that note\'s failure: shown, skipped, fetched again next run', async () => {
    const [bad, fine] = [crypto.randomUUID(), crypto.randomUUID()]
    const broken = serverNote(bad, { updates: [b64(new Uint8Array([1, 2, 3, 4, 5]))] })
    const service = serviceWith([broken, serverNote(fine)], { [bad]: broken })
    await s.engine.syncNow()
    const status = s.engine.syncStatus()
    expect(status.state).toBe('error')
    expect(status.detail).toMatch(/^A note couldn't be synced: /)
    expect(s.store.notesById.has(bad)).toBe(false)
    expect(s.store.notesById.get(fine).preview.title).toBe(fine)
    expect(await s.store.getKv('cursor')).toBe('7')
    expect(await s.store.getKv('retry')).toEqual([bad])

    // The next run asks for it whole; once the service sends one that merges, it is forgotten.
    const mended = serverNote(bad)
    serviceWith([], { [bad]: mended })
    await s.engine.syncNow()
    expect(s.engine.syncStatus().state).toBe('synced')
    expect(s.store.notesById.get(bad).preview.title).toBe(bad)
    expect(await s.store.getKv('retry')).toEqual([])
    expect(pulls(service.requests).length).toBeGreaterThan(0)
  })
})

describe('hostile entries for notes read back from the store', () => {
  it('repair only their own note: the empty maps and lists read-back notes share stay empty, and later writes stay in their note', async () => {
    const [hit, untouched] = [s.store.createNote({}), s.store.createNote({})]
    acceptingService()
    await s.engine.syncNow()
    await s.store.loadAll()
    const empties = () => {
      const found = new Set()
      for (const note of s.store.notesById.values()) {
        for (const value of [note.pf, note.pu, note.people, note.preview.items, note.preview.files]) if (Object.isFrozen(value)) found.add(value)
      }
      return [...found]
    }
    expect(empties().length).toBeGreaterThan(0)

    // A change and a whole entry for the note, each of a shape the service never sends.
    serviceWith([
      serverNote(hit.id, { owner: hit.owner, full: false, people: { length: 1, 0: person }, f: { binned: { v: true } }, updates: [] }),
      serverNote(hit.id, { owner: hit.owner, people: [null, person, { sub: 's2', role: 'admin' }], f: JSON.parse(`{"colour": { "v": "teal", "t": ${Date.now() + 60000} }, "__proto__": { "v": "x", "t": 1 }}`), u: [good] })
    ], {}, '1')
    await s.engine.syncNow()
    expect(s.engine.syncStatus()).toEqual({ state: 'synced', detail: '' })
    const read = id => {
      const note = s.store.notesById.get(id)
      return { colour: s.store.fieldValue(note.f, 'colour'), binned: s.store.fieldValue(note.f, 'binned'), people: note.people.map(each => each.sub) }
    }
    expect(read(hit.id)).toEqual({ colour: 'teal', binned: false, people: ['s1', 's2'] })
    expect(read(untouched.id)).toEqual({ colour: 'default', binned: false, people: [] })
    // Written after the hostile entries: only the note written to has the register.
    s.store.setSharedField(s.store.notesById.get(untouched.id), 'colour', 'red')
    expect(Object.keys(s.store.notesById.get(untouched.id).pf)).toEqual(['colour'])
    expect(Object.keys(s.store.notesById.get(hit.id).pf)).toEqual([])
    expect(empties().map(value => Object.keys(value).length)).toEqual(empties().map(() => 0))

    await s.store.flushSaves()
    await s.store.loadAll()
    expect(read(hit.id)).toEqual({ colour: 'teal', binned: false, people: ['s1', 's2'] })
    expect(read(untouched.id)).toEqual({ colour: 'red', binned: false, people: [] })
  })
})

describe('records stored before the checks', () => {
  it('a stored note with a null register and a null person loads and reads', async () => {
    const note = s.store.createNote({ tags: ['x'] })
    await s.store.flushSaves()
    const db = s.store.storeOrThrow()
    await db.put('notes', { ...note, f: { ...note.f, colour: null }, u: null, pf: { kind: 7 }, people: [null, person], role: 5 })
    await s.store.loadAll()
    const loaded = s.store.notesById.get(note.id)
    expect(loaded.f.colour).toBeUndefined()
    expect(s.store.fieldValue(loaded.f, 'kind')).toBe('note')
    expect([loaded.u, loaded.pf, loaded.people, loaded.role]).toEqual([{}, {}, [person], 'viewer'])
  })
})

describe('register times', () => {
  it('a stamp never passes the largest safe integer', () => {
    expect(s.store.nextStamp({ v: 1, t: Number.MAX_SAFE_INTEGER })).toBe(Number.MAX_SAFE_INTEGER)
    expect(s.store.nextStamp({ v: 1, t: 5 })).toBeGreaterThan(5)
  })

  it('a lasting refusal sends the document alone, keeps the register pending and is shown', async () => {
    const note = s.store.createNote({})
    acceptingService()
    await s.engine.syncNow()
    s.store.setSharedField(note, 'colour', 'red')
    s.store.transactNote(note, doc => doc.getText('title').insert(0, 'typed'))
    const refusal = "The time of the field colour is too far ahead of the service's clock."
    const service = acceptingService(request => {
      if (request.method !== 'POST') return undefined
      const [entry] = request.body.notes
      if (Object.keys(entry.f).length > 0) return { body: { ok: [], errors: [{ id: note.id, status: 400, error: refusal }] } }
      return { body: { ok: [note.id], errors: [] } }
    })
    await s.engine.syncNow()
    const [first, second] = pushes(service.requests).map(request => request.body.notes[0])
    expect(Object.keys(first.f)).toEqual(['colour'])
    expect(second).toMatchObject({ id: note.id, f: {}, u: {} })
    expect(second.updates).toHaveLength(1)
    expect(note.dirty).toBe(0)
    expect(Object.keys(note.pf)).toEqual(['colour'])
    expect(s.engine.syncStatus().state).toBe('error')
    expect(s.engine.syncStatus().detail).toContain(refusal)
  })

  it('a refused note with nothing but registers to send sends nothing more', async () => {
    const note = s.store.createNote({})
    acceptingService()
    await s.engine.syncNow()
    s.store.setSharedField(note, 'colour', 'red')
    const service = acceptingService(request => request.method === 'POST'
      ? { body: { ok: [], errors: [{ id: note.id, status: 400, error: 'No.' }] } }
      : undefined)
    await s.engine.syncNow()
    expect(pushes(service.requests)).toHaveLength(1)
    expect(Object.keys(note.pf)).toEqual(['colour'])
  })
})
