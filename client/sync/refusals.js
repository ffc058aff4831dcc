// Refusals of a push: what happens to a note or notebook the service would not take. Lasting
// refusals are named in the run's status; 403 and 404 give way to the service's copy without
// losing what the user wrote; a note too large for one request waits until it is smaller.

import * as Y from 'yjs'
import {
  MAX_SYNC_BODY, compactNote, createNote, currentUser, deleteNoteLocally, deleteNoteRecord, emitChange,
  emptyStateVector, fieldValue, heldBytes, isEmptyNote, moveNoteRecord, newId, newNoteRecord, newRegister, noteTitle,
  notebooksById, notesById, previewOfState, putNotebook, scheduleSave, setSharedField, soundRegisters
} from '../store/index.js'
import { ApiError } from './api.js'
import { syncDoors, tellUser } from './handlers.js'
import { fetchWholeNote, mergeServerNote, reportIgnored, replaceWithWhole } from './merge.js'
import { quoted, sentence } from './names.js'

/** @typedef {import('../store/registers.js').RegisterMap} RegisterMap */
/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */
/** @typedef {import('../store/records.js').NotebookRecord} NotebookRecord */
/** @typedef {{ id: string, known: boolean, dirty: number, state: Uint8Array, pf: RegisterMap, pu: RegisterMap }} Snapshot */

/**
 * A refusal asking again will not change: the run's status names the note or notebook, once.
 * @param {string} key "note:" or "notebook:" and the id
 * @param {string} text
 */
export const refusedForNow = (key, text) => syncDoors.itemFailed(key, text)

/**
 * Notes whose request alone was too large for the service, each with the state last measured:
 * such a note goes again as soon as its request would be within the service's limit.
 * @type {Map<string, { state: unknown }>}
 */
const tooLarge = new Map()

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

const tooLargeText = title => `${quoted(title)} is too large to sync. Make it shorter, or split it into several notes.`

/**
 * A note whose request alone passed the service's limit: it stays pending, is named in the
 * status, and is re-encoded (its deleted content dropped), which may bring it under the limit
 * for the next run.
 * @param {Snapshot} snapshot
 */
export function refuseAsTooLarge (snapshot) {
  const note = notesById.get(snapshot.id)
  if (note === undefined) return
  tooLarge.set(snapshot.id, { state: snapshot.state })
  refusedForNow('note:' + note.id, tooLargeText(noteTitle(note)))
  try {
    compactNote(note)
  } catch (error) {
    reportIgnored('Re-encoding a note too large to send')(error)
  }
}

/**
 * Whether a note once too large to send is still held back: so while the request it would go in
 * alone passes the service's limit, measured again whenever its state changed (re-encoded
 * first, since much of a large state may be deleted content). It is then named in the status
 * again.
 * @param {NoteRecord} note
 * @param {(note: NoteRecord) => number} aloneBytes the bytes of a request of the note alone
 */
export function heldBackAsTooLarge (note, aloneBytes) {
  const refused = tooLarge.get(note.id)
  if (refused === undefined) return false
  if (note.state !== refused.state) {
    try {
      compactNote(note)
      refused.state = note.state
      if (aloneBytes(note) <= MAX_SYNC_BODY) {
        tooLarge.delete(note.id)
        return false
      }
    } catch (error) {
      // Measured again next time; a note that cannot be read fails alone where it is sent.
      tooLarge.delete(note.id)
      return false
    }
  }
  refusedForNow('note:' + note.id, tooLargeText(noteTitle(note)))
  return true
}

/** The service's sentence of a refusal, or the fallback an `ApiError` would carry. */
const sentenceOf = refusal =>
  typeof refusal.error === 'string' && refusal.error !== '' ? sentence(refusal.error) : `The server said ${refusal.status}.`

const notebookName = id => {
  const name = id == null ? undefined : fieldValue(notebooksById.get(id)?.f ?? {}, 'name')
  return typeof name === 'string' && name !== '' ? quoted(name) : 'that notebook'
}

export const forGood = refusal => refusal.status === 403 || refusal.status === 404

