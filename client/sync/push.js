// Push: every local change the service has not acknowledged goes up in batches. What was sent is
// kept as a snapshot, so edits made while a request is in flight stay pending for the next push.

import * as Y from 'yjs'
import {
  deleteNoteLocally, mergeStateVectors, notebooksById, notesById, putNotebook, scheduleSave,
  stateVectorOf
} from '../store/index.js'
import { apiRequest, toBase64 } from './api.js'
import { refetchNote } from './merge.js'
import { noteProblem } from './problems.js'
import { listOf } from './replies.js'

/** Most notes in one push request. */
export const PUSH_BATCH_NOTES = 100
/** A batch takes no further note once the stored states of its notes reach this many bytes. */
export const PUSH_BATCH_BYTES = 4000000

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
  const snapshot = { id: note.id, dirty: note.dirty, state: note.state, pf: { ...note.pf }, pu: { ...note.pu } }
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
  const notebooks = notebooksToSend()
  const notes = notesToSend()
  if (notebooks.length === 0 && notes.length === 0) return
  const batches = notes.length > 0 ? pushBatches(notes) : [[]]
  /** @type {{ batch?: ReturnType<typeof prepareBatch>, error?: unknown }} */
  let next = { batch: prepareBatch(batches[0], notebooks) }
  for (let index = 0; index < batches.length; index++) {
    // A batch that could not be made fails the run only after the reply before it is taken in.
    if (next.error !== undefined) throw next.error
    const { sentNotebooks, snapshots, body } = /** @type {ReturnType<typeof prepareBatch>} */ (next.batch)
    const request = apiRequest('POST', '/api/sync', body)
    if (index + 1 < batches.length) {
      try {
        next = { batch: prepareBatch(batches[index + 1], []) }
      } catch (error) {
        next = { error }
      }
    }
    const reply = await request
    const errors = listOf(reply, 'errors')
    const accepted = new Set(Array.isArray(reply.ok) ? reply.ok : [])
    await acknowledgeNotebooks(sentNotebooks, accepted)
    acknowledgeNotes(snapshots, accepted)
    await handleRefusals(errors)
    await pushDocumentsAlone(snapshots, errors)
  }
}

/**
 * Whether a refusal is the note's own and stays until the note changes: a 4xx status other than
 * a conflict, a time-out or a rate limit, which a later run may well get past.
 * @param {number} status
 */
const refusalLasts = status => status >= 400 && status <= 499 && status !== 408 && status !== 409 && status !== 429

/**
 * Notes refused lastingly for a reason of their own (not 403 or 404) are reported at the run's
 * end, and a known one that carried document updates goes once more with its updates alone: a register
 * the service will not take must not hold the text back. Its registers stay pending.
 * @param {{ id: string, dirty: number, state: Uint8Array, pf: RegisterMap, pu: RegisterMap }[]} snapshots
 * @param {unknown[]} errors
 */
async function pushDocumentsAlone (snapshots, errors) {
  const refused = new Set()
  for (const refusal of /** @type {any[]} */ (errors)) {
    if (refusal == null || typeof refusal.id !== 'string' || !notesById.has(refusal.id)) continue
    if (refusal.status === 403 || refusal.status === 404 || !refusalLasts(refusal.status)) continue
    const reason = typeof refusal.error === 'string' && refusal.error !== '' ? refusal.error : 'the service refused it.'
    noteProblem(refusal.id, `A note couldn't be synced: ${reason}`)
    refused.add(refusal.id)
  }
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
  acknowledgeNotes(again, new Set(Array.isArray(reply.ok) ? reply.ok : []))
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
 * @param {{ id: string, dirty: number, state: Uint8Array, pf: RegisterMap, pu: RegisterMap }[]} snapshots
 * @param {Set<string>} accepted
 */
function acknowledgeNotes (snapshots, accepted) {
  for (const snapshot of snapshots) {
    const note = notesById.get(snapshot.id)
    if (note === undefined || !accepted.has(snapshot.id)) continue
    note.known = true
    note.acked = mergeStateVectors(note.acked, stateVectorOf(snapshot.state))
    // Updates made during the request raised `dirty`; they go next time.
    if (note.dirty === snapshot.dirty) note.dirty = 0
    note.pf = prunePending(note.pf, snapshot.pf)
    note.pu = prunePending(note.pu, snapshot.pu)
    scheduleSave(note)
  }
}

/**
 * Per-note refusals: 403 and 404 drop the note's unsent changes and reload it (the service knew
 * it) or remove it here (it never did); any other status leaves it pending for the next push.
 * @param {{ id: string, status: number, error: string }[]} errors
 */
async function handleRefusals (errors) {
  for (const refusal of errors) {
    const note = refusal != null ? notesById.get(refusal.id) : undefined
    if (note === undefined) continue
    if (refusal.status !== 403 && refusal.status !== 404) continue
    note.dirty = 0
    note.pf = {}
    note.pu = {}
    scheduleSave(note)
    if (note.known) {
      await refetchNote(note.id).catch(error => {
        console.warn('Tessik Notes: reloading a refused note failed; it keeps what it held.', error)
      })
    } else {
      await deleteNoteLocally(note.id)
    }
  }
}
