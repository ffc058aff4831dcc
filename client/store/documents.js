// Note documents: each note's content is a Yjs document with the roots `title` (text), `body`
// (XML fragment) and `items` (array of checklist maps). The record keeps the whole document as
// one update in `state`; a document is decoded only to open it, to change or merge into it while
// closed, or to refresh its preview.

import * as Y from 'yjs'
import { heldBytes } from './bytes.js'
import { emitChange, runLocalChangeHook } from './changes.js'
import { notesById } from './model.js'
import { computePreview, samePreview } from './preview.js'
import { scheduleSave } from './saves.js'
import { reportIgnored, reportListenerError } from './report.js'
import { advanceStateVector, mergeStateVectors, stateVectorOf } from './statevector.js'

/** How many settling runs are under way; see `withoutEditTime`. */
let settling = 0

/**
 * Runs `settle`, in which an editor brings a note's content into its own form as it opens (a
 * paragraph after a closing list, table or file): what it writes is saved and synced like any
 * change, but it is no edit, so `edited` stays.
 * @template T
 * @param {() => T} settle
 * @returns {T}
 */
export function withoutEditTime (settle) {
  settling++
  try {
    return settle()
  } finally {
    settling--
  }
}

/** The transaction origin of changes that came from the notes service. */
export const remoteOrigin = 'remote'

/** The full update of a new, empty document. */
export const emptyDocState = Y.encodeStateAsUpdate(new Y.Doc())

/** Preview pause after a local update of an open document (typing). */
export const LOCAL_PREVIEW_DELAY = 300
/** Preview pause after a remote update of an open document. */
export const REMOTE_PREVIEW_DELAY = 50

/**
 * @typedef {object} OpenDoc
 * @property {Y.Doc} doc
 * @property {number} users
 * @property {ReturnType<typeof setTimeout> | undefined} previewTimer
 */

/** @type {Map<string, OpenDoc>} open documents by note id */
export const openDocs = new Map()

// A working document lives only inside one call and is never shared, synced or made a subdocument,
// so it needs no unique guid. Yjs would otherwise draw a random UUID for each, and drawing its 31
// random numbers one at a time costs more than loading a small note.
const WORKING_DOC_GUID = 'tessik-notes-working-copy'

/**
 * A document loaded from `state`; the load counts as remote, so it is never taken for an edit.
 * @param {import('./bytes.js').HeldBytes} state
 * @param {boolean} [working] a document used within one call and destroyed by it
 */
export function docFromState (state, working = false) {
  const doc = working ? new Y.Doc({ guid: WORKING_DOC_GUID }) : new Y.Doc()
  Y.applyUpdate(doc, heldBytes(state), remoteOrigin)
  return doc
}

// A note's state is the merge of every update it was given, deleted content and all, so it grows
// with its whole history; re-encoded from its document (which drops what was deleted and keeps the
// structure, and so the same state vector) it is as large as the content now is. Re-encoding
// costs a decode, so it happens where it pays: when the editor closes the note, after much was
// deleted, for a large state not yet re-encoded, and when the note is too large to send.

/** Deleted content (Yjs clock units: characters, items) since each note was last re-encoded. */
const deletedSince = new Map()

/** Deleting this much since the last re-encoding makes the next one worth its decode. */
export const COMPACT_AFTER_DELETED = 4096
/** A state this large is re-encoded once, when first pushed, whatever is known of its history. */
export const COMPACT_CHECK_BYTES = 262_144
/** Below this size a closed note is not worth re-encoding. */
const COMPACT_AT_CLOSE_BYTES = 4096

/** State arrays already as small as their document makes them. */
const compactStates = new WeakSet()
/** Notes re-encoded in this page; a large state is re-encoded once, after that only past deletions. */
const reencodedNotes = new Set()

/**
 * Counts what a transaction deleted towards the note's next re-encoding.
 * @param {string} id
 * @param {Y.Transaction | undefined} transaction
 */
function countDeleted (id, transaction) {
  if (transaction === undefined) return
  let deleted = 0
  for (const ranges of transaction.deleteSet.clients.values()) for (const range of ranges) deleted += range.len
  if (deleted > 0) deletedSince.set(id, (deletedSince.get(id) ?? 0) + deleted)
}

/** Whether two encoded state vectors are the same bytes. */
const sameVector = (a, b) => a.length === b.length && a.every((byte, index) => byte === b[index])

/**
 * `compact`, the encoding of a state's document, when it is smaller and describes the same items
 * (the same state vector), so that what the service was acknowledged to hold, and so what it
 * lacks, stays exactly as it was; else `held` itself. Either is marked as re-encoded.
 * @param {Uint8Array} held the state `compact` was made from
 * @param {Uint8Array} compact
 * @returns {Uint8Array}
 */
