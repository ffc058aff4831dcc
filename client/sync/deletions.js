// Notes deleted for good here that the service has not deleted yet. A deletion is remembered on
// disk before the note goes from this device and sent until the service has answered it: a note
// left on the service would come back with anyone's next edit.

import { deleteNoteLocally, getKv, putKv } from '../store/index.js'
import { apiRequest } from './api.js'
import { refusedForGood } from './replies.js'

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
 * Whether note `id` waits to be deleted on the service; a pulled copy of it must not come back.
 * @param {string} id
 */
export const deletionPending = id => pending?.has(id) === true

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
  const ids = await pendingDeletions()
  ids.delete(id)
  await storeDeletions(ids)
  return refusal
}

/** Sends every remembered deletion; the first that gets no lasting answer ends the run. */
export async function sendDeletions () {
  const ids = await pendingDeletions()
  for (const id of [...ids]) {
    const refusal = await sendDeletion(id)
    if (refusal !== undefined) console.warn(`Tessik Notes sync: the service kept a note deleted here: ${refusal}`)
  }
}

/**
 * Deletes a note for good: a note the service has is remembered, removed here, then deleted on
 * the service at once, or at the next run when that fails.
 * @param {{ id: string, known: boolean }} note
 * @returns {Promise<string | undefined>} the service's sentence when it refused the deletion
 */
export async function deleteNoteForGood (note) {
  const { id, known } = note
  if (known) await rememberDeletion(id)
  await deleteNoteLocally(id)
  if (!known) return undefined
  try {
    return await sendDeletion(id)
  } catch (error) {
    // Remembered: the next run (the network back, the next interval) sends it.
    console.warn('Tessik Notes sync: a deletion goes with the next run.', error)
    return undefined
  }
}
