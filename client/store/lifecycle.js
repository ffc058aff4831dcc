// Opening, loading and deleting the signed-in user's store. Boot opens and loads it once per
// page; sign-out deletes it and reloads the page.

import { markLoaded, onStoreChange } from './changes.js'
import { repairStoredRecord } from './checks.js'
import {
  DATABASE_PREFIX, deleteDatabase, getAllNotebooks, getAllNotes, getKv, getNewestNotes, getNotes,
  heldDatabase, holdDatabase, openDatabase, putKv
} from './db.js'
import { notebooksById, notesById } from './model.js'
import { fieldValue } from './registers.js'
import { reportIgnored } from './report.js'
import { repairStoredNote, setAside, storeSetAside, upgradeStoredNote } from './repair.js'
import { cancelSaves, flushSaves, scheduleSave, watchPageHide } from './saves.js'

/** @param {string} sub */
function databaseName (sub) {
  if (typeof sub !== 'string' || sub === '') {
    throw new TypeError('The notes store needs the signed-in user\'s identity subject.')
  }
  return DATABASE_PREFIX + sub
}

/**
 * Opens the database of user `sub`, closing any database held before (after writing its pending
 * note saves into it, so they neither get lost nor land in the next user's database).
 * Rejects with the database's error when the open fails.
 * @param {string} sub
 * @returns {Promise<import('./db.js').Database>}
 */
export async function openStore (sub) {
  const name = databaseName(sub)
  const previous = heldDatabase()
  if (previous !== null) {
    await flushSaves().catch(reportIgnored('Writing pending notes before switching stores'))
    cancelSaves()
    previous.close()
  }
  const db = await openDatabase(name, upgradeStoredNote)
  holdDatabase(db)
  const storage = globalThis.navigator?.storage
  if (typeof storage?.persist === 'function') {
    // Persistence is only asked for; the store works the same whatever the answer.
    await storage.persist().catch(reportIgnored('Asking for persistent storage'))
  }
  watchPageHide()
  return db
}

/**
 * Closes and forgets the held database and deletes user `sub`'s database. Never fails; while
 * another connection holds the database the deletion is left waiting and this resolves anyway.
 * The maps are left as they are: the page reloads next.
 * @param {string} sub
 * @returns {Promise<void>}
 */
export async function deleteStore (sub) {
  const db = heldDatabase()
  holdDatabase(null)
  cancelSaves()
  if (db !== null) db.close()
  if (typeof sub !== 'string' || sub === '') return
  await deleteDatabase(DATABASE_PREFIX + sub)
}

/**
 * The repairs of one load: each note read back is repaired in place, and one without a document
 * is set aside (its record kept in the kv store) and goes on from what is known of it.
 */
class SetAside {
  constructor () {
    /** @type {Record<string, any>[]} */
    this.copies = []
    /** @type {string[]} */
    this.refetch = []
    /** @type {import('./records.js').NoteRecord[]} */
    this.notes = []
  }

  /** @param {any} note */
  repair (note) {
    repairStoredRecord(note)
    if (!repairStoredNote(note).noState) return
    const { copy, refetch } = setAside(note)
    this.copies.push(copy)
    this.notes.push(note)
    if (refetch) this.refetch.push(note.id)
  }

  /** Keeps the copies and the ids to fetch whole before sync can start, and saves the notes. */
  async store () {
    if (this.copies.length === 0) return
    await storeSetAside(this.copies, this.refetch).catch(reportIgnored('Keeping notes that could not be read'))
    for (const note of this.notes) if (notesById.get(note.id) === note) scheduleSave(note)
  }
}

/** How many of the newest notes `loadFirst` reads: more than the widest first screen shows. */
export const FIRST_NOTES = 200

/** The kv key of the pinned notes' ids, read by `loadFirst`: they head the first screen. */
const PINNED_KEY = 'pinnedNotes'

/**
 * The ids `loadFirst` put in memory, until `loadAll` has loaded the rest; null when the store is
 * wholly in memory or was never loaded.
 * @type {Set<string> | null}
 */
let firstIds = null

/** Whether the maps hold every stored record: false between `loadFirst` and `loadAll`. */
export const wholeStoreLoaded = () => firstIds === null

/**
 * Settles the wait of `wholeStore` once `loadAll` ends; null while nobody waits or the store is
 * whole.
 * @type {{ promise: Promise<void>, resolve: () => void, reject: (error: unknown) => void } | null}
 */
let wholeWait = null

/**
 * Resolves once the maps hold every stored record: at once unless `loadFirst` has put only the
 * newest notes in memory, else when `loadAll` has read the rest (rejecting when that read fails).
 * Whatever acts on every note (an export, emptying the bin, a notebook's count) waits for it.
 * @returns {Promise<void>}
 */
