import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { emitChange, onStoreChange } from '../../../client/store/changes.js'
import * as db from '../../../client/store/db.js'
import { deleteStore, loadAll, openStore } from '../../../client/store/lifecycle.js'
import { notebooksById, notesById, setCurrentUser } from '../../../client/store/model.js'
import { flushSaves, saveTimers, scheduleSave } from '../../../client/store/saves.js'
import { createNote, deleteNoteLocally } from '../../../client/store/writers.js'
import { microtasks, recordChanges, waitUntil } from './helpers.js'

const NOT_OPEN = "The notes store isn't open."

/** A store of its own for each test: fake timers for the save pause, real IndexedDB tasks. */
async function freshStore () {
  const sub = `user-${crypto.randomUUID()}`
  setCurrentUser({ sub, name: 'Test', email: 't@example.com', email_verified: true })
  await openStore(sub)
  await loadAll()
  return sub
}

const storedNoteIds = async () => (await db.getAllNotes()).map(note => note.id)

describe('change notices', () => {
  const A = 'note-a'
  const B = 'note-b'
  const N = 'notebook-n'
  it.each([
    ['the same note twice', [{ note: A }, { note: A }], { note: A }],
    ['two notes', [{ note: A }, { note: B }], { all: true }],
    ['a note and a notebook', [{ note: A }, { notebook: N }], { all: true }],
    ['a notebook alone', [{ notebook: N }], { notebook: N }],
    ['all with a note', [{ note: A }, { all: true }], { all: true }],
    ['all alone', [{ all: true }], { all: true }]
  ])('one batch of %s gives one notice', async (_, batch, expected) => {
    const { changes, stop } = recordChanges()
    for (const change of batch) emitChange(change)
    expect(changes).toEqual([])
    await microtasks()
    expect(changes).toEqual([expected])
    stop()
  })

  it('changes made in two tasks give two notices', async () => {
    const { changes, stop } = recordChanges()
    emitChange({ note: A })
    await microtasks()
    emitChange({ note: A })
    await microtasks()
    expect(changes).toEqual([{ note: A }, { note: A }])
    stop()
  })

  it('calls listeners in subscription order, each with its own object, past one that throws', async () => {
    const heard = []
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    const stops = [
      onStoreChange(change => heard.push(['first', change])),
      onStoreChange(() => { throw new Error('listener broke') }),
      onStoreChange(change => heard.push(['third', change]))
    ]
    emitChange({ notebook: N })
    await microtasks()
    expect(heard.map(([who]) => who)).toEqual(['first', 'third'])
    expect(heard[0][1]).toEqual({ notebook: N })
    expect(heard[0][1]).not.toBe(heard[1][1])
    expect(spy).toHaveBeenCalledOnce()
    spy.mockRestore()
    stops.forEach(stop => stop())
  })

  it('hears nothing after unsubscribing; unsubscribing twice does nothing', async () => {
    const heard = []
    const stop = onStoreChange(change => heard.push(change))
    const other = onStoreChange(change => heard.push(['other', change]))
    stop()
    stop()
    emitChange({ note: A })
    await microtasks()
    expect(heard).toEqual([['other', { note: A }]])
    other()
  })

  it('refuses a change of no known shape', () => {
    expect(() => emitChange({ nope: 1 })).toThrow(TypeError)
  })
})