/**
 * Per-item refusals. 403 and 404 drop what the service will not take and never what it would:
 * a note refused with a field and a document goes again with its document alone (see
 * `pushDocumentsAlone`), and then only the refused fields give way to the service's; a note whose
 * document can no longer be written is reloaded as the service has it, its unsent writing kept
 * first as a new note of the user's own. A notebook's pending registers that were sent give way
 * to the service's; a note the service never had goes on under a new id when the service says
 * it has no such note (404). Any other status leaves the item pending and is shown as the sync
 * status.
 * @param {unknown[]} errors
 * @param {{ sentNotebooks: { record: NotebookRecord, pf: RegisterMap }[], snapshots: Snapshot[], retried: Map<string, Refusal | null> }} sent
 */
export async function handleRefusals (errors, { sentNotebooks, snapshots, retried }) {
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
      // The service no longer has the note for this user: it leaves, as the pull would take it
      // away, and what the service never got is kept.
      await leaveKeepingUnsent(note)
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
    await keepAsNewNote(note, refusal)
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
 * A note the service says this user does not have (a pull's `gone`, a refetch refused for good):
 * it leaves this device, but what it holds that the service never acknowledged stays, and the
 * user is told. A note that never reached the service goes on whole as a new note; of any other,
 * unsent writing is kept in a new note of the user's own.
 * @param {NoteRecord} note
 */
export async function leaveKeepingUnsent (note) {
  if (!note.known) {
    await keepAsNewNote(note)
    return
  }
  const kept = keepUnsent(note)
  await deleteNoteLocally(note.id)
  if (kept !== undefined) tellUser(`${quoted(noteTitle(note))} isn't there any more, so your latest changes to it were kept in a new note of your own, ${quoted(kept)}.`)
}

/**
 * The preview of what the note holds now (the stored one may lag behind typing by a moment); the
 * stored one when the document cannot be read here, so that such a note never counts as empty.
 * @param {NoteRecord} note
 */
function previewNow (note) {
  try {
    return previewOfState(note)
  } catch {
    return note.preview
  }
}

/**
 * Notes this page made to keep a new note the service would not take: one refused the same way
 * again stays pending and is named, rather than made again on every run.
 * @type {Set<string>}
 */
const keptAsNew = new Set()

/**
 * A note made here that the service says it does not have (404), or no longer has: its word
 * alone never deletes writing. A note that holds nothing leaves quietly; any other goes on
 * whole, with its attachments, registers and place, under a new id (the service will not take
 * the old one again), and the user is told.
 * @param {NoteRecord} note
 * @param {Refusal} [refusal]
 */
async function keepAsNewNote (note, refusal) {
  const preview = previewNow(note)
  const now = { ...note, preview }
  if (isEmptyNote(now)) {
    await deleteNoteLocally(note.id)
    return
  }
  const title = noteTitle(now)
  if (keptAsNew.has(note.id)) {
    refusedForNow('note:' + note.id, `${quoted(title)} can't be synced. ${refusal === undefined ? '' : sentenceOf(refusal)}`.trim())
    return
  }
  const id = newId()
  /** @param {NoteRecord} from @param {NoteRecord['preview']} shown */
  const keptOf = (from, shown) => newNoteRecord({
    ...from, id, owner: currentUser.sub, role: 'owner', people: [], bytes: 0, known: false,
    acked: emptyStateVector(), dirty: Math.max(1, from.dirty), preview: shown
  })
  let kept = keptOf(note, preview)
  await moveNoteRecord(note.id, kept)
  if (notesById.get(note.id) !== note) {
    // Deleted here while it was being moved: the copy goes too.
    await deleteNoteLocally(id)
    return
  }
  // Anything written while the move was on its way goes along.
  if (note.state !== kept.state || note.f !== kept.f || note.u !== kept.u) kept = keptOf(note, previewNow(note))
  notesById.delete(note.id)
  notesById.set(id, kept)
  keptAsNew.add(id)
  scheduleSave(kept)
  emitChange({ all: true })
  syncDoors.scheduleSync(0)
  tellUser(`${quoted(title)} isn't on the service, so it was kept here as a new note.`)
  // A delayed save of the old note that began during the move may have written it back.
  await deleteNoteRecord(note.id)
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

