// Notes deleted for good here that the service has not deleted yet. A deletion is remembered on
// disk before the note goes from this device and sent until the service has answered it: a note
// left on the service would come back with anyone's next edit. Every deletion is sent, also of a
// note stored as never synced: the page may have gone down after the service took its first push
// and before that was written here, and the service answers 404 for a note it never had.

import { deleteNoteLocally, getKv, notesById, putKv } from '../store/index.js'
import { apiRequest } from './api.js'
import { syncDoors } from './handlers.js'
import { failsItemAlone, refusedForGood } from './replies.js'

/** The kv entry holding the ids of notes still to delete on the service. */
export const DELETIONS_KEY = 'deletions'

/** @type {Set<string> | undefined} read from disk on first use */
let pending
/** @type {Promise<Set<string>> | undefined} */
let loading

/** @returns {Promise<Set<string>>} */
function pendingDeletions () {
  if (pending !== undefined) return Promise.resolve(pending)
  loading ??= getKv(DELETIONS_KEY).then(value => {
    pending ??= new Set(Array.isArray(value) ? value.filter(id => typeof id === 'string') : [])
    return pending
  }).finally(() => {
    loading = undefined
  })
  return loading
}

/**
 * Notes this page has deleted on the service. A pull page the service made before a deletion
 * reached it may still name the note after the deletion is done.
 * @type {Set<string>}
 */
const deletedThere = new Set()

/**
 * Whether note `id` was deleted for good here: waiting to be deleted on the service, or deleted
 * there by this page. A pulled copy of it must not come back, nor be fetched.
 * @param {string} id
 */
export const deletedHere = id => pending?.has(id) === true || deletedThere.has(id)

/** @param {Set<string>} ids */
const storeDeletions = ids => putKv(DELETIONS_KEY, [...ids])

/**
 * Remembers on disk that note `id` must be deleted on the service.
 * @param {string} id
 */
export async function rememberDeletion (id) {
  const ids = await pendingDeletions()
  ids.add(id)
  await storeDeletions(ids)
}

/**
 * Deletes note `id` on the service and forgets it once the service has answered: done, gone
 * already (404), or refused for good (403: not this user's to delete). Any other failure keeps it
 * for the next run and rejects.
 * @param {string} id
 * @returns {Promise<string | undefined>} the service's sentence when it refused for good
 */
function sendDeletion (id) {
  // One request per note: the run and "Delete for good" can both reach a deletion at once, and
  // the second request would only meet a 404.
  let sending = inFlight.get(id)
  if (sending === undefined) {
    sending = requestDeletion(id).finally(() => inFlight.delete(id))
    inFlight.set(id, sending)
  }
  return sending
}

/** Deletions on their way to the service, by note id. */
const inFlight = new Map()

/**
 * @param {string} id
 * @returns {Promise<string | undefined>}
 */
async function requestDeletion (id) {
  let refusal
  try {
    await apiRequest('DELETE', '/api/notes/' + encodeURIComponent(id))
  } catch (error) {
    if (!refusedForGood(error)) throw error
    if (error.status !== 404) refusal = error.message
  }
  // A note the service kept (not this user's to delete) may still come back with a pull.
  if (refusal === undefined) deletedThere.add(id)
  const ids = await pendingDeletions()
  ids.delete(id)
  await storeDeletions(ids)
  return refusal
}

/**
 * Sends every remembered deletion. One that fails on its own (the service answered, but not for
 * good) stays remembered for a later run and is handed back, while the others go on; one that
 * no request would get past (no reply, signed out) ends the run.
 * @returns {Promise<{ id: string, text: string }[]>} the deletions that failed on their own
 */
export async function sendDeletions () {
  const ids = await pendingDeletions()
  const failed = []
  for (const id of [...ids]) {
    // Cut short between being remembered and removed here (a kill, a full disk): finished now.
    if (notesById.has(id)) await deleteNoteLocally(id)
    try {
      const refusal = await sendDeletion(id)
      if (refusal !== undefined) console.warn(`Tessik Notes sync: the service kept a note deleted here: ${refusal}`)
    } catch (error) {
      if (!failsItemAlone(error)) throw error
      failed.push({ id, text: `A note deleted here isn't deleted on the service yet. ${error.message}` })
    }
  }
  return failed
}

/**
 * Deletes a note for good: remembered, removed here, then deleted on the service, at once for a
 * note the service knows and with the next run (or at once, when that fails) for any other.
 * Rejects, with the note kept here, when the deletion cannot be remembered.
 * @param {{ id: string, known: boolean }} note
 * @returns {Promise<string | undefined>} the service's sentence when it refused the deletion
 */
export async function deleteNoteForGood (note) {
  const { id, known } = note
  await rememberDeletion(id)
  await deleteNoteLocally(id)
  if (!known) {
    // Most likely never on the service: no wait for the answer, which is a 404.
    syncDoors.scheduleSync(0)
    return undefined
  }
  try {
    return await sendDeletion(id)
  } catch (error) {
    // Remembered: the next run (the network back, the next interval) sends it.
    console.warn('Tessik Notes sync: a deletion goes with the next run.', error)
    return undefined
  }
}