describe('store operations', () => {
  it.each([
    ['getAllNotes', () => db.getAllNotes()],
    ['getAllNotebooks', () => db.getAllNotebooks()],
    ['putNote', () => db.putNote({ id: 'x' })],
    ['deleteNoteRecord', () => db.deleteNoteRecord('x')],
    ['putNotebook', () => db.putNotebook({ id: 'x' })],
    ['deleteNotebookRecord', () => db.deleteNotebookRecord('x')],
    ['getFile', () => db.getFile('x')],
    ['putFile', () => db.putFile({ id: 'x', noteId: 'n' })],
    ['getAllFiles', () => db.getAllFiles()],
    ['deleteFilesOfNote', () => db.deleteFilesOfNote('n')],
    ['getKv', () => db.getKv('cursor')],
    ['putKv', () => db.putKv('cursor', '1')],
    ['loadAll', () => loadAll()]
  ])('%s fails while no store is open', async (_, operation) => {
    await expect(operation()).rejects.toThrow(NOT_OPEN)
  })

  it('keeps kv values and deletes only the files of one note', async () => {
    const sub = await freshStore()
    expect(await db.getKv('cursor')).toBeUndefined()
    await db.putKv('cursor', '17')
    expect(await db.getKv('cursor')).toBe('17')
    const blob = new Blob(['x'])
    for (const [id, noteId] of [['f1', 'n1'], ['f2', 'n2'], ['f3', 'n1']]) {
      await db.putFile({ id, noteId, name: id, mime: 'text/plain', size: 1, blob, uploaded: false, created: 1 })
    }
    await db.deleteFilesOfNote('n1')
    expect((await db.getAllFiles()).map(file => file.id)).toEqual(['f2'])
    await deleteStore(sub)
  })

  it('loads records in key order and replaces what the maps held', async () => {
    const sub = await freshStore()
    for (const id of ['c', 'a', 'b']) await db.putNote({ id, f: {}, u: {} })
    await db.putNotebook({ id: 'nb', f: {} })
    notesById.set('stale', { id: 'stale' })
    await loadAll()
    expect([...notesById.keys()]).toEqual(['a', 'b', 'c'])
    expect([...notebooksById.keys()]).toEqual(['nb'])
    await deleteStore(sub)
    await expect(db.getAllNotes()).rejects.toThrow(NOT_OPEN)
  })

  it('opening another user closes the first, writing its pending saves there, and keeps it', async () => {
    const first = await freshStore()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const note = createNote()
      const firstDb = db.heldDatabase()
      const second = `user-${crypto.randomUUID()}`
      await openStore(second)
      expect(saveTimers.size).toBe(0)
      expect(await db.getAllNotes()).toEqual([])
      await expect(firstDb.getAll('notes')).rejects.toThrow()
      const names = (await indexedDB.databases()).map(info => info.name)
      expect(names).toEqual(expect.arrayContaining([`tessik-notes-${first}`, `tessik-notes-${second}`]))
      await openStore(first)
      expect(await storedNoteIds()).toEqual([note.id])
      await deleteStore(first)
      await deleteStore(second)
    } finally {
      vi.useRealTimers()
    }
  })

  it('deleteStore resolves while another connection holds the database', async () => {
    const sub = await freshStore()
    const other = await new Promise((resolve, reject) => {
      const request = indexedDB.open(`tessik-notes-${sub}`)
      request.onsuccess = () => resolve(request.result)
      request.onerror = () => reject(request.error)
    })
    await deleteStore(sub)
    await expect(db.getKv('cursor')).rejects.toThrow(NOT_OPEN)
    expect((await indexedDB.databases()).map(info => info.name)).toContain(`tessik-notes-${sub}`)
    other.close()
    await waitUntil(async () => !(await indexedDB.databases()).some(info => info.name === `tessik-notes-${sub}`), 'the blocked deletion to finish')
  })

  it('a failed first open rejects with the database\'s error and leaves no store open', async () => {
    const sub = `user-${crypto.randomUUID()}`
    // A newer version of the database on the device: opening at version 1 fails.
    await new Promise((resolve, reject) => {
      const request = indexedDB.open(`tessik-notes-${sub}`, 6)
      request.onsuccess = () => { request.result.close(); resolve() }
      request.onerror = () => reject(request.error)
    })
    await expect(openStore(sub)).rejects.toMatchObject({ name: 'VersionError' })
    expect(db.heldDatabase()).toBe(null)
    await expect(db.getKv('cursor')).rejects.toThrow(NOT_OPEN)
    await deleteStore(sub)
  })

  it('a refused persistence request still opens a working store, with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.stubGlobal('navigator', { storage: { persist: () => Promise.reject(new Error('Not allowed.')) } })
    try {
      const sub = await freshStore()
      await db.putKv('cursor', '3')
      expect(await db.getKv('cursor')).toBe('3')
      expect(warn).toHaveBeenCalled()
      await deleteStore(sub)
    } finally {
      vi.unstubAllGlobals()
      warn.mockRestore()
    }
  })

  it('refuses to open a store without a user', async () => {
    await expect(openStore('')).rejects.toThrow(TypeError)
  })
})

