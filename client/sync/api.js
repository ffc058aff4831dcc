// Every HTTP call to the notes service: base address, bearer token, bodies, replies and the one
// error type of the client. No queue, retry or time-out here; each caller decides what a failure
// means.

import { isNative } from '../platform/shell.js'
import { FIRED_KEY, SERVER_KEY, TOKEN_KEY } from '../keys.js'

export { base64url, fromBase64, toBase64 } from './base64.js'

// The build puts the profile's service origin here; an unbuilt module (the unit tests) has none.
const BUILT_IN_ORIGIN = typeof __TESSIK_NOTES_ORIGIN__ === 'string' ? __TESSIK_NOTES_ORIGIN__ : ''

/** A failed reply of the notes service: `message` is the text to show, `status` the HTTP status. */
export class ApiError extends Error {
  /**
   * @param {number} status
   * @param {string} message
   */
  constructor (status, message) {
    super(message)
    this.name = 'ApiError'
    this.status = status
  }
}

/**
 * The notes service's origin without a trailing "/": on a native shell the "tessik-notes-server"
 * override when it holds a text, else the built-in address; on the web the empty text (paths are
 * then relative to the page). Worked out at every call, so a changed override applies at once.
 * @returns {string}
 */
export function serverBase () {
  if (!isNative()) return ''
  let base = BUILT_IN_ORIGIN
  try {
    const override = globalThis.localStorage?.getItem(SERVER_KEY)
    if (typeof override === 'string' && override !== '') base = override
  } catch {
    // Storage that cannot be read leaves the built-in address.
  }
  return base.endsWith('/') ? base.slice(0, -1) : base
}

/**
 * The bearer token, or "" when there is none or storage cannot be read.
 * @returns {string}
 */
export function getToken () {
  try {
    return globalThis.localStorage?.getItem(TOKEN_KEY) ?? ''
  } catch {
    return ''
  }
}

/**
 * Stores a non-empty token; an empty or missing one removes the key. A storage error is dropped:
 * the device then simply reads as signed out at the next start.
 * @param {string} [token]
 */
export function setToken (token) {
  const storage = globalThis.localStorage
  try {
    if (typeof token !== 'string' || token === '') {
      storage?.removeItem(TOKEN_KEY)
      return
    }
    try {
      storage?.setItem(TOKEN_KEY, token)
    } catch {
      // Storage is full: the shown reminders are what may go (at worst one shows again), the
      // sign-in may not.
      storage?.removeItem(FIRED_KEY)
      storage?.setItem(TOKEN_KEY, token)
    }
  } catch (error) {
    console.warn('Tessik Notes: the sign-in token could not be stored.', error)
  }
}

let onlineFlag = globalThis.navigator?.onLine ?? true

/** Whether the last request to the service got a reply (or what the page's events said since). */
export const isOnline = () => onlineFlag

/** @param {boolean} value */
export function setOnline (value) {
  onlineFlag = Boolean(value)
}

/** Fetch failures without any reply; lets the sync engine tell them from other type errors. */
const noReplyErrors = new WeakSet()

/**
 * Whether `error` is the failure of a request that got no reply at all.
 * @param {unknown} error
 */
export const isNoReply = error => typeof error === 'object' && error !== null && noReplyErrors.has(error)

/**
 * Sends the request and answers the reply; a request without any reply lets the fetch's own
 * error through.
 * @param {string} url
 * @param {RequestInit} init
 * @param {boolean} trackOnline whether the reply or its absence moves the online flag
 */
async function send (url, init, trackOnline) {
  try {
    const response = await fetch(url, init)
    if (trackOnline) onlineFlag = true
    return response
  } catch (error) {
    if (trackOnline) onlineFlag = false
    if (typeof error === 'object' && error !== null) noReplyErrors.add(error)
    throw error
  }
}

/** Headers and credentials mode of every call: a bearer token on native shells, the cookie on the web. */
/** @returns {{ headers: Record<string, string>, credentials: RequestCredentials }} */
function authOptions () {
  if (isNative()) return { headers: { Authorization: 'Bearer ' + getToken() }, credentials: 'omit' }
  return { headers: {}, credentials: 'same-origin' }
}

/**
 * One call to the notes service.
 * @param {string} method "GET", "POST", "PUT", "PATCH" or "DELETE"
 * @param {string} path begins with "/"; any query is already encoded by the caller
 * @param {unknown} [body] a Blob goes as raw bytes, any other value as JSON; absent sends none
 * @param {string} [contentType] the type of a Blob body
 * @returns {Promise<any>} the parsed JSON, or a Blob for any other successful reply
 * @throws {ApiError} for a status outside 200-299; the fetch's own error when no reply came
 */
export async function apiRequest (method, path, body, contentType) {
  const { headers, credentials } = authOptions()
  /** @type {RequestInit} */
  const init = { method, headers, credentials }
  if (body instanceof Blob) {
    init.body = body
    headers['Content-Type'] = contentType || body.type || 'application/octet-stream'
  } else if (body !== undefined && body !== null) {
    init.body = JSON.stringify(body)
    headers['Content-Type'] = 'application/json'
  }
  const response = await send(serverBase() + path, init, true)
  if (response.status < 200 || response.status > 299) {
    throw new ApiError(response.status, await failureText(response))
  }
  const type = response.headers.get('content-type') ?? ''
  if (type.includes('application/json')) return response.json()
  return response.blob()
}

/**
 * The service's sentence from a failed reply, or "The server said N.".
 * @param {Response} response
 */
async function failureText (response) {
  let reply = {}
  try {
    reply = await response.json()
  } catch {
    // A body that is not JSON (a proxy's HTML page, say) counts as an empty object.
  }
  const sentence = reply !== null && typeof reply === 'object' ? /** @type {{ error?: unknown }} */ (reply).error : undefined
  if (typeof sentence === 'string' && sentence !== '') return sentence
  return `The server said ${response.status}.`
}

/**
 * The bytes of attachment `id` from the service. Leaves the online flag alone.
 * @param {string} id
 * @returns {Promise<Blob>} typed as the reply's content type
 * @throws {ApiError} "Couldn't fetch the file." for every failing status
 */
export async function fetchFile (id) {
  const { headers, credentials } = authOptions()
  const response = await send(serverBase() + '/api/files/' + encodeURIComponent(id), { method: 'GET', headers, credentials }, false)
  if (response.status < 200 || response.status > 299) {
    throw new ApiError(response.status, "Couldn't fetch the file.")
  }
  return response.blob()
}
