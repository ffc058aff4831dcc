// Opening, loading and deleting the signed-in user's store. Boot opens and loads it once per
// page; sign-out deletes it and reloads the page.

import { repairStoredRecord } from './checks.js'
import {
  DATABASE_PREFIX, deleteDatabase, getAllNotebooks, getAllNotes, heldDatabase, holdDatabase,
  openDatabase
} from './db.js'
import { notebooksById, notesById } from './model.js'
import { reportIgnored } from './report.js'
import { cancelSaves, flushSaves, watchPageHide } from './saves.js'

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
  const db = await openDatabase(name)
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
 * Replaces the maps' contents with the database's records, in key order, each repaired so it
 * can be shown. Sends no notice.
 * @returns {Promise<void>}
 */
export async function loadAll () {
  notesById.clear()
  notebooksById.clear()
  const notes = await getAllNotes()
  for (const note of notes) {
    repairStoredRecord(note)
    notesById.set(note.id, note)
  }
  const notebooks = await getAllNotebooks()
  for (const notebook of notebooks) {
    repairStoredRecord(notebook)
    notebooksById.set(notebook.id, notebook)
  }
}
