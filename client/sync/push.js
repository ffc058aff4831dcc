// Push: every local change the service has not acknowledged goes up in batches. What was sent is
// kept as a snapshot, so edits made while a request is in flight stay pending for the next push.

import * as Y from 'yjs'
import {
  deleteNoteLocally, emitChange, fieldValue, mergeStateVectors, noteTitle, notebooksById, notesById,
  newRegister, putNotebook, scheduleSave, setSharedField, stateVectorOf
} from '../store/index.js'
import { apiRequest, toBase64 } from './api.js'
import { rememberDeletion, sendDeletions } from './deletions.js'
import { tellUser } from './handlers.js'
import { fetchWholeNote, reportIgnored, replaceWithWhole } from './merge.js'
import { listOf } from './replies.js'

/** Most notes in one push request. */
export const PUSH_BATCH_NOTES = 100
/** A batch takes no further note once the stored states of its notes reach this many bytes. */
export const PUSH_BATCH_BYTES = 4000000

/** Refusals the last push met that asking again will not change, as the sync status shows them. */
let lasting = []

/** @typedef {import('../store/registers.js').RegisterMap} RegisterMap */
/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */
/** @typedef {import('../store/records.js').NotebookRecord} NotebookRecord */

const hasEntries = map => map != null && Object.keys(map).length > 0

/**
 * The pending entries still to send after a push of `sent`: each entry whose field was not sent,
 * or was written again (a later time) while the request was in flight.
 * @param {RegisterMap} current
 * @param {RegisterMap} sent
 * @returns {RegisterMap}
 */
export function prunePending (current, sent) {
  /** @type {RegisterMap} */
  const kept = {}
  for (const name of Object.keys(current ?? {})) {
    const stillPending = !Object.hasOwn(sent, name) || current[name].t > sent[name].t
    if (stillPending) {
      Object.defineProperty(kept, name, { value: current[name], enumerable: true, writable: true, configurable: true })
    }
  }
  return kept
}

/**
 * Cuts the notes into batches, in order: a batch takes notes while it holds fewer than 100 and
 * its notes' stored states sum to fewer than 4,000,000 bytes, so every batch holds at least one
 * note and a note that carries the sum over the limit ends its batch.
 * @template {{ state: Uint8Array }} T
 * @param {T[]} notes
 * @returns {T[][]}
 */
export function pushBatches (notes) {
  const batches = []
  let next = 0
  while (next < notes.length) {
    const batch = []
    let bytes = 0
    while (next < notes.length && batch.length < PUSH_BATCH_NOTES && bytes < PUSH_BATCH_BYTES) {
      bytes += notes[next].state.byteLength
      batch.push(notes[next])
      next++
    }
    batches.push(batch)
  }
  return batches
}

/** Notebooks the service lacks or has not acknowledged every change of, in map order. */
export const notebooksToSend = () =>
  [...notebooksById.values()].filter(notebook => !notebook.known || hasEntries(notebook.pf))

/** Notes the service lacks or has not acknowledged every change of, in map order. */
export const notesToSend = () =>
  [...notesById.values()].filter(note =>
    !note.known || note.dirty !== 0 || hasEntries(note.pf) || hasEntries(note.pu))

/**
 * The registers to send: the pending ones alone once the service knows the record, else every
 * register with the pending ones laid over.
 * @param {boolean} known
 * @param {RegisterMap} registers
 * @param {RegisterMap} pending
 */
const registersToSend = (known, registers, pending) => (known ? { ...pending } : { ...registers, ...pending })

/**
 * Snapshot of a note as it goes into a batch, with its entry of the push body.
 * @param {NoteRecord} note
 */
function noteSnapshot (note) {
  const snapshot = {
    id: note.id, known: note.known, dirty: note.dirty, state: note.state, pf: { ...note.pf }, pu: { ...note.pu }
  }
  const updates = note.dirty !== 0 || !note.known ? [toBase64(Y.diffUpdate(snapshot.state, note.acked))] : []
  const entry = {
    id: note.id,
    f: registersToSend(note.known, note.f, snapshot.pf),
    u: registersToSend(note.known, note.u, snapshot.pu),
    updates
  }
  return { snapshot, entry }
}

/**
 * The snapshots and body of one push request.
 * @param {NoteRecord[]} notes the batch
 * @param {NotebookRecord[]} notebooks every notebook to send with it
 */
function prepareBatch (notes, notebooks) {
  const sentNotebooks = notebooks.map(record => ({ record, pf: { ...record.pf } }))
  const sentNotes = notes.map(noteSnapshot)
  const body = {
    notebooks: sentNotebooks.map(({ record, pf }) => ({ id: record.id, f: registersToSend(record.known, record.f, pf) })),
    notes: sentNotes.map(({ entry }) => entry)
  }
  // Read now, while the request before this one is on its way, rather than after the reply.
  for (const { snapshot } of sentNotes) stateVectorOf(snapshot.state)
  return { sentNotebooks, snapshots: sentNotes.map(({ snapshot }) => snapshot), body }
}

