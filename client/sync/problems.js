// What one note or notebook from the service can do to a run: nothing beyond itself. A note that
// fails to merge is reported, skipped and fetched whole again in later runs, while the pull goes
// on and its cursor moves past it; a lasting refusal of a push is shown, not taken for "synced".

import {
  REFETCH_KEY, emitChange, getKv, noteTitle, notesById, putKv, scheduleSave, setAside, stateReadable, storeSetAside
} from '../store/index.js'
import { fetchWholeNote, mergeServerNote } from './merge.js'
import { syncDoors } from './handlers.js'
import { quoted } from './names.js'
import { isMissingList } from './replies.js'

/** The kv entry holding the ids of notes to fetch whole again. */
export const RETRY_KEY = REFETCH_KEY

/** Ids of the notes whose last merge failed; null until read from the store. */
let retrying = /** @type {Set<string> | null} */ (null)
/** Whether `retrying` changed since it was last stored. */
let retryingChanged = false

/**
 * Notes a problem with one note of this run, shown at the run's end in place of "synced".
 * @param {string} id
 * @param {string} message
 */
export function noteProblem (id, message) {
  syncDoors.itemFailed('note:' + id, message)
}

async function retryIds () {
  if (retrying === null) {
    let stored
    try {
      stored = await getKv(RETRY_KEY)
    } catch (error) {
      console.warn('Tessik Notes sync: the notes to fetch again could not be read.', error)
    }
    retrying = new Set(Array.isArray(stored) ? stored.filter(id => typeof id === 'string') : [])
  }
  return retrying
}

/**
 * Merges one note entry of a pull page, keeping its failure to that note: the note is reported,
 * marked to be fetched whole in the next runs and, when this entry would have made it, not kept.
 * A reply without the lists the engine walks still fails the run, as before.
 * @param {object} entry a ServerNote
 * @param {boolean} [full]
 * @returns {Promise<boolean>} mergeServerNote's answer; true after a failure (nothing to fetch)
 */
export async function mergeNoteSafely (entry, full) {
  const id = typeof entry?.id === 'string' ? entry.id : undefined
  const held = id !== undefined && notesById.has(id)
  try {
    const merged = mergeServerNote(entry, full)
    if (merged && id !== undefined && retrying?.delete(id)) retryingChanged = true
    return merged
  } catch (error) {
    if (isMissingList(error)) throw error
    console.warn('Tessik Notes sync: a note from the service could not be merged and was skipped.', error)
    if (id === undefined) return true
    // A record this entry began is dropped; one held before keeps what it had.
    if (!held) notesById.delete(id)
    const note = notesById.get(id)
    if (note !== undefined && !stateReadable(note)) {
      // What this device holds is what cannot be read: it is set aside, and the note fetched whole.
      await setAsideUnreadable(note)
    } else {
      noteProblem(id, note === undefined
        ? "A note couldn't be synced: the service sent something this device can't read."
        : `${quoted(noteTitle(note))} couldn't be synced: the service sent something this device can't read.`)
    }
    await fetchWholeLater(id)
    return true
  }
}

/**
 * Marks a note to be fetched whole from the service at the start of the next pulls, until that
 * works or the service no longer has it.
 * @param {string} id
 */
export async function fetchWholeLater (id) {
  ;(await retryIds()).add(id)
  retryingChanged = true
}

/**
 * Sets aside a note whose stored document cannot be read: its record is kept as it was, and the
 * note goes on empty, to be fetched whole, when the service has it, else from its preview as a
 * new note. Named once in the run's status.
 * @param {import('../store/records.js').NoteRecord} note
 */
export async function setAsideUnreadable (note) {
  const { copy, refetch } = setAside(note)
  await storeSetAside([copy], [])
  scheduleSave(note)
  emitChange({ note: note.id })
  const title = quoted(noteTitle(note))
  if (refetch) {
    await fetchWholeLater(note.id)
    syncDoors.itemFailed('note:' + note.id, `${title} couldn't be read on this device, so it's loaded again from the service. A copy of what was stored was kept.`, true)
  } else {
    syncDoors.itemFailed('note:' + note.id, `${title} couldn't be read on this device, so it was made again from what its card showed. A copy of what was stored was kept.`, true)
  }
}

/**
 * Fetches every note whose merge failed before, whole, and merges it over what is held (local
 * changes stay). One that fails again stays marked; one the service no longer has is forgotten.
 */
export async function retryFailedNotes () {
  for (const id of [...await retryIds()]) {
    let whole
    try {
      whole = await fetchWholeNote(id)
    } catch (error) {
      if (isMissingList(error) || /** @type {any} */ (error)?.status === 404 || /** @type {any} */ (error)?.status === 403) {
        retrying?.delete(id)
        retryingChanged = true
      }
      continue
    }
    await mergeNoteSafely({ ...whole, id }, true)
  }
}

/** Stores the ids still to fetch again; before the cursor, so none is lost if the page ends. */
export async function storeRetries () {
  if (!retryingChanged || retrying === null) return
  retryingChanged = false
  await putKv(RETRY_KEY, [...retrying])
}
