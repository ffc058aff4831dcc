// Push: every local change the service has not acknowledged goes up in batches. What was sent is
// kept as a snapshot, so edits made while a request is in flight stay pending for the next push.

import * as Y from 'yjs'
import {
  createNote, deleteNoteLocally, emitChange, fieldValue, hasEntries, heldBytes, mergeStateVectors, noteTitle, notebooksById, notesById,
  newRegister, putNotebook, scheduleSave, setSharedField, soundRegisters, stateVectorOf
} from '../store/index.js'
import { ApiError, apiRequest, toBase64 } from './api.js'
import { rememberDeletion, sendDeletions } from './deletions.js'
import { syncDoors, tellUser } from './handlers.js'
import { fetchWholeNote, mergeServerNote, reportIgnored, replaceWithWhole } from './merge.js'
import { quoted, sentence } from './names.js'
import { listOf } from './replies.js'

/** Most notes in one push request. */
export const PUSH_BATCH_NOTES = 100
/** A push request takes no further note once its body would pass this many bytes. */
export const PUSH_BATCH_BYTES = 4000000

/**
 * A refusal asking again will not change: the run's status names the note or notebook, once.
 * @param {string} key "note:" or "notebook:" and the id
 * @param {string} text
 */
const refusedForNow = (key, text) => syncDoors.itemFailed(key, text)

/**
 * Notes whose request alone was too large for the service, with the size of the stored state
 * that was refused: such a note goes again only once its document is smaller.
 * @type {Map<string, number>}
 */
const tooLarge = new Map()

/** @typedef {import('../store/registers.js').RegisterMap} RegisterMap */
/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */
/** @typedef {import('../store/records.js').NotebookRecord} NotebookRecord */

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
    id: note.id, known: note.known, dirty: note.dirty, state: heldBytes(note.state), pf: { ...note.pf }, pu: { ...note.pu }
  }
  const updates = note.dirty !== 0 || !note.known ? [toBase64(Y.diffUpdate(snapshot.state, heldBytes(note.acked)))] : []
  const entry = {
    id: note.id,
    f: registersToSend(note.known, note.f, snapshot.pf),
    u: registersToSend(note.known, note.u, snapshot.pu),
    updates
  }
  return { snapshot, entry }
}

/**
 * @typedef {object} Batch the snapshots and body of one push request
 * @property {{ record: NotebookRecord, pf: RegisterMap }[]} sentNotebooks
 * @property {Snapshot[]} snapshots
 * @property {{ notebooks: object[], notes: object[] }} body
 */
/** @typedef {{ id: string, known: boolean, dirty: number, state: Uint8Array, pf: RegisterMap, pu: RegisterMap }} Snapshot */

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
    const made = queue.carried ?? noteSnapshot(queue.notes[queue.index++])
    queue.carried = undefined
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
  const notes = notesToSend().filter(note => !heldBackAsTooLarge(note))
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
    if (!isTooLarge(error)) throw error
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

const tooLargeText = title => `${quoted(title)} is too large to sync. Make it shorter, or split it into several notes.`

/**
 * A note whose request alone is too large: it stays pending, is named in the status, and is
 * not sent again until its document is smaller.
 * @param {Snapshot} snapshot
 */
function refuseAsTooLarge (snapshot) {
  tooLarge.set(snapshot.id, snapshot.state.byteLength)
  const note = notesById.get(snapshot.id)
  if (note !== undefined) refusedForNow('note:' + note.id, tooLargeText(noteTitle(note)))
}

/**
 * Whether a note once too large to send is still held back: so while its document is no
 * smaller than the one refused; it is then named in the status again.
 * @param {NoteRecord} note
 */
