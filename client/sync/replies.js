// Replies the engine walks. A reply without one of the lists it walks is taken as no reply at
// all (a captive portal or proxy answering in the service's place), so the run reads as offline.

import { ApiError } from './api.js'

/** Failures made by `listOf`. */
const missingListErrors = new WeakSet()

/**
 * The named list of a reply.
 * @param {unknown} reply
 * @param {string} name
 * @returns {any[]}
 * @throws {Error} marked as a missing list when the reply has no such array
 */
export function listOf (reply, name) {
  const list = reply !== null && typeof reply === 'object' ? reply[name] : undefined
  if (Array.isArray(list)) return list
  const error = new Error(`The service's reply has no "${name}" list.`)
  missingListErrors.add(error)
  throw error
}

/**
 * Whether `error` came from a reply that lacked a list the engine walks.
 * @param {unknown} error
 */
export const isMissingList = error => typeof error === 'object' && error !== null && missingListErrors.has(error)

/**
 * Whether the service refused a request for good: a 4xx answer that asking again cannot change.
 * A withdrawn token (401), a time-out (408) or a rate limit (429) is not such an answer.
 * @param {unknown} error
 * @returns {error is import('./api.js').ApiError}
 */
export const refusedForGood = error =>
  error instanceof ApiError && error.status >= 400 && error.status <= 499 &&
  error.status !== 401 && error.status !== 408 && error.status !== 429

/**
 * Whether a failed request fails only the item it was about: any answer of the service but a
 * withdrawn token. No reply, or a 401, would fail every other request of the run the same way.
 * @param {unknown} error
 * @returns {error is import('./api.js').ApiError}
 */
export const failsItemAlone = error => error instanceof ApiError && error.status !== 401
