// The per-user IndexedDB database and its one-call operations. Each operation runs in a
// transaction of its own; a write settles only once its transaction has completed.

import { openDB, deleteDB } from 'idb'
import { bytesToText } from './bytes.js'
import { hasEntries } from './registers.js'
import { reportIgnored } from './report.js'

/** The kv entry of the ids of notes to fetch whole from the service in the next runs. */
export const REFETCH_KEY = 'retry'
/** Kv entries under this prefix and a note's id hold that note's record as it was set aside. */
export const SET_ASIDE_PREFIX = 'set-aside:'

/** Database names are this prefix and the user's identity subject. */
export const DATABASE_PREFIX = 'tessik-notes-'
export const DATABASE_VERSION = 5

/** The notes store's index on edit time, which gives the newest notes without reading the rest. */
export const EDITED_INDEX = 'byEdited'

/** @typedef {import('idb').IDBPDatabase} Database */

/** @type {Database | null} */
let database = null

/**
 * The held database, for the lifecycle functions only.
 * @returns {Database | null}
 */
export const heldDatabase = () => database

/**
 * The held database, or the error every store operation gives while none is open.
 * @returns {Database}
 */
export function storeOrThrow () {
  if (database === null) throw new Error("The notes store isn't open.")
  return database
}

/** @typedef {(value: Record<string, any>) => { changed: boolean, copy?: Record<string, any>, refetch?: boolean }} NoteUpgrade */

/** @type {NoteUpgrade} */
const noteAsIs = () => ({ changed: false })

/**
 * Opens the named database at the current version: creating its stores the first time, adding
 * the index on edit time to one of version 1 and rewriting notes stored in an earlier form, each
 * passed through `upgradeNote` (every stored record is kept, one set aside in the kv store).
 * Deliberately
 * no blocked, blocking or terminated callbacks: there is one page per user.
 * @param {string} name
 * @returns {Promise<Database>}
 */
export function openDatabase (name, upgradeNote = noteAsIs) {
  return openDB(name, DATABASE_VERSION, {
    upgrade (db, oldVersion, _newVersion, transaction) {
      if (oldVersion < 1) {
        db.createObjectStore('notes', { keyPath: 'id' })
        db.createObjectStore('notebooks', { keyPath: 'id' })
        const files = db.createObjectStore('files', { keyPath: 'id' })
        files.createIndex('byNote', 'noteId', { unique: false })
        db.createObjectStore('kv')
      }
      if (oldVersion < 2) transaction.objectStore('notes').createIndex(EDITED_INDEX, 'edited', { unique: false })
      if (oldVersion >= 1 && oldVersion < DATABASE_VERSION) {
        // A note left as it was still reads; it only costs more memory, and the load repairs it.
        rewriteOlderForms(transaction.objectStore('notes'), transaction.objectStore('kv'), upgradeNote)
          .catch(reportIgnored('Storing notes in their new form'))
      }
    }
  })
}

// A note's document and acknowledged state vector are stored as text of one character per byte.
// Read back as byte arrays, tens of thousands of small arrays copied in by the engine at load kept
// about 2 KiB of memory each long after; as text they cost little more than their bytes, and the
// record keeps that text until something reads its bytes (see bytes.js).
const BYTE_FIELDS = /** @type {const} */ (['state', 'acked'])

// Most notes have no pending registers, no people and no checklist or files in their preview. Each
// empty map or list read back is an object of its own (five a note, about 11 MiB for 30,000), so
// they are stored as null and read back as one shared, frozen empty each.
const EMPTY_MAPS = /** @type {const} */ (['pf', 'pu'])
const EMPTY_LISTS = /** @type {const} */ (['people'])
const PREVIEW_LISTS = /** @type {const} */ (['items', 'files'])
const NO_ENTRIES = Object.freeze({})
const NO_ITEMS = Object.freeze([])

/** @param {unknown} map */
const isEmptyMap = map =>
  typeof map === 'object' && map !== null && !Array.isArray(map) && !hasEntries(/** @type {any} */ (map))

/** @param {unknown} list */
const isEmptyList = list => Array.isArray(list) && list.length === 0

/**
 * The note as it is stored: a copy with its byte fields as text and its empty maps and lists as
 * null.
 * @param {import('./records.js').NoteRecord} record
 */