function smallerOf (held, compact) {
  if (compact.length >= held.length || !sameVector(stateVectorOf(compact), stateVectorOf(held))) {
    compactStates.add(held)
    return held
  }
  compactStates.add(compact)
  return compact
}

/**
 * Whether the note's state is worth re-encoding before it is sent: much was deleted since it
 * last was, or it is large and has not been re-encoded in this page.
 * @param {import('./records.js').NoteRecord} note
 */
export function worthCompacting (note) {
  if ((deletedSince.get(note.id) ?? 0) >= COMPACT_AFTER_DELETED) return true
  const state = note.state
  return state.length >= COMPACT_CHECK_BYTES && !reencodedNotes.has(note.id) &&
    !(state instanceof Uint8Array && compactStates.has(state))
}

/**
 * Re-encodes the note's state from its document (the open one, else one made for the purpose):
 * Yjs's own encoding of a garbage-collected document, deleted content gone. Saved when smaller.
 * An unreadable state fails here as it would anywhere else.
 * @param {import('./records.js').NoteRecord} note
 * @returns {boolean} whether the state was replaced
 */
export function compactNote (note) {
  const held = heldBytes(note.state)
  reencodedNotes.add(note.id)
  if (compactStates.has(held)) {
    deletedSince.delete(note.id)
    return false
  }
  const open = openDocs.get(note.id)
  const doc = open?.doc ?? docFromState(held, true)
  let compact
  try {
    compact = Y.encodeStateAsUpdate(doc)
  } finally {
    if (open === undefined) doc.destroy()
  }
  deletedSince.delete(note.id)
  const state = smallerOf(held, compact)
  if (state === held) {
    // Kept as bytes, so that it is not checked again in this page.
    if (held.length >= COMPACT_CHECK_BYTES) note.state = held
    return false
  }
  note.state = state
  scheduleSave(note)
  return true
}

/**
 * A stored state re-encoded from its document when that makes it much smaller, else null; for
 * records read back from an earlier version, whose history may be long. Throws when Yjs cannot
 * read it.
 * @param {Uint8Array} state
 * @returns {Uint8Array | null}
 */
export function compactedState (state) {
  const doc = docFromState(state, true)
  let compact
  try {
    compact = Y.encodeStateAsUpdate(doc)
  } finally {
    doc.destroy()
  }
  if (compact.length * 2 > state.length || !sameVector(stateVectorOf(compact), stateVectorOf(state))) return null
  return compact
}

/**
 * The preview of a closed note, made from its stored `state` through a working document.
 * @param {import('./records.js').NoteRecord} note
 * @returns {import('./records.js').NotePreview}
 */
export function previewOfState (note) {
  const doc = docFromState(note.state, true)
  try {
    return computePreview(doc, note)
  } finally {
    doc.destroy()
  }
}

/** Whether `state` is the update of an empty document, which merging into changes nothing. */
const isEmptyState = state =>
  state === emptyDocState || (state.length === 2 && state[0] === 0 && state[1] === 0)

/** Whether `vector` is the empty state vector, one byte 0. */
const isEmptyVector = vector => vector.length === 1 && vector[0] === 0

/**
 * Opens the note's document for an editor, or shares the one already open. The caller gives
 * each use back with `releaseDoc`; while open, the document is the live copy of the content.
 * @param {import('./records.js').NoteRecord} note
 * @returns {Y.Doc}
 */
export function openDoc (note) {
  const id = note.id
  const open = openDocs.get(id)
  if (open !== undefined) {
    open.users++
    return open.doc
  }
  const doc = docFromState(note.state)
  /** @type {OpenDoc} */
  const entry = { doc, users: 1, previewTimer: undefined }
  watchUpdates(id, entry)
  openDocs.set(id, entry)
  return doc
}

/**
 * Records the local updates of an open document and rebuilds its preview after each pause.
 * Updates of a document that was replaced meanwhile are not the note's any more.
 * @param {string} id
 * @param {OpenDoc} entry
 */
