// Replies the engine walks. A reply without one of the lists it walks is taken as no reply at
// all (a captive portal or proxy answering in the service's place), so the run reads as offline.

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