export function wholeStore () {
  if (firstIds === null) return Promise.resolve()
  if (wholeWait === null) {
    let resolve = () => {}
    let reject = (/** @type {unknown} */ _error) => {}
    /** @type {Promise<void>} */
    const promise = new Promise((yes, no) => { resolve = () => yes(); reject = no })
    wholeWait = { promise, resolve, reject }
  }
  return wholeWait.promise
}

/** Ends the wait of `wholeStore`, with the failure of `loadAll` when it failed. @param {unknown} [error] */
function endWholeWait (error) {
  const wait = wholeWait
  wholeWait = null
  if (wait === null) return
  if (error === undefined) wait.resolve()
  else wait.reject(error)
}

/**
 * Puts what the first screen needs in the maps, without reading the rest: every notebook, the
 * newest notes through the index on edit time and the pinned notes as the last full load
 * left them. `loadAll` then loads the rest, keeping what is already in memory.
 * @param {number} [count]
 * @returns {Promise<void>}
 */
export async function loadFirst (count = FIRST_NOTES) {
  notesById.clear()
  notebooksById.clear()
  const stored = await getKv(PINNED_KEY)
  const pinned = Array.isArray(stored) ? stored.filter(id => typeof id === 'string') : []
  storedPinned = new Set(pinned)
  const [newest, pinnedNotes, notebooks] = await Promise.all([
    getNewestNotes(count),
    getNotes(pinned),
    getAllNotebooks()
  ])
  const notes = new Map()
  for (const note of [...newest, ...pinnedNotes]) notes.set(note.id, note)
  // In key order, as the full load puts them: notes of one edit time list in map order.
  const aside = new SetAside()
  for (const id of [...notes.keys()].sort()) {
    const note = notes.get(id)
    aside.repair(note)
    notesById.set(id, note)
  }
  for (const notebook of notebooks) {
    repairStoredRecord(notebook)
    notebooksById.set(notebook.id, notebook)
  }
  firstIds = new Set(notesById.keys())
  await aside.store()
  markLoaded()
}

/**
 * Replaces the maps' contents with the database's records, in key order, each repaired so it
 * can be shown. Sends no notice. After `loadFirst`, what is in memory wins over what is stored
 * (it is the same record or a later one), a note that has left memory since stays out and a
 * note made since comes after the stored ones.
 * @returns {Promise<void>}
 */
export async function loadAll () {
  try {
    await loadEvery()
  } catch (error) {
    endWholeWait(error)
    throw error
  }
  endWholeWait()
}

/** The work of `loadAll`. */
async function loadEvery () {
  const first = firstIds
  const notes = await getAllNotes()
  const notebooks = await getAllNotebooks()
  const held = first === null ? new Map() : new Map(notesById)
  const heldNotebooks = first === null ? new Map() : new Map(notebooksById)
  notesById.clear()
  notebooksById.clear()
  const aside = new SetAside()
  for (const stored of notes) {
    const inMemory = held.get(stored.id)
    if (inMemory !== undefined) {
      notesById.set(stored.id, inMemory)
      held.delete(stored.id)
    } else if (first === null || !first.has(stored.id)) {
      aside.repair(stored)
      notesById.set(stored.id, stored)
    }
  }
  for (const [id, note] of held) notesById.set(id, note)
  for (const stored of notebooks) {
    const inMemory = heldNotebooks.get(stored.id)
    if (inMemory === undefined) repairStoredRecord(stored)
    notebooksById.set(stored.id, inMemory ?? stored)
    heldNotebooks.delete(stored.id)
  }
  for (const [id, notebook] of heldNotebooks) notebooksById.set(id, notebook)
  firstIds = null
  await aside.store()
  markLoaded()
  watchPinned()
}

/** @type {Set<string>} the pinned notes' ids as last stored */
let storedPinned = new Set()
let pinnedWatched = false

/**
 * Keeps the ids of the pinned notes in the database for the next `loadFirst`: a look at the one
 * note a change names, a pass over the notes in memory only when a change names no note, and a
 * write only when the set changed.
 */
function watchPinned () {
  storePinned(null)
  if (pinnedWatched) return
  pinnedWatched = true
  onStoreChange(change => {
    if (wholeStoreLoaded() && heldDatabase() !== null) storePinned('note' in change ? change.note : null)
  })
}

/** @param {string | null} changed the one note changed, or null for any */
function storePinned (changed) {
  let ids
  if (changed === null) {
    ids = new Set()
    for (const note of notesById.values()) if (fieldValue(note.u, 'pinned')) ids.add(note.id)
  } else {
    const note = notesById.get(changed)
    const pinned = note !== undefined && Boolean(fieldValue(note.u, 'pinned'))
    if (pinned === storedPinned.has(changed)) return
    ids = new Set(storedPinned)
    if (pinned) ids.add(changed)
    else ids.delete(changed)
  }
  if (ids.size === storedPinned.size && [...ids].every(id => storedPinned.has(id))) return
  storedPinned = ids
  putKv(PINNED_KEY, [...ids]).catch(reportIgnored('Noting the pinned notes'))
}