function watchUpdates (id, entry) {
  const doc = entry.doc
  doc.on('update', (update, origin, _doc, transaction) => {
    const record = notesById.get(id)
    if (record === undefined || entry.doc !== doc) return
    if (origin !== remoteOrigin) {
      countDeleted(id, transaction)
      record.state = Y.mergeUpdates([heldBytes(record.state), update])
      record.dirty++
      if (settling === 0) record.edited = Date.now()
      scheduleSave(record)
      runLocalChangeHook()
    }
    clearTimeout(entry.previewTimer)
    entry.previewTimer = setTimeout(() => {
      entry.previewTimer = undefined
      const current = notesById.get(id)
      if (current === undefined || entry.doc !== doc) return
      current.preview = computePreview(doc, current)
      scheduleSave(current)
      emitChange({ note: id })
    }, origin === remoteOrigin ? REMOTE_PREVIEW_DELAY : LOCAL_PREVIEW_DELAY)
  })
}

/** @type {Set<(id: string, doc: Y.Doc) => void>} told when an open document is replaced */
const replacedListeners = new Set()

/**
 * Adds a listener told, with the note id and the new document, when the open document of a
 * note is replaced; whoever shows the old one moves to the new one there and then.
 * @param {(id: string, doc: Y.Doc) => void} listener
 * @returns {() => void} removes the listener
 */
export function onDocReplaced (listener) {
  replacedListeners.add(listener)
  return () => {
    replacedListeners.delete(listener)
  }
}

/**
 * Puts a new open document, loaded from the note's `state`, in place of the one open now, for
 * when `state` was replaced by the service's copy: what the old document holds beyond it exists
 * nowhere else, and edits built on it would never reach the service. Listeners move to the new
 * document before the old one is destroyed. Does nothing for a note that is not open.
 * @param {import('./records.js').NoteRecord} note
 */
export function reloadOpenDoc (note) {
  const entry = openDocs.get(note.id)
  if (entry === undefined) return
  const old = entry.doc
  clearTimeout(entry.previewTimer)
  entry.previewTimer = undefined
  entry.doc = docFromState(note.state)
  watchUpdates(note.id, entry)
  note.preview = computePreview(entry.doc, note)
  scheduleSave(note)
  emitChange({ note: note.id })
  for (const listener of [...replacedListeners]) {
    try {
      listener(note.id, entry.doc)
    } catch (error) {
      reportListenerError(error)
    }
  }
  old.destroy()
}

/**
 * Gives one use of the note's open document back; the last one refreshes the preview and
 * destroys the document. A note left as it was is not saved or announced: with a large store
 * every notice redraws views over all of it.
 * @param {string} id
 */
export function releaseDoc (id) {
  const entry = openDocs.get(id)
  if (entry === undefined) return
  entry.users--
  if (entry.users > 0) return
  // The preview is rebuilt here from the final content, so a pending rebuild has nothing to add,
  // but what it would have announced (a new edit time, say) is announced here.
  const pending = entry.previewTimer !== undefined
  clearTimeout(entry.previewTimer)
  const note = notesById.get(id)
  if (note !== undefined) {
    const preview = computePreview(entry.doc, note)
    if (pending || !samePreview(preview, note.preview)) {
      note.preview = preview
      scheduleSave(note)
      emitChange({ note: id })
    }
    // Closed, the note is what it now is: what was typed and deleted while open leaves its state.
    if (note.state.length >= COMPACT_AT_CLOSE_BYTES) {
      try {
        compactNote(note)
      } catch (error) {
        reportIgnored('Re-encoding a closed note')(error)
      }
    }
  }
  entry.doc.destroy()
  openDocs.delete(id)
}

/**
 * Runs `change` on the note's document as one local transaction, open or not. On a closed note
 * nothing is recorded when `change` changes nothing or throws; the exception reaches the caller.
 * @param {import('./records.js').NoteRecord} note
 * @param {(doc: Y.Doc) => void} change
 */
export function transactNote (note, change) {
  const open = openDocs.get(note.id)
  if (open !== undefined) {
    // The open document's update handler records the change.
    open.doc.transact(() => change(open.doc))
    return
  }
  const doc = docFromState(note.state, true)
  try {
    const before = Y.encodeStateVector(doc)
    let changed = false
    doc.on('update', (_update, _origin, _doc, transaction) => {
      changed = true
      countDeleted(note.id, transaction)
    })
    doc.transact(() => change(doc))
    if (!changed) return
    note.state = Y.mergeUpdates([heldBytes(note.state), Y.encodeStateAsUpdate(doc, before)])
    note.dirty++
    note.edited = Date.now()
    note.preview = computePreview(doc, note)
    scheduleSave(note)
    emitChange({ note: note.id })
    runLocalChangeHook()
  } finally {
    doc.destroy()
  }
}

/** What the service is known to hold once it has sent `updates` (merged into `merged`). */
const ackedAfter = (acked, merged, updates) =>
  advanceStateVector(mergeStateVectors(acked, Y.encodeStateVectorFromUpdate(merged)), updates)