/**
 * Pushes every pending notebook and note; resolves when every batch is acknowledged or refused.
 * A failed request rejects and ends the run; batches acknowledged before it stay acknowledged.
 * Each batch is made while the one before is on its way: no reply can change a later batch's
 * notes, and an edit made meanwhile stays pending for the next push, as one made during the
 * request would.
 */
export async function pushChanges () {
  lasting = []
  const notebooks = notebooksToSend()
  const notes = notesToSend()
  if (notebooks.length === 0 && notes.length === 0) return
  const batches = notes.length > 0 ? pushBatches(notes) : [[]]
  /** @type {{ batch?: ReturnType<typeof prepareBatch>, error?: unknown }} */
  let next = { batch: prepareBatch(batches[0], notebooks) }
  for (let index = 0; index < batches.length; index++) {
    // A batch that could not be made fails the run only after the reply before it is taken in.
    if (next.error !== undefined) throw next.error
    const { sentNotebooks, snapshots, body } = stillHeld(/** @type {ReturnType<typeof prepareBatch>} */ (next.batch))
    const request = body.notes.length > 0 || body.notebooks.length > 0 ? apiRequest('POST', '/api/sync', body) : undefined
    if (index + 1 < batches.length) {
      try {
        next = { batch: prepareBatch(batches[index + 1], []) }
      } catch (error) {
        next = { error }
      }
    }
    if (request === undefined) continue
    const reply = await request
    const errors = listOf(reply, 'errors')
    const accepted = new Set(Array.isArray(reply.ok) ? reply.ok : [])
    await acknowledgeNotebooks(sentNotebooks, accepted)
    await acknowledgeNotes(snapshots, accepted)
    await handleRefusals(errors)
    await pushDocumentsAlone(snapshots, errors)
  }
}

/**
 * A batch without the notes removed from this device since it was made: a note deleted here
 * must not reach the service now.
 * @param {ReturnType<typeof prepareBatch>} batch
 */
function stillHeld (batch) {
  const held = batch.snapshots.map(snapshot => notesById.has(snapshot.id))
  if (held.every(Boolean)) return batch
  return {
    ...batch,
    snapshots: batch.snapshots.filter((_, index) => held[index]),
    body: { ...batch.body, notes: batch.body.notes.filter((_, index) => held[index]) }
  }
}

/**
 * @param {{ record: NotebookRecord, pf: RegisterMap }[]} sent
 * @param {Set<string>} accepted
 */
async function acknowledgeNotebooks (sent, accepted) {
  for (const { record, pf } of sent) {
    // A notebook removed meanwhile is not written back.
    if (!accepted.has(record.id) || notebooksById.get(record.id) !== record) continue
    record.known = true
    record.pf = prunePending(record.pf, pf)
    await putNotebook(record)
  }
}

/**
 * @param {{ id: string, known: boolean, dirty: number, state: Uint8Array, pf: RegisterMap, pu: RegisterMap }[]} snapshots
 * @param {Set<string>} accepted
 */
async function acknowledgeNotes (snapshots, accepted) {
  let removed = false
  for (const snapshot of snapshots) {
    if (!accepted.has(snapshot.id)) continue
    const note = notesById.get(snapshot.id)
    if (note === undefined) {
      // Removed here while its first push was on its way: the service has just made it, and
      // would hand it back at the next pull.
      if (!snapshot.known) {
        await rememberDeletion(snapshot.id)
        removed = true
      }
      continue
    }
    note.known = true
    note.acked = mergeStateVectors(note.acked, stateVectorOf(snapshot.state))
    // Updates made during the request raised `dirty`; they go next time.
    if (note.dirty === snapshot.dirty) note.dirty = 0
    note.pf = prunePending(note.pf, snapshot.pf)
    note.pu = prunePending(note.pu, snapshot.pu)
    scheduleSave(note)
  }
  if (removed) await sendDeletions()
}

/**
 * What the status says about a refusal met by the last push that leaves a note or notebook
 * pending, naming it; an empty text when there was none.
 * @returns {string}
 */
export const lastingRefusal = () => lasting[0] ?? ''

/** The service's sentence of a refusal, or the fallback an `ApiError` would carry. */
const sentenceOf = refusal =>
  typeof refusal.error === 'string' && refusal.error !== '' ? refusal.error : `The server said ${refusal.status}.`

const notebookName = id => {
  const name = id == null ? undefined : fieldValue(notebooksById.get(id)?.f ?? {}, 'name')
  return typeof name === 'string' && name !== '' ? `"${name}"` : 'that notebook'
}

/**
 * Per-item refusals. 403 and 404 drop a known note's unsent changes for the service's copy and
 * a notebook's pending registers for the service's; a note the service never had is removed here
 * only when the service says it was deleted (404): what the user wrote is never deleted for a
 * refusal. Any other status leaves the item pending and is shown as the sync status.
 * @param {{ id: string, status: number, error: string }[]} errors
 */