describe('saving notes', () => {
  let sub
  let putSpy

  beforeEach(async () => {
    sub = await freshStore()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    putSpy = vi.spyOn(IDBObjectStore.prototype, 'put')
  })

  afterEach(async () => {
    putSpy.mockRestore()
    vi.useRealTimers()
    await deleteStore(sub)
  })

  /** How many note records were handed to the database so far. */
  const noteWrites = () => putSpy.mock.instances.filter(store => store.name === 'notes').length

  it('writes a note once, 250 ms after the third of three quick changes', async () => {
    const note = createNote()
    await vi.advanceTimersByTimeAsync(100)
    scheduleSave(note)
    await vi.advanceTimersByTimeAsync(100)
    scheduleSave(note)
    await vi.advanceTimersByTimeAsync(249)
    expect(noteWrites()).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    await waitUntil(async () => (await storedNoteIds()).includes(note.id), 'the save')
    expect(noteWrites()).toBe(1)
    expect(saveTimers.size).toBe(0)
  })

  it('does not write back a note removed while its save is pending, nor a reloaded one', async () => {
    const gone = createNote()
    const reloaded = createNote()
    notesById.delete(gone.id)
    notesById.set(reloaded.id, { ...reloaded })
    await vi.advanceTimersByTimeAsync(300)
    await microtasks()
    expect(noteWrites()).toBe(0)
  })

  it('deleteNoteLocally with a pending save: gone from memory and database, files too, one notice', async () => {
    const note = createNote()
    await db.putFile({ id: 'f1', noteId: note.id, name: 'a', mime: 'text/plain', size: 1, blob: new Blob(['a']), uploaded: false, created: 1 })
    await microtasks()
    const { changes, stop } = recordChanges()
    await deleteNoteLocally(note.id)
    await vi.advanceTimersByTimeAsync(300)
    await microtasks()
    expect(notesById.has(note.id)).toBe(false)
    expect(await storedNoteIds()).toEqual([])
    expect(await db.getAllFiles()).toEqual([])
    expect(noteWrites()).toBe(0)
    expect(changes).toEqual([{ all: true }])
    stop()
  })

  it('deleteNoteLocally without a store removes the note from memory and sends no notice', async () => {
    const note = createNote()
    await deleteStore(sub)
    await microtasks()
    const { changes, stop } = recordChanges()
    await expect(deleteNoteLocally(note.id)).rejects.toThrow(NOT_OPEN)
    await microtasks()
    expect(notesById.has(note.id)).toBe(false)
    expect(changes).toEqual([])
    stop()
    await openStore(sub)
  })

  it('flushSaves waits for a write whose timer already fired', async () => {
    const note = createNote()
    let written = false
    putSpy.mockRestore()
    const realPut = IDBObjectStore.prototype.put
    IDBObjectStore.prototype.put = function (...args) {
      const request = realPut.apply(this, args)
      if (this.name === 'notes') request.addEventListener('success', () => { written = true })
      return request
    }
    try {
      vi.advanceTimersByTime(250)
      expect(saveTimers.has(note.id)).toBe(false)
      await flushSaves()
      expect(written).toBe(true)
    } finally {
      IDBObjectStore.prototype.put = realPut
      putSpy = vi.spyOn(IDBObjectStore.prototype, 'put')
    }
  })

  it('flushSaves writes what the map holds now, skips ids it no longer holds, leaves nothing pending', async () => {
    const changed = createNote()
    const removed = createNote()
    const replacement = { ...changed, bytes: 99 }
    notesById.set(changed.id, replacement)
    notesById.delete(removed.id)
    await flushSaves()
    expect(saveTimers.size).toBe(0)
    const stored = await db.getAllNotes()
    expect(stored.map(note => [note.id, note.bytes])).toEqual([[changed.id, 99]])
    await vi.advanceTimersByTimeAsync(300)
    expect(noteWrites()).toBe(1)
  })

  it('flushSaves stops at a failed write: earlier ones written, the failed one kept for the next flush', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const first = createNote()
    const broken = createNote()
    const last = createNote()
    broken.cannotBeStored = () => {}
    await expect(flushSaves()).rejects.toThrow()
    expect(await storedNoteIds()).toEqual([first.id])
    expect([...saveTimers.keys()]).toEqual([broken.id, last.id])
    // The failed note's timer was cancelled; the one not reached still runs and writes.
    await vi.advanceTimersByTimeAsync(300)
    await waitUntil(async () => (await storedNoteIds()).includes(last.id), 'the last note\'s own save')
    expect([...saveTimers.keys()]).toEqual([broken.id])
    delete broken.cannotBeStored
    await flushSaves()
    expect(saveTimers.size).toBe(0)
    expect((await storedNoteIds()).sort()).toEqual([first.id, broken.id, last.id].sort())
    expect(warn).not.toHaveBeenCalled()
    warn.mockRestore()
  })

  it('a change while flushSaves waits keeps its own timer, and the next flush still finds it', async () => {
    const note = createNote()
    const flushing = flushSaves()
    scheduleSave(note)
    await flushing
    expect([...saveTimers.keys()]).toEqual([note.id])
    await flushSaves()
    expect(saveTimers.size).toBe(0)
    expect(noteWrites()).toBe(2)
  })

  it('saves falling due together share transactions, and one deleted while it waits is not written back', async () => {
    const notes = [createNote(), createNote(), createNote(), createNote()]
    const transactions = vi.spyOn(IDBDatabase.prototype, 'transaction')
    try {
      // All four timers fire in one go: the first starts a write, the rest wait for it.
      vi.advanceTimersByTime(250)
      notesById.delete(notes[3].id)
      await flushSaves()
      const noteTransactions = transactions.mock.calls.filter(([names, mode]) => names === 'notes' && mode === 'readwrite')
      expect(noteTransactions.length).toBe(2)
    } finally {
      transactions.mockRestore()
    }
    expect((await storedNoteIds()).sort()).toEqual(notes.slice(0, 3).map(note => note.id).sort())
    expect(noteWrites()).toBe(3)
  })

  it('a note that cannot be stored keeps neither a flush nor a delayed save from writing the others', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const [good, broken, other] = [createNote(), createNote(), createNote()]
    broken.cannotBeStored = () => {}
    // Fired together, the broken note and the one after it wait for the same write.
    vi.advanceTimersByTime(250)
    await flushSaves()
    expect((await storedNoteIds()).sort()).toEqual([good.id, other.id].sort())
    expect(warn).toHaveBeenCalledTimes(1)
    // The same for a flush that has many notes to write at once.
    const later = [createNote(), createNote()]
    scheduleSave(broken)
    await expect(flushSaves()).rejects.toThrow()
    delete broken.cannotBeStored
    await flushSaves()
    expect((await storedNoteIds()).sort()).toEqual([good, broken, other, ...later].map(note => note.id).sort())
    warn.mockRestore()
  })

  it('drops a failed timer-driven write with a warning; the note stays right in memory', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const note = createNote()
    note.cannotBeStored = () => {}
    await vi.advanceTimersByTimeAsync(300)
    await waitUntil(() => warn.mock.calls.length > 0, 'the warning')
    expect(saveTimers.has(note.id)).toBe(false)
    expect(notesById.get(note.id)).toBe(note)
    warn.mockRestore()
  })
})