export function storedNote (record) {
  /** @type {Record<string, any>} */
  const stored = { ...record }
  for (const name of BYTE_FIELDS) if (record[name] instanceof Uint8Array) stored[name] = bytesToText(record[name])
  for (const name of EMPTY_MAPS) if (isEmptyMap(record[name])) stored[name] = null
  for (const name of EMPTY_LISTS) if (isEmptyList(record[name])) stored[name] = null
  const preview = record.preview
  if (typeof preview === 'object' && preview !== null && PREVIEW_LISTS.some(name => isEmptyList(preview[name]))) {
    const copy = { ...preview }
    for (const name of PREVIEW_LISTS) if (isEmptyList(preview[name])) copy[name] = null
    stored.preview = copy
  }
  return stored
}

/**
 * A stored note as the store holds it in memory: its empty maps and lists given back as the
 * shared empties, in the places they were read into (no field is added, so the record keeps the
 * room it was read with). Byte fields stay as they were stored.
 * @param {any} stored
 * @returns {import('./records.js').NoteRecord}
 */
export function noteFromStore (stored) {
  for (let index = 0; index < EMPTY_MAPS.length; index++) {
    if (stored[EMPTY_MAPS[index]] === null) stored[EMPTY_MAPS[index]] = NO_ENTRIES
  }
  for (let index = 0; index < EMPTY_LISTS.length; index++) {
    if (stored[EMPTY_LISTS[index]] === null) stored[EMPTY_LISTS[index]] = NO_ITEMS
  }
  const preview = stored.preview
  if (typeof preview === 'object' && preview !== null) {
    for (let index = 0; index < PREVIEW_LISTS.length; index++) {
      if (preview[PREVIEW_LISTS[index]] === null) preview[PREVIEW_LISTS[index]] = NO_ITEMS
    }
  }
  return stored
}

/**
 * Whether a stored note is not in the form `storedNote` gives now: bytes, or an empty map or list.
 * @param {any} value
 */
const olderForm = value =>
  BYTE_FIELDS.some(name => value[name] instanceof Uint8Array) ||
  EMPTY_MAPS.some(name => isEmptyMap(value[name])) ||
  EMPTY_LISTS.some(name => isEmptyList(value[name])) ||
  PREVIEW_LISTS.some(name => isEmptyList(value.preview?.[name]))

/** Notes read at a time by the rewrite of an upgrade. */
const REWRITE_BATCH = 500

/**
 * Rewrites every stored note of an earlier form in the form of this version, within the upgrade,
 * each repaired by `upgradeNote` on the way; copies it sets aside go into the kv store with the
 * ids to fetch whole. The writes of a batch go out together rather than one read and write at a
 * time: a step at a time kept a store of 30,000 notes from opening for half a minute.
 * @param {any} notes the notes store of the upgrade's transaction
 * @param {any} kv the kv store of the upgrade's transaction
 * @param {NoteUpgrade} upgradeNote
 */
async function rewriteOlderForms (notes, kv, upgradeNote) {
  let after = null
  const refetch = []
  for (;;) {
    const batch = await notes.getAll(after === null ? null : IDBKeyRange.lowerBound(after, true), REWRITE_BATCH)
    if (batch.length === 0) break
    // A write that fails aborts the upgrade, and the open reports it.
    for (const value of batch) {
      const older = olderForm(value)
      let upgrade
      try {
        upgrade = upgradeNote(value)
      } catch {
        upgrade = { changed: false }
      }
      if (upgrade.copy !== undefined) kv.put(upgrade.copy, SET_ASIDE_PREFIX + value.id).catch(() => {})
      if (upgrade.refetch === true) refetch.push(value.id)
      if (older || upgrade.changed) notes.put(storedNote(value)).catch(() => {})
    }
    after = batch[batch.length - 1].id
  }
  if (refetch.length === 0) return
  const stored = await kv.get(REFETCH_KEY)
  const ids = new Set(Array.isArray(stored) ? stored.filter(id => typeof id === 'string') : [])
  for (const id of refetch) ids.add(id)
  await kv.put([...ids], REFETCH_KEY)
}

/**
 * Up to `count` notes, latest edit first, through the index on edit time; equal times in key
 * order. A record whose time is not a number is not in this list.
 * @param {number} count
 * @returns {Promise<import('./records.js').NoteRecord[]>}
 */