async function handleRefusals (errors) {
  for (const refusal of errors) {
    if (refusal == null) continue
    const note = notesById.get(refusal.id)
    const notebook = note === undefined ? notebooksById.get(refusal.id) : undefined
    const forGood = refusal.status === 403 || refusal.status === 404
    if (note !== undefined && forGood) await refusedNote(note, refusal)
    else if (notebook !== undefined && forGood) await refusedNotebook(notebook, refusal)
    else if (note !== undefined) lasting.push(`"${noteTitle(note)}" can't be synced. ${sentenceOf(refusal)}`)
    else if (notebook !== undefined) lasting.push(`The notebook ${notebookName(notebook.id)} can't be synced. ${sentenceOf(refusal)}`)
  }
}

/**
 * @param {NoteRecord} note
 * @param {{ id: string, status: number, error: string }} refusal
 */
async function refusedNote (note, refusal) {
  if (!note.known) {
    if (refusal.status === 404) {
      await deleteNoteLocally(note.id)
      return
    }
    const notebook = fieldValue(note.f, 'notebook', null)
    if (notebook === null) {
      lasting.push(`"${noteTitle(note)}" can't be synced. ${sentenceOf(refusal)}`)
      return
    }
    // Filed where this user may no longer add notes: it goes under no notebook, and up again.
    setSharedField(note, 'notebook', null)
    tellUser(`You can't add notes to ${notebookName(notebook)} any more, so "${noteTitle(note)}" was moved out of it.`)
    return
  }
  const dropped = { pf: note.pf, pu: note.pu }
  let whole
  try {
    whole = await fetchWholeNote(note.id)
  } catch (error) {
    // Nothing dropped: the next push meets the refusal again and fetches again.
    reportIgnored('Reloading a refused note')(error)
    return
  }
  if (notesById.get(note.id) !== note) return
  // Registers written while the note was fetched stay pending.
  note.pf = prunePending(note.pf, dropped.pf)
  note.pu = prunePending(note.pu, dropped.pu)
  replaceWithWhole(note.id, whole)
  const title = noteTitle(note)
  tellUser(note.role === 'viewer'
    ? `You can only view "${title}" now, so your latest changes to it weren't saved.`
    : `"${title}" was put back as it is on the service. ${sentenceOf(refusal)}`)
}

/**
 * A notebook change the service refused: the pending registers go, and the refused values lose
 * to whatever the service sends of the notebook next (there is no notebook to fetch on its own).
 * @param {NotebookRecord} notebook
 * @param {{ id: string, status: number, error: string }} refusal
 */
async function refusedNotebook (notebook, refusal) {
  const refused = notebook.pf
  if (Object.keys(refused).length === 0 && notebook.known) return
  const f = { ...notebook.f }
  for (const name of Object.keys(refused)) {
    if (Object.hasOwn(f, name) && f[name] === refused[name]) f[name] = newRegister(f[name].v, 0)
  }
  notebook.f = f
  notebook.pf = {}
  notebook.known = true
  await putNotebook(notebook)
  emitChange({ notebook: notebook.id })
  tellUser(`Your changes to the notebook ${notebookName(notebook.id)} weren't saved. ${sentenceOf(refusal)}`)
}

/**
 * A known note refused for a reason of its own (not 403 or 404) that carried document updates
 * goes once more with its updates alone: a register the service will not take must not hold
 * the text back. Its registers stay pending, and the refusal stays shown.
 * @param {{ id: string, known: boolean, dirty: number, state: Uint8Array, pf: RegisterMap, pu: RegisterMap }[]} snapshots
 * @param {unknown[]} errors
 */
async function pushDocumentsAlone (snapshots, errors) {
  const refused = new Set(/** @type {any[]} */ (errors)
    .filter(refusal => refusal != null && refusal.status !== 403 && refusal.status !== 404)
    .map(refusal => refusal.id))
  const again = snapshots
    .filter(snapshot => refused.has(snapshot.id) && snapshot.dirty !== 0 && notesById.get(snapshot.id)?.known === true &&
      (hasEntries(snapshot.pf) || hasEntries(snapshot.pu)))
    .map(snapshot => ({ ...snapshot, pf: {}, pu: {} }))
  if (again.length === 0) return
  const body = {
    notebooks: [],
    notes: again.map(snapshot => ({
      id: snapshot.id,
      f: {},
      u: {},
      updates: [toBase64(Y.diffUpdate(snapshot.state, /** @type {NoteRecord} */ (notesById.get(snapshot.id)).acked))]
    }))
  }
  const reply = await apiRequest('POST', '/api/sync', body)
  listOf(reply, 'errors')
  await acknowledgeNotes(again, new Set(Array.isArray(reply.ok) ? reply.ok : []))
}
