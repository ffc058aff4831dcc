// Pull: pages of what changed on the service since the cursor, merged into the store. The
// engine never merges documents itself; registers go through `mergeFields` and updates
// through `applyRemoteUpdates`.

import * as Y from 'yjs'
import {
  applyRemoteUpdates, deleteNoteLocally, deleteNotebookRecord, emitChange,
  emptyDocState, emptyPreview, emptyStateVector, flushSaves, mergeFields, newNotebookRecord,
  mergeStateVectors, newNotePreview, newNoteRecord, notebooksById, notesById, previewOfState,
  putNotebook, scheduleSave, stateVectorOf, storeOrThrow
} from '../store/index.js'
import { apiRequest, fromBase64 } from './api.js'
import { syncHandlers } from './live.js'
import { listOf } from './replies.js'

/** Most pages one run pulls; the rest waits for the next run. */
export const PULL_PAGE_LIMIT = 50
/** The kv entry holding the pull cursor. */
export const CURSOR_KEY = 'cursor'

/** The pull cursor as the service handed it out, as text. */
let syncCursor = '0'

/** @returns {string} */
export const currentCursor = () => syncCursor

/** @param {unknown} cursor the stored value, or undefined when there is none */
export function setCursor (cursor) {
  syncCursor = cursor === undefined || cursor === null ? '0' : String(cursor)
}

const peopleOf = entry => (Array.isArray(entry.people) ? entry.people : [])

const reportIgnored = what => error => {
  console.warn(`Tessik Notes sync: ${what} failed and was skipped.`, error)
}

/**
 * Merges one notebook from the service: its registers under the local pending ones.
 * @param {{ id: string, owner: string, role: 'owner'|'editor'|'viewer', people?: object[], f?: object }} entry
 */
export function mergeServerNotebook (entry) {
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
  putNotebook(record).catch(reportIgnored('Saving a pulled notebook'))
  emitChange({ notebook: record.id })
}

/**
 * Merges one note from the service. A note not held here is made only from a full entry.
 * @param {object} entry a ServerNote
 * @param {boolean} [full] whether `updates` hold the whole document; the entry's flag by default
 * @returns {boolean} false when the note is not held and the entry is not full (nothing changed)
 */
export function mergeServerNote (entry, full = entry.full === true) {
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
    if (!full && holdsAlready(note.state, merged)) {
      // Typically the echo of this device's own push: the content is unchanged, so the document
      // is not rebuilt; only what the service is known to hold moves on.
      note.acked = mergeStateVectors(note.acked, Y.encodeStateVectorFromUpdate(merged))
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

/** Whole notes asked for ahead of the merge that needs them, within one page. */
export const WHOLE_NOTES_AHEAD = 4

/**
 * One whole note as the service holds it.
 * @param {string} id
 * @returns {Promise<object>} a ServerNote; rejects with the request's failure
 */
async function fetchWholeNote (id) {
  const entry = await apiRequest('GET', '/api/notes/' + encodeURIComponent(id))
  listOf(entry, 'updates')
  return entry
}

/**
 * Puts a whole note from the service in place of what this device holds of its document.
 * @param {string} id
 * @param {object} entry
 */
function replaceWithWhole (id, entry) {
  const note = notesById.get(id)
  if (note !== undefined) {
    note.state = emptyDocState
    note.acked = emptyStateVector()
    note.dirty = 0
  }
  // The note asked for is the one merged, whatever id the reply names.
  mergeServerNote({ ...entry, id }, true)
}

/**
 * Loads a whole note from the service in place of what this device holds of its document.
 * @param {string} id
 * @returns {Promise<void>} rejects with the request's failure, changing nothing
 */
export async function refetchNote (id) {
  replaceWithWhole(id, await fetchWholeNote(id))
}

/** The promise itself, with its failure marked as seen: it may be dropped when the run ends early. */
function quietly (promise) {
  promise.catch(() => {})
  return promise
}

/**
 * The whole notes a page needs, fetched a few at a time ahead of the merge, which takes them in
 * page order: waiting for each in turn would leave the service idle while the page is merged.
 * @param {string[]} ids in the order they are taken
 * @returns {(id: string) => Promise<object>}
 */
function wholeNotesAhead (ids) {
  const waiting = [...ids]
  const asked = new Map()
  const askMore = () => {
    while (asked.size < WHOLE_NOTES_AHEAD && waiting.length > 0) {
      const id = /** @type {string} */ (waiting.shift())
      asked.set(id, quietly(fetchWholeNote(id)))
    }
  }
  askMore()
  return id => {
    const reply = asked.get(id) ?? fetchWholeNote(id)
    asked.delete(id)
    askMore()
    return reply
  }
}

/**
 * Stores the cursor in a transaction that also spans the notes: transactions with overlapping
 * scopes run in order, so it commits only after every note write begun before it, including
 * those of delayed saves whose timers fired before the flush (the flush does not wait for them).
 * @param {string} cursor
 */
async function storeCursor (cursor) {
  const tx = storeOrThrow().transaction(['notes', 'kv'], 'readwrite')
  await Promise.all([tx.objectStore('kv').put(cursor, CURSOR_KEY), tx.done])
}

/** Calls the invitations handler; its failure is the handler's own and does not end the run. */
function announceInvites () {
  try {
    Promise.resolve(syncHandlers.invites()).catch(reportIgnored('Loading invitations'))
  } catch (error) {
    reportIgnored('Loading invitations')(error)
  }
}

/** One pull page, asked for from `cursor`. */
const requestPage = cursor => apiRequest('GET', '/api/sync?since=' + encodeURIComponent(cursor))

/**
 * Pulls at most 50 pages. Each page's cursor is stored only after the notes it changed are
 * written, so the stored cursor never runs ahead of the store. The next page is asked for as soon
 * as this one names its cursor, so the service builds it while this one is merged and written;
 * its reply is used only once this page is stored, and dropped when the run fails before.
 */
export async function pullChanges () {
  let nextPage = requestPage(syncCursor)
  for (let page = 0; page < PULL_PAGE_LIMIT; page++) {
    const reply = await nextPage
    const notebooks = listOf(reply, 'notebooks')
    const notes = listOf(reply, 'notes')
    const gone = listOf(reply, 'gone')
    const goneNotebooks = listOf(reply, 'goneNotebooks')
    // A page without a cursor keeps the one it was asked with rather than storing nonsense.
    const cursor = typeof reply.cursor === 'string' || typeof reply.cursor === 'number' ? String(reply.cursor) : syncCursor
    const more = reply.more === true
    if (more && page + 1 < PULL_PAGE_LIMIT) nextPage = quietly(requestPage(cursor))
    for (const entry of notebooks) mergeServerNotebook(entry)
    // Only a note not held here and not sent whole is fetched whole; no merge of this page can
    // change which those are, since every entry names another note.
    const wholeNote = wholeNotesAhead(notes
      .filter(entry => entry != null && entry.full !== true && !notesById.has(entry.id))
      .map(entry => entry.id))
    for (const entry of notes) {
      if (!mergeServerNote(entry)) {
        await wholeNote(entry.id)
          .then(whole => replaceWithWhole(entry.id, whole))
          .catch(reportIgnored('Fetching a whole note'))
      }
    }
    for (const id of gone) {
      if (notesById.has(id)) await deleteNoteLocally(id)
    }
    for (const id of goneNotebooks) {
      notebooksById.delete(id)
      await deleteNotebookRecord(id)
      emitChange({ all: true })
    }
    if (reply.invites) announceInvites()
    syncCursor = cursor
    await flushSaves()
    await storeCursor(syncCursor)
    if (!more) return
  }
}
