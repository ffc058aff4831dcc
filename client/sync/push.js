// Push: every local change the service has not acknowledged goes up in batches. What was sent is
// kept as a snapshot, so edits made while a request is in flight stay pending for the next push.
// What the service refuses is dealt with in refusals.js.

import * as Y from 'yjs'
import {
  MAX_SYNC_BODY, compactNote, hasEntries, heldBytes, mergeStateVectors, noteTitle, notebooksById, notesById,
  putNotebook, repairAcked, scheduleSave, stateReadable, stateVectorOf, worthCompacting
} from '../store/index.js'
import { ApiError, apiRequest, toBase64 } from './api.js'
import { rememberDeletion, sendDeletions } from './deletions.js'
import { quoted } from './names.js'
import { noteProblem, setAsideUnreadable } from './problems.js'
import { handleRefusals, heldBackAsTooLarge, prunePending, refuseAsTooLarge, refusedForNow } from './refusals.js'
import { listOf } from './replies.js'

export { prunePending } from './refusals.js'

/** Most notes in one push request. */
export const PUSH_BATCH_NOTES = 100
/** A push request takes no further note once its body would pass this many bytes. */
export const PUSH_BATCH_BYTES = 4000000

/** @typedef {import('../store/registers.js').RegisterMap} RegisterMap */
/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */
/** @typedef {import('../store/records.js').NotebookRecord} NotebookRecord */
/** @typedef {import('./refusals.js').Snapshot} Snapshot */
/** @typedef {import('./refusals.js').Refusal} Refusal */

/**
 * Whether a batch of `count` entries whose body holds `bytes` so far takes one more of `size`
 * bytes: the first always, then while it holds fewer than 100 and stays within the byte bound.
 * @param {number} count
 * @param {number} bytes
 * @param {number} size
 */
const takesMore = (count, bytes, size) =>
  count === 0 || (count < PUSH_BATCH_NOTES && bytes + size <= PUSH_BATCH_BYTES)

/**
 * Cuts entries into batches, in order, by what each adds to the request body (`bytes`): a batch
 * takes entries while it holds fewer than 100 and its body stays within 4,000,000 bytes, so an
 * entry larger than that goes alone.
 * @template {{ bytes: number }} T
 * @param {T[]} entries
 * @param {number} [startBytes] what the first batch carries besides its notes
 * @returns {T[][]}
 */
export function pushBatches (entries, startBytes = 0) {
  const batches = []
  let batch = []
  let bytes = startBytes
  for (const entry of entries) {
    if (!takesMore(batch.length, bytes, entry.bytes)) {
      batches.push(batch)
      batch = []
      bytes = 0
    }
    batch.push(entry)
    bytes += entry.bytes
  }
  if (batch.length > 0) batches.push(batch)
  return batches
}

const encoder = new TextEncoder()

/**
 * The bytes an entry adds to a push body: its JSON, with the comma before it. Updates are Base64
 * and so count one byte a character without being copied again.
 * @param {{ updates: string[] }} entry
 */
const entryBytes = entry =>
  encoder.encode(JSON.stringify({ ...entry, updates: [] })).length + 1 +
  entry.updates.reduce((sum, text) => sum + text.length + 3, 0)

/**
 * The bytes of a push body, counted as `entryBytes` counts its notes: what the service measures
 * against its limit, give or take a few bytes of commas.
 * @param {{ notebooks: object[], notes: { updates: string[] }[] }} body
 */
const bodyBytes = body =>
  encoder.encode(JSON.stringify({ notebooks: body.notebooks, notes: [] })).length +
  body.notes.reduce((sum, entry) => sum + entryBytes(entry), 0)

/**
 * The bytes of a request carrying the note alone, as it would go now.
 * @param {NoteRecord} note
 */
const aloneBytes = note => bodyBytes({ notebooks: [], notes: [noteSnapshot(note).entry] })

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

/** Each note's stored document text found readable before it was first sent. */
const readStored = new WeakMap()

/**
 * Snapshot of a note as it goes into a batch, with its entry of the push body.
 * @param {NoteRecord} note
 */
function noteSnapshot (note) {
  const sendsDocument = note.dirty !== 0 || !note.known
  // A document read back from the store and not changed since is read once before it goes up:
  // one the service would refuse, or take, as bytes nobody can read must not leave the device.
  if (sendsDocument && typeof note.state === 'string' && readStored.get(note) !== note.state) {
    if (!stateReadable(note)) throw new Error("The note's stored document can't be read.")
    readStored.set(note, note.state)
  }
  // What goes up is the document as it now is: a state that holds much deleted content is
  // re-encoded first, with the same state vector, so the diff against `acked` stays exact.
  if (sendsDocument && worthCompacting(note)) compactNote(note)
  const snapshot = {
    id: note.id, known: note.known, dirty: note.dirty, state: heldBytes(note.state), pf: { ...note.pf }, pu: { ...note.pu }
  }
  const updates = sendsDocument ? [toBase64(Y.diffUpdate(snapshot.state, heldBytes(note.acked)))] : []
  const entry = {
    id: note.id,
    f: registersToSend(note.known, note.f, snapshot.pf),
    u: registersToSend(note.known, note.u, snapshot.pu),
    updates
  }
  return { snapshot, entry }
}