/**
 * Whether the document took in every item and deletion it was given: nothing waits for a
 * missing earlier item, so its state vector is exactly what its updates hold.
 * @param {Y.Doc} doc
 */
const tookEverything = doc => doc.store.pendingStructs === null && doc.store.pendingDs === null

/**
 * Applies an update to a document as the service's and tells whether it added or deleted
 * anything there, and how much of what it held it deleted; an echo of what the document holds
 * already changes nothing.
 * @param {Y.Doc} doc
 * @param {Uint8Array} update
 */
function applyAndCompare (doc, update) {
  let changed = false
  let deleted = 0
  // Items that arrive already deleted (an update that only deletes what it made) change nothing
  // anyone sees: only a deletion of what was held before, or a new item still there, counts.
  const seen = transaction => {
    for (const [client, ranges] of transaction.deleteSet.clients) {
      const held = transaction.beforeState.get(client) ?? 0
      for (const range of ranges) {
        if (range.clock >= held) continue
        changed = true
        deleted += Math.min(range.clock + range.len, held) - range.clock
      }
    }
    for (const [client, clock] of transaction.afterState) {
      const before = transaction.beforeState.get(client) ?? 0
      if (before === clock) continue
      const structs = doc.store.clients.get(client) ?? []
      for (let index = structs.length - 1; index >= 0 && structs[index].id.clock + structs[index].length > before; index--) {
        if (!structs[index].deleted) changed = true
      }
    }
  }
  doc.on('afterTransaction', seen)
  try {
    Y.applyUpdate(doc, update, remoteOrigin)
  } finally {
    doc.off('afterTransaction', seen)
  }
  return { changed, deleted }
}

/**
 * Merges updates from the notes service into the note: into its open document, if any, and
 * into `state` and `acked`. `full` says the updates are the whole document as the service holds
 * it. `edited` moves only when they change the content here: the service sending back what this
 * device pushed is no edit. The caller saves and announces the note; this runs no local change
 * hook. When Yjs rejects the updates, the exception reaches the caller and the record is left as
 * it was.
 * @param {import('./records.js').NoteRecord} note
 * @param {Uint8Array[]} updates
 * @param {boolean} full
 */
export function applyRemoteUpdates (note, updates, full) {
  if (updates.length === 0) return
  const merged = Y.mergeUpdates(updates)
  const open = openDocs.get(note.id)
  const openOutcome = open === undefined ? undefined : applyAndCompare(open.doc, merged)
  // A note pulled for the first time (or refetched) holds the empty document: the merge would
  // only decode and re-encode the service's update to the same content.
  const held = heldBytes(note.state)
  const heldAcked = heldBytes(note.acked)
  const empty = isEmptyState(held)
  const fresh = empty && isEmptyVector(heldAcked)
  let state = empty
    ? merged
    : full && note.dirty === 0
      ? Y.mergeUpdates([merged, held])
      : Y.mergeUpdates([held, merged])
  let acked
  let preview = note.preview
  let changed = openOutcome?.changed === true
  /** @type {Uint8Array | undefined} the document as it now is, when the merge deleted much */
  let compact
  if (open === undefined) {
    // The working document starts from what the note held, so the same pass tells whether the
    // updates brought anything new.
    const doc = docFromState(empty ? merged : held, true)
    try {
      const outcome = empty ? { changed: doc.store.clients.size > 0, deleted: 0 } : applyAndCompare(doc, merged)
      changed = outcome.changed
      preview = computePreview(doc, note)
      // A fresh note's document holds exactly what the service sent; when nothing in it waits
      // for a missing item, its state vector is what reading the updates twice more would give.
      acked = fresh && tookEverything(doc) ? Y.encodeStateVector(doc) : ackedAfter(heldAcked, merged, updates)
      // Decoded already, the document costs only its encoding.
      const large = state.length >= COMPACT_CHECK_BYTES && !reencodedNotes.has(note.id)
      if (outcome.deleted >= COMPACT_AFTER_DELETED || large) compact = Y.encodeStateAsUpdate(doc)
    } finally {
      doc.destroy()
    }
  } else {
    acked = ackedAfter(heldAcked, merged, updates)
    if (/** @type {{ deleted: number }} */ (openOutcome).deleted >= COMPACT_AFTER_DELETED) compact = Y.encodeStateAsUpdate(open.doc)
  }
  if (compact !== undefined) {
    deletedSince.delete(note.id)
    reencodedNotes.add(note.id)
    state = smallerOf(state, compact)
  }
  note.state = state
  note.acked = acked
  note.preview = preview
  if (changed) note.edited = Date.now()
}