export async function getNewestNotes (count) {
  const notes = []
  if (count <= 0) return notes
  const index = storeOrThrow().transaction('notes').store.index(EDITED_INDEX)
  // Walks down the times, taking the notes of one time in key order: the order the full load
  // and the query give them. Numbers only: a text or date sorts above every number in an index.
  let cursor = await index.openCursor(IDBKeyRange.bound(-Infinity, Infinity), 'prev')
  let sameTime = []
  while (cursor !== null && notes.length + sameTime.length < count) {
    const note = cursor.value
    if (sameTime.length > 0 && sameTime[0].edited !== note.edited) {
      notes.push(...sameTime.reverse())
      sameTime = []
    }
    sameTime.push(note)
    cursor = await cursor.continue()
  }
  // A time whose notes are cut off: the first in key order are the ones the list shows first.
  while (cursor !== null && sameTime.length > 0 && cursor.value.edited === sameTime[0].edited) {
    sameTime.push(cursor.value)
    cursor = await cursor.continue()
  }
  notes.push(...sameTime.reverse())
  return notes.slice(0, count).map(noteFromStore)
}

/**
 * The stored notes of these ids that exist, in the order given.
 * @param {string[]} ids
 * @returns {Promise<import('./records.js').NoteRecord[]>}
 */
export async function getNotes (ids) {
  const store = storeOrThrow().transaction('notes').store
  const found = await Promise.all(ids.map(id => store.get(id)))
  return found.filter(note => note !== undefined).map(noteFromStore)
}

/**
 * Makes `db` the held database (or none). The caller closes the one held before.
 * @param {Database | null} db
 */
export function holdDatabase (db) {
  database = db
}

/**
 * Asks for the named database to be deleted and settles at the first of success, error or
 * blocked. A blocked deletion goes on waiting for the other connections in the background.
 * @param {string} name
 * @returns {Promise<void>}
 */
export function deleteDatabase (name) {
  return new Promise(resolve => {
    const done = () => resolve()
    deleteDB(name, { blocked: done }).then(done, done)
  })
}

// Bounds that cut the notes' keys (UUIDs, in hexadecimal) into parts of about equal size. The
// first part takes every key below the first bound and the last every key from the last bound,
// so the parts together hold every key, whatever its form.
const NOTE_KEY_BOUNDS = [...'123456789abcdef']

/**
 * Every note, read as several parts asked for at once in one transaction: the database reads
 * the next part while the page copies in the one before, where one request would make the page
 * wait for all of it first.
 * @returns {Promise<import('./records.js').NoteRecord[]>} in key order
 */
export async function getAllNotes () {
  const store = storeOrThrow().transaction('notes').store
  const ranges = NOTE_KEY_BOUNDS.map((bound, index) => (index === 0
    ? IDBKeyRange.upperBound(bound, true)
    : IDBKeyRange.bound(NOTE_KEY_BOUNDS[index - 1], bound, false, true)))
  ranges.push(IDBKeyRange.lowerBound(NOTE_KEY_BOUNDS[NOTE_KEY_BOUNDS.length - 1]))
  const parts = await Promise.all(ranges.map(range => store.getAll(range)))
  const notes = parts.flat()
  // Every note read back has a text of its own for its owner, though a store holds few owners.
  const owners = new Map()
  for (let index = 0; index < notes.length; index++) {
    const note = noteFromStore(notes[index])
    const owner = note.owner
    const held = owners.get(owner)
    if (held === undefined) owners.set(owner, owner)
    else note.owner = held
  }
  return notes
}

/** @returns {Promise<import('./records.js').NotebookRecord[]>} in key order */
export const getAllNotebooks = async () => storeOrThrow().getAll('notebooks')

/** @param {import('./records.js').NoteRecord} record */
export async function putNote (record) {
  await storeOrThrow().put('notes', storedNote(record))
}

/**
 * Writes several notes in one read-write transaction, which settles once it has completed. It is
 * all or nothing: a record that cannot be stored aborts the transaction, and none is written.
 * @param {import('./records.js').NoteRecord[]} records
 */
export async function putNotes (records) {
  if (records.length === 0) return
  const tx = storeOrThrow().transaction('notes', 'readwrite')
  const writes = []
  try {
    for (const record of records) writes.push(tx.store.put(storedNote(record)))
  } catch (error) {
    // A record the database cannot copy throws at once; the puts before it must not commit.
    tx.abort()
    await Promise.allSettled([...writes, tx.done])
    throw error
  }
  // Committed at once rather than when the page next idles: a flush on pagehide must reach the
  // database even when the page is torn down right after it.
  tx.commit?.()
  // Awaited together, so a failed put and the abort it causes are one rejection.
  await Promise.all([...writes, tx.done])
}