/**
 * The snapshot of a note, or undefined when it cannot be made: that note fails alone and the rest
 * of the push goes on. An acknowledged vector that cannot be read is replaced by the empty one (the
 * service takes the whole document again without harm); a document that cannot be read is set
 * aside, and the note goes on from what could be kept.
 * @param {NoteRecord} note
 * @returns {ReturnType<typeof noteSnapshot> | undefined}
 */
function snapshotAlone (note) {
  try {
    return noteSnapshot(note)
  } catch (error) {
    console.warn('Tessik Notes sync: a note could not be prepared for sending.', error)
  }
  try {
    if (!stateReadable(note)) {
      unreadable.push(note)
      return undefined
    }
    if (repairAcked(note)) {
      scheduleSave(note)
      return noteSnapshot(note)
    }
  } catch (error) {
    console.warn('Tessik Notes sync: a note could not be prepared for sending.', error)
  }
  noteProblem(note.id, `${quoted(noteTitle(note))} can't be synced: this device can't read what it holds of it.`)
  return undefined
}

/** Notes of this push whose documents could not be read, to be set aside once the batch is made. */
const unreadable = []

/**
 * @typedef {object} Batch the snapshots and body of one push request
 * @property {{ record: NotebookRecord, pf: RegisterMap }[]} sentNotebooks
 * @property {Snapshot[]} snapshots
 * @property {{ notebooks: object[], notes: object[] }} body
 */

/**
 * The notes of one push still to be put into batches; a note snapshotted but not taken by the
 * batch it was made for waits in `carried` for the next one.
 * @typedef {{ notes: NoteRecord[], index: number, carried?: ReturnType<typeof noteSnapshot> }} Queue
 */

/** @param {Queue} queue */
const queueEmpty = queue => queue.carried === undefined && queue.index >= queue.notes.length

/**
 * The next push request of `queue`: notes are snapshotted one at a time while the body stays
 * within its bound, so what bounds it is what it sends.
 * @param {Queue} queue
 * @param {NotebookRecord[]} notebooks every notebook to send with it
 * @returns {Batch}
 */
function prepareBatch (queue, notebooks) {
  const sentNotebooks = notebooks.map(record => ({ record, pf: { ...record.pf } }))
  const notebookEntries = sentNotebooks.map(({ record, pf }) => ({ id: record.id, f: registersToSend(record.known, record.f, pf) }))
  let bytes = encoder.encode(JSON.stringify({ notebooks: notebookEntries, notes: [] })).length
  const sentNotes = []
  while (!queueEmpty(queue)) {
    const made = queue.carried ?? snapshotAlone(queue.notes[queue.index++])
    queue.carried = undefined
    if (made === undefined) continue
    const size = entryBytes(made.entry)
    if (!takesMore(sentNotes.length, bytes, size)) {
      queue.carried = made
      break
    }
    sentNotes.push(made)
    bytes += size
  }
  // Read now, while the request before this one is on its way, rather than after the reply.
  for (const { snapshot } of sentNotes) stateVectorOf(snapshot.state)
  return {
    sentNotebooks,
    snapshots: sentNotes.map(({ snapshot }) => snapshot),
    body: { notebooks: notebookEntries, notes: sentNotes.map(({ entry }) => entry) }
  }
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
  const notes = notesToSend().filter(note => !heldBackAsTooLarge(note, aloneBytes))
  if (notebooks.length === 0 && notes.length === 0) return
  /** @type {Queue} */
  const queue = { notes, index: 0 }
  /** @type {{ batch?: Batch, error?: unknown } | undefined} */
  let next = { batch: prepareBatch(queue, notebooks) }
  while (next !== undefined) {
    // A batch that could not be made fails the run only after the reply before it is taken in.
    if (next.error !== undefined) throw next.error
    const { sentNotebooks, snapshots, body } = stillHeld(/** @type {Batch} */ (next.batch))
    const request = body.notes.length > 0 || body.notebooks.length > 0 ? sendBatch({ sentNotebooks, snapshots, body }) : undefined
    next = undefined
    if (!queueEmpty(queue)) {
      try {
        next = { batch: prepareBatch(queue, []) }
      } catch (error) {
        next = { error }
      }
    }
    // Set aside while the request is on its way; such a note goes again, as it now is, in the
    // next run.
    for (const note of unreadable.splice(0)) if (notesById.get(note.id) === note) await setAsideUnreadable(note)
    if (request === undefined) continue
    const reply = await request
    const errors = listOf(reply, 'errors')
    const accepted = new Set(Array.isArray(reply.ok) ? reply.ok : [])
    await acknowledgeNotebooks(sentNotebooks, accepted)
    await acknowledgeNotes(snapshots, accepted)
    const retried = await pushDocumentsAlone(snapshots, errors)
    await handleRefusals(errors, { sentNotebooks, snapshots, retried })
  }
}