function heldBackAsTooLarge (note) {
  const refused = tooLarge.get(note.id)
  if (refused === undefined) return false
  if (note.state.length < refused) {
    tooLarge.delete(note.id)
    return false
  }
  refusedForNow('note:' + note.id, tooLargeText(noteTitle(note)))
  return true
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

/** The service's sentence of a refusal, or the fallback an `ApiError` would carry. */
const sentenceOf = refusal =>
  typeof refusal.error === 'string' && refusal.error !== '' ? sentence(refusal.error) : `The server said ${refusal.status}.`

const notebookName = id => {
  const name = id == null ? undefined : fieldValue(notebooksById.get(id)?.f ?? {}, 'name')
  return typeof name === 'string' && name !== '' ? quoted(name) : 'that notebook'
}

const forGood = refusal => refusal.status === 403 || refusal.status === 404

/**
 * Per-item refusals. 403 and 404 drop what the service will not take and never what it would:
 * a note refused with a field and a document goes again with its document alone (see
 * `pushDocumentsAlone`), and then only the refused fields give way to the service's; a note whose
 * document can no longer be written is reloaded as the service has it, its unsent writing kept
 * first as a new note of the user's own. A notebook's pending registers that were sent give way
 * to the service's; a note the service never had is removed here only when the service says it
 * was deleted (404). Any other status leaves the item pending and is shown as the sync status.
 * @param {unknown[]} errors
 * @param {{ sentNotebooks: { record: NotebookRecord, pf: RegisterMap }[], snapshots: Snapshot[], retried: Map<string, Refusal | null> }} sent
 */
async function handleRefusals (errors, { sentNotebooks, snapshots, retried }) {
  for (const refusal of /** @type {Refusal[]} */ (errors)) {
    if (refusal == null) continue
    const note = notesById.get(refusal.id)
    const notebook = note === undefined ? notebooksById.get(refusal.id) : undefined
    if (note !== undefined) {
      const snapshot = snapshots.find(sent => sent.id === note.id)
      const again = retried.get(note.id)
      if (again === null && forGood(refusal)) await refusedFields(note, /** @type {Snapshot} */ (snapshot), refusal)
      else if (again != null && forGood(again)) await refusedNote(note, again, snapshot)
      else if (again === undefined && forGood(refusal)) await refusedNote(note, refusal, snapshot)
      // A retry neither taken nor refused was too large; that is said already.
      else if (again?.status !== 0) refusedForNow('note:' + note.id, `${quoted(noteTitle(note))} can't be synced. ${sentenceOf(again ?? refusal)}`)
    } else if (notebook !== undefined && forGood(refusal)) {
      await refusedNotebook(notebook, refusal, sentNotebooks.find(sent => sent.record === notebook)?.pf ?? notebook.pf)
    } else if (notebook !== undefined) {
      refusedForNow('notebook:' + notebook.id, `The notebook ${notebookName(notebook.id)} can't be synced. ${sentenceOf(refusal)}`)
    }
  }
}

/** @typedef {{ id: string, status: number, error: string }} Refusal */

/**
 * Fetches a refused note whole; answers it, or undefined when the fetch failed (reported; the
 * next push meets the refusal again) or the note left this device meanwhile.
 * @param {NoteRecord} note
 * @returns {Promise<object | undefined>}
 */
async function fetchRefused (note) {
  let whole
  try {
    whole = await fetchWholeNote(note.id)
  } catch (error) {
    if (error instanceof ApiError && forGood(error) && notesById.get(note.id) === note) {
      // The service no longer has the note for this user: what it never got is kept, and the
      // note leaves, as the pull would take it away.
      const kept = keepUnsent(note)
      await deleteNoteLocally(note.id)
      if (kept !== undefined) tellUser(`${quoted(noteTitle(note))} isn't there any more, so your latest changes to it were kept in a new note of your own, ${quoted(kept)}.`)
      return undefined
    }
    reportIgnored('Reloading a refused note')(error)
    return undefined
  }
  return notesById.get(note.id) === note ? whole : undefined
}

/**
 * A known note refused for good whose document the service will not take: its unsent writing is
 * kept as a new note of the user's own, then the note is put back as the service has it.
 * @param {NoteRecord} note
 * @param {Refusal} refusal
 * @param {Snapshot | undefined} snapshot what was sent
 */
async function refusedNote (note, refusal, snapshot) {
  if (!note.known) {
    await refusedNewNote(note, refusal)
    return
  }
  const dropped = snapshot ?? { pf: note.pf, pu: note.pu }
  const whole = await fetchRefused(note)
  if (whole === undefined) return
  // Kept from the document as it is now, with what was typed while the note was fetched.
  const kept = keepUnsent(note)
  // Registers written since they were sent stay pending.
  note.pf = prunePending(note.pf, dropped.pf)
  note.pu = prunePending(note.pu, dropped.pu)
  replaceWithWhole(note.id, whole)
  const title = noteTitle(note)
  const keptText = kept === undefined ? '' : ` Your latest changes to it were kept in a new note of your own, ${quoted(kept)}.`
  if (note.role === 'viewer') {
    tellUser(kept === undefined
      ? `You can only view ${quoted(title)} now, so your latest changes to it weren't saved.`
      : `You can only view ${quoted(title)} now, so your latest changes to it were kept in a new note of your own, ${quoted(kept)}.`)
  } else {
    tellUser(`${quoted(title)} was put back as it is on the service. ${sentenceOf(refusal)}${keptText}`)
  }
}

/**
 * A known note whose document went up alone after the service refused it with its fields: only
 * the refused fields give way to the service's, each unless written again since it was sent.
 * @param {NoteRecord} note
 * @param {Snapshot} snapshot what was sent first
 * @param {Refusal} refusal
 */
async function refusedFields (note, snapshot, refusal) {
  const whole = await fetchRefused(note)
  if (whole === undefined) return
  const f = { ...note.f }
  // Only registers the store can hold; the reply can hold anything.
  const served = soundRegisters(whole?.f)
  for (const name of Object.keys(snapshot.pf)) {
    if (f[name] !== snapshot.pf[name]) continue
    // Taken, not merged: the refused value is newer and would win.
    if (Object.hasOwn(served, name)) f[name] = served[name]
    else delete f[name]
  }
  note.f = f
  note.pf = prunePending(note.pf, snapshot.pf)
  mergeServerNote({ ...whole, id: note.id }, true)
  tellUser(`${quoted(noteTitle(note))} was saved, but not every change to it. ${sentenceOf(refusal)}`)
}

/**
 * A note the service never had, refused for good.
 * @param {NoteRecord} note
 * @param {Refusal} refusal
 */
async function refusedNewNote (note, refusal) {
  if (refusal.status === 404) {
    await deleteNoteLocally(note.id)
    return
  }
  const notebook = fieldValue(note.f, 'notebook', null)
  if (notebook === null) {
    refusedForNow('note:' + note.id, `${quoted(noteTitle(note))} can't be synced. ${sentenceOf(refusal)}`)
    return
  }
  // Filed where this user may no longer add notes: it goes under no notebook, and up again.
  setSharedField(note, 'notebook', null)
  tellUser(`You can't add notes to ${notebookName(notebook)} any more, so ${quoted(noteTitle(note))} was moved out of it.`)
}

/**
 * Keeps the note's document as a new note of the user's own when it holds writing the service
 * does not have; answers the new note's title, or undefined when there was nothing to keep.
 * @param {NoteRecord} note
 * @returns {string | undefined}
 */
function keepUnsent (note) {
  if (note.dirty === 0) return undefined
  const colour = fieldValue(note.f, 'colour')
  const tags = fieldValue(note.u, 'tags')
  let title = ''
  createNote({
    kind: fieldValue(note.f, 'kind') === 'list' ? 'list' : 'note',
    colour: typeof colour === 'string' ? colour : undefined,
    tags: Array.isArray(tags) ? tags.filter(tag => typeof tag === 'string') : undefined,
    init: doc => {
      Y.applyUpdate(doc, heldBytes(note.state))
      const text = doc.getText('title')
      if (text.length === 0) text.insert(0, noteTitle(note))
      text.insert(text.length, ' (copy)')
      title = text.toString()
    }
  })
  // Kept once: the original's writing is in the copy now.
  note.dirty = 0
  return title
}

/**
 * A notebook change the service refused: the registers sent give way (reset to time 0, so
 * whatever the service sends of the notebook next wins; there is no notebook to fetch on its
 * own). A register written again since it was sent stays pending.
 * @param {NotebookRecord} notebook
 * @param {Refusal} refusal
 * @param {RegisterMap} sent
 */
async function refusedNotebook (notebook, refusal, sent) {
  if (Object.keys(sent).length === 0 && notebook.known) return
  const f = { ...notebook.f }
  for (const name of Object.keys(sent)) {
    if (Object.hasOwn(f, name) && f[name] === sent[name]) f[name] = newRegister(f[name].v, 0)
  }
  notebook.f = f
  notebook.pf = prunePending(notebook.pf, sent)
  notebook.known = true
  await putNotebook(notebook)
  emitChange({ notebook: notebook.id })
  tellUser(`Your changes to the notebook ${notebookName(notebook.id)} weren't saved. ${sentenceOf(refusal)}`)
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