/** @param {string} id */
export async function deleteNoteRecord (id) {
  await storeOrThrow().delete('notes', id)
}

/** @param {import('./records.js').NotebookRecord} record */
export async function putNotebook (record) {
  await storeOrThrow().put('notebooks', record)
}

/** @param {string} id */
export async function deleteNotebookRecord (id) {
  await storeOrThrow().delete('notebooks', id)
}

/**
 * @param {string} id
 * @returns {Promise<import('./records.js').AttachmentRecord | undefined>}
 */
export const getFile = async id => storeOrThrow().get('files', id)

/**
 * Reads of attachments' bytes in flight, by id: how many, and a promise that settles when the
 * last ends. WebKit may drop the file behind a Blob read from a record that is written again (as
 * sync does when it marks the file uploaded), so a write of the record waits for them.
 * @type {Map<string, { count: number, done: Promise<void>, end: () => void }>}
 */
const fileReads = new Map()

/**
 * Reads an attachment's record and hands it to `read` (which reads its bytes), keeping every
 * write of that record waiting until `read` has settled.
 * @template T
 * @param {string} id
 * @param {(record: import('./records.js').AttachmentRecord | undefined) => Promise<T>} read
 * @returns {Promise<T>}
 */
export async function readFileRecord (id, read) {
  let reading = fileReads.get(id)
  if (reading === undefined) {
    let end = () => {}
    const done = new Promise(resolve => { end = () => resolve(undefined) })
    reading = { count: 0, done, end }
    fileReads.set(id, reading)
  }
  reading.count++
  try {
    return await read(await getFile(id))
  } finally {
    if (--reading.count === 0) {
      fileReads.delete(id)
      reading.end()
    }
  }
}

/** @param {import('./records.js').AttachmentRecord} record */
export async function putFile (record) {
  // The put is made in the same turn as the last look, so no read starts in between; one that
  // starts later waits for the write in the database's own order.
  for (let reading = fileReads.get(record.id); reading !== undefined; reading = fileReads.get(record.id)) await reading.done
  await storeOrThrow().put('files', record)
}

/** @returns {Promise<import('./records.js').AttachmentRecord[]>} in key order */
export const getAllFiles = async () => storeOrThrow().getAll('files')

/**
 * Deletes every attachment record of a note in one transaction.
 * @param {string} noteId
 */
export async function deleteFilesOfNote (noteId) {
  const tx = storeOrThrow().transaction('files', 'readwrite')
  const deleteEach = async () => {
    const keys = await tx.store.index('byNote').getAllKeys(noteId)
    for (const key of keys) await tx.store.delete(key)
  }
  // Both are awaited together so that a failed request and the aborted transaction it causes
  // are one rejection, not one reported and one left unhandled.
  await Promise.all([deleteEach(), tx.done])
}

/**
 * @param {string} key
 * @returns {Promise<unknown>} the value, or undefined
 */
export const getKv = async key => storeOrThrow().get('kv', key)

/**
 * @param {string} key
 * @param {unknown} value
 */
export async function putKv (key, value) {
  await storeOrThrow().put('kv', value, key)
}

/**
 * Stores `record` in the place of note `oldId`, every attachment of that note moved to it (each to
 * be uploaded again, under the new note), in one transaction: all of it or nothing, so that a
 * page that ends half-way never leaves the note twice or its files with neither.
 * @param {string} oldId
 * @param {import('./records.js').NoteRecord} record
 */
export async function moveNoteRecord (oldId, record) {
  const db = storeOrThrow()
  for (const id of await db.getAllKeysFromIndex('files', 'byNote', oldId)) {
    for (let reading = fileReads.get(String(id)); reading !== undefined; reading = fileReads.get(String(id))) await reading.done
  }
  const tx = db.transaction(['notes', 'files'], 'readwrite')
  const move = async () => {
    const files = tx.objectStore('files')
    for (const file of await files.index('byNote').getAll(oldId)) await files.put({ ...file, noteId: record.id, uploaded: false })
    await tx.objectStore('notes').put(storedNote(record))
    await tx.objectStore('notes').delete(oldId)
  }
  await Promise.all([move(), tx.done])
}