const isTooLarge = error => error instanceof ApiError && error.status === 413

/**
 * Sends one push request. A request the service finds too large goes again split up, the
 * notebooks apart and each note alone; a note too large alone is that note's lasting refusal,
 * and the rest of the push goes on.
 * @param {Batch} batch
 * @returns {Promise<{ ok: string[], errors: unknown[] }>}
 */
async function sendBatch (batch) {
  try {
    return await apiRequest('POST', '/api/sync', batch.body)
  } catch (error) {
    // Only a request past the service's limit is too large; any other 413 (from a proxy on the
    // way, say) is a failed run like any other, and tried again as one.
    if (!isTooLarge(error) || bodyBytes(batch.body) <= MAX_SYNC_BODY) throw error
    const { sentNotebooks, snapshots, body } = batch
    if (snapshots.length === 1 && sentNotebooks.length === 0) {
      refuseAsTooLarge(snapshots[0])
      return { ok: [], errors: [] }
    }
    // Notebooks alone can be split no further: sent again, they would be refused for ever.
    if (snapshots.length === 0) {
      refusedForNow('notebooks', 'Your notebooks are too large to sync. Shorten their names.')
      return { ok: [], errors: [] }
    }
    // Too large together: the notebooks apart, then every note alone.
    const parts = []
    if (sentNotebooks.length > 0) parts.push({ sentNotebooks, snapshots: [], body: { notebooks: body.notebooks, notes: [] } })
    snapshots.forEach((snapshot, index) => {
      parts.push({ sentNotebooks: [], snapshots: [snapshot], body: { notebooks: [], notes: [body.notes[index]] } })
    })
    const ok = []
    const errors = []
    for (const part of parts) {
      const reply = await sendBatch(part)
      errors.push(...listOf(reply, 'errors'))
      if (Array.isArray(reply.ok)) ok.push(...reply.ok)
    }
    return { ok, errors }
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
    note.acked = mergeStateVectors(heldBytes(note.acked), stateVectorOf(snapshot.state))
    // Updates made during the request raised `dirty`; they go next time.
    if (note.dirty === snapshot.dirty) note.dirty = 0
    note.pf = prunePending(note.pf, snapshot.pf)
    note.pu = prunePending(note.pu, snapshot.pu)
    scheduleSave(note)
  }
  if (removed) await sendDeletions()
}

/**
 * A known note refused with registers and document updates goes once more with its updates
 * alone: a register the service will not take must not hold the text back. That is so for a
 * refusal of its own (not 403 or 404), whose registers then stay pending, and for a 403 that
 * came with shared registers (a move into a notebook this user may no longer add to), whose
 * refused registers then give way. Answers, per note sent again, null when the service took
 * the updates, else its refusal.
 * @param {Snapshot[]} snapshots
 * @param {unknown[]} errors
 * @returns {Promise<Map<string, Refusal | null>>}
 */
async function pushDocumentsAlone (snapshots, errors) {
  /** @type {Map<string, Refusal>} */
  const refused = new Map()
  for (const refusal of /** @type {any[]} */ (errors)) {
    if (refusal != null && refusal.status !== 404) refused.set(refusal.id, refusal)
  }
  const again = snapshots
    .filter(snapshot => {
      const refusal = refused.get(snapshot.id)
      if (refusal === undefined || snapshot.dirty === 0 || notesById.get(snapshot.id)?.known !== true) return false
      return refusal.status === 403 ? hasEntries(snapshot.pf) : hasEntries(snapshot.pf) || hasEntries(snapshot.pu)
    })
    .map(snapshot => ({ ...snapshot, pf: {}, pu: {} }))
  /** @type {Map<string, Refusal | null>} */
  const outcome = new Map()
  if (again.length === 0) return outcome
  const body = {
    notebooks: [],
    notes: again.map(snapshot => ({
      id: snapshot.id,
      f: {},
      u: {},
      updates: [toBase64(Y.diffUpdate(snapshot.state, heldBytes(/** @type {NoteRecord} */ (notesById.get(snapshot.id)).acked)))]
    }))
  }
  const reply = await sendBatch({ sentNotebooks: [], snapshots: again, body })
  const errorsAgain = listOf(reply, 'errors')
  const accepted = new Set(Array.isArray(reply.ok) ? reply.ok : [])
  await acknowledgeNotes(again, accepted)
  for (const snapshot of again) {
    const refusal = errorsAgain.find(entry => entry?.id === snapshot.id)
    if (accepted.has(snapshot.id)) outcome.set(snapshot.id, null)
    else outcome.set(snapshot.id, refusal ?? { id: snapshot.id, status: 0, error: '' })
  }
  return outcome
}
