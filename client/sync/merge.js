// Merging what the service holds of one note or notebook into the store, and fetching a whole
// note in place of what this device holds. Both the pull and the push use them.

import * as Y from 'yjs'
import {
  applyRemoteUpdates, emitChange, emptyDocState, emptyPreview, emptyStateVector, heldBytes, mergeFields,
  newNotebookRecord, mergeStateVectors, newNotePreview, newNoteRecord, notebooksById, notesById,
  previewOfState, reloadOpenDoc, scheduleSave, stateVectorOf
} from '../store/index.js'
import { apiRequest, fromBase64 } from './api.js'
import { checkedEntry } from './checks.js'
import { listOf } from './replies.js'

const peopleOf = entry => (Array.isArray(entry.people) ? entry.people : [])

export const reportIgnored = what => error => {
  console.warn(`Tessik Notes sync: ${what} failed and was skipped.`, error)
}

/**
 * Merges one notebook from the service: its registers under the local pending ones. The caller
 * writes the record, with the page's cursor.
 * @param {{ id: string, owner: string, role: 'owner'|'editor'|'viewer', people?: object[], f?: object }} entry
 * @returns {import('../store/records.js').NotebookRecord}
 */
export function mergeServerNotebook (entry) {
  entry = checkedEntry(entry, 'notebook')
  let record = notebooksById.get(entry.id)
  if (record === undefined) {
    record = newNotebookRecord({
      id: entry.id, owner: entry.owner, role: entry.role, f: {}, pf: {}, people: [], known: true
    })
    notebooksById.set(record.id, record)
  }
  record.owner = entry.owner
  record.role = entry.role
  record.people = peopleOf(entry)
  record.known = true
  record.f = mergeFields(mergeFields(record.f, entry.f), record.pf)
  emitChange({ notebook: record.id })
  return record
}

/**
 * Merges one note from the service. A note not held here is made only from a full entry.
 * @param {object} entry a ServerNote
 * @param {boolean} [full] whether `updates` hold the whole document; the entry's flag by default
 * @returns {boolean} false when the note is not held and the entry is not full (nothing changed)
 */
export function mergeServerNote (entry, full = entry?.full === true) {
  entry = checkedEntry(entry, 'note')
  const updates = listOf(entry, 'updates').map(fromBase64)
  let note = notesById.get(entry.id)
  if (note === undefined) {
    if (!full) return false
    const created = Date.parse(entry.created)
    note = newNoteRecord({
      id: entry.id,
      owner: entry.owner,
      role: entry.role,
      // An unreadable time would spoil every sort; the arrival time stands in.
      created: Number.isFinite(created) ? created : Date.now(),
      edited: Date.now(),
      f: {},
      u: {},
      pf: {},
      pu: {},
      state: emptyDocState,
      acked: emptyStateVector(),
      dirty: 0,
      preview: emptyPreview(),
      people: [],
      bytes: 0,
      known: true
    })
    notesById.set(note.id, note)
  }
  note.owner = entry.owner
  note.role = entry.role
  note.people = peopleOf(entry)
  note.bytes = typeof entry.bytes === 'number' ? entry.bytes : note.bytes
  note.known = true
  const tagsBefore = note.u.tags
  note.f = mergeFields(mergeFields(note.f, entry.f), note.pf)
  note.u = mergeFields(mergeFields(note.u, entry.u), note.pu)
  if (updates.length === 0) {
    // Only registers changed: tags reach the search text, the rest of the preview stays.
    refreshSearch(note)
  } else {
    const merged = updates.length === 1 ? updates[0] : Y.mergeUpdates(updates)
    // A full entry replaces what a refetch reset, so it always goes through the store's merge.
    if (!full && holdsAlready(heldBytes(note.state), merged)) {
      // Typically the echo of this device's own push: the content is unchanged, so the document
      // is not rebuilt; only what the service is known to hold moves on.
      note.acked = mergeStateVectors(heldBytes(note.acked), Y.encodeStateVectorFromUpdate(merged))
      if (note.u.tags !== tagsBefore) refreshSearch(note)
    } else {
      applyRemoteUpdates(note, updates, full)
    }
  }
  scheduleSave(note)
  emitChange({ note: note.id })
  return true
}

/**
 * Whether `update` adds nothing to `state`: none of its items are missing from the state and it
 * deletes nothing. The state vector read from a stored state counts only items without gaps, so
 * an item beyond a gap shows as missing and the update is merged in the ordinary way.
 * @param {Uint8Array} state
 * @param {Uint8Array} update
 */
function holdsAlready (state, update) {
  const missing = Y.decodeUpdate(Y.diffUpdate(update, stateVectorOf(state)))
  return missing.structs.length === 0 && missing.ds.clients.size === 0
}

/**
 * Recomputes the search text of a note from its stored document; the rest of the preview stays.
 * @param {import('../store/records.js').NoteRecord} note
 */
function refreshSearch (note) {
  note.preview = newNotePreview({ ...note.preview, search: previewOfState(note).search })
}

/**
 * One whole note as the service holds it.
 * @param {string} id
 * @returns {Promise<object>} a ServerNote; rejects with the request's failure
 */
export async function fetchWholeNote (id) {
  const entry = await apiRequest('GET', '/api/notes/' + encodeURIComponent(id))
  readableDocument(listOf(entry, 'updates'))
  return entry
}

/**
 * Throws unless `updates` are Base64 texts of a Yjs document: a whole note takes the place of
 * what is held, so one that cannot be read must fail before anything is replaced.
 * @param {unknown[]} updates
 */
function readableDocument (updates) {
  const doc = new Y.Doc()
  try {
    if (!updates.every(text => typeof text === 'string')) throw new Error('not text')
    const bytes = updates.map(text => fromBase64(/** @type {string} */ (text)))
    if (bytes.length > 0) Y.applyUpdate(doc, bytes.length === 1 ? bytes[0] : Y.mergeUpdates(bytes))
  } catch (error) {
    throw new Error("The service sent a note's document that can't be read.", { cause: error })
  } finally {
    doc.destroy()
  }
}

/**
 * Puts a whole note from the service in place of what this device holds of it: its document
 * (also an open one) and its registers, with only registers still pending laid over. `entry` is
 * what `fetchWholeNote` answered, its document already found readable.
 * @param {string} id
 * @param {object} entry
 */
export function replaceWithWhole (id, entry) {
  const note = notesById.get(id)
  if (note !== undefined) {
    note.state = emptyDocState
    note.acked = emptyStateVector()
    note.dirty = 0
    // Taken, not merged: a newer value the service refused must not outlive the refusal.
    note.f = {}
    note.u = {}
  }
  // The note asked for is the one merged, whatever id the reply names.
  mergeServerNote({ ...entry, id }, true)
  if (note !== undefined && notesById.get(id) === note) reloadOpenDoc(note)
}

/**
 * Loads a whole note from the service in place of what this device holds of its document.
 * @param {string} id
 * @returns {Promise<void>} rejects with the request's failure, changing nothing
 */
export async function refetchNote (id) {
  replaceWithWhole(id, await fetchWholeNote(id))
}

