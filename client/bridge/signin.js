// Signing this device in with Tessik ID (authorization code with PKCE, shown in the shell's
// sign-in window) and signing it out, which wipes this user's data from the device.

import { ME_KEY } from '../keys.js'
import { currentUser, deleteStore, flushSaves, notesById } from '../store/index.js'
import { apiRequest, base64url, serverBase, setToken } from '../sync/api.js'
import { confirmBox } from '../ui/kit.js'
import { isDesktop, isNative, shellInvoke } from '../platform/shell.js'

/** Where the identity service sends the browser back; the shell catches the navigation to it. */
export const REDIRECT_URI = 'http://127.0.0.1:53683/callback'
const SCOPE = 'openid profile email offline_access'

export const NO_MATCH_TEXT = "The sign-in didn't match. Please try again."
export const CANCELLED_TEXT = 'Sign-in was cancelled.'
export const FAILED_TEXT = "Sign-in didn't work. Please try again."

/**
 * The operating system named by a user-agent text, as the device label shows it.
 * @param {string} userAgent
 * @returns {'Windows'|'Mac'|'Android'|'iPhone'|'Linux'}
 */
export function systemName (userAgent) {
  const has = word => userAgent.includes(word)
  if (has('Windows')) return 'Windows'
  if ((has('Mac OS X') || has('Macintosh')) && !has('iPhone') && !has('iPad')) return 'Mac'
  if (has('Android')) return 'Android'
  if (has('iPhone') || has('iPad')) return 'iPhone'
  return 'Linux'
}

/**
 * The name this device goes by in the account's list of signed-in devices.
 * @returns {string}
 */
export function deviceLabel () {
  const agent = globalThis.navigator?.userAgent ?? ''
  return 'Tessik Notes (' + (isDesktop() ? 'desktop, ' : '') + systemName(agent) + ')'
}

/**
 * The identity service's authorization address for one attempt. The endpoint's own query is
 * replaced; parameters go in this fixed order, form-encoded.
 * @param {string} endpoint
 * @param {{ clientId: string, challenge: string, state: string, signUp: boolean }} values
 * @returns {string}
 */
export function authorizationUrl (endpoint, { clientId, challenge, state, signUp }) {
  const address = new URL(endpoint)
  const query = new URLSearchParams()
  query.append('client_id', clientId)
  query.append('redirect_uri', REDIRECT_URI)
  query.append('response_type', 'code')
  query.append('scope', SCOPE)
  query.append('code_challenge', challenge)
  query.append('code_challenge_method', 'S256')
  query.append('state', state)
  if (signUp) query.append('prompt', 'create')
  address.search = query.toString()
  return address.href
}

/**
 * Fresh PKCE values for one attempt: a 43-character verifier, its S256 challenge and a
 * 22-character state. They live only in the attempt that made them.
 * @returns {Promise<{ verifier: string, challenge: string, state: string }>}
 */
export async function pkceValues () {
  const verifier = base64url(crypto.getRandomValues(new Uint8Array(32)))
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))
  const challenge = base64url(new Uint8Array(digest))
  const state = base64url(crypto.getRandomValues(new Uint8Array(16)))
  return { verifier, challenge, state }
}

/** A reply body as JSON; a body that is not JSON counts as an empty object. */
async function jsonOrEmpty (response) {
  const text = await response.text()
  try {
    const value = JSON.parse(text)
    return value !== null && typeof value === 'object' ? value : {}
  } catch {
    return {}
  }
}

/** Fails with the reply's `error` sentence, or the general one. */
function exchangeFailure (body) {
  const message = typeof body.error === 'string' && body.error !== '' ? body.error : FAILED_TEXT
  return new Error(message)
}

/** POST /api/auth/app with a JSON body; a plain request without the bearer token. */
function postExchange (body) {
  return fetch(serverBase() + '/api/auth/app', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body)
  })
}

/**
 * The authorization endpoint from the issuer's discovery document, or the usual path when the
 * document cannot be had. A document without a usable endpoint fails later, on the address.
 */
async function authorizationEndpoint (issuer) {
  const base = issuer.endsWith('/') ? issuer.slice(0, -1) : issuer
  let discovery
  try {
    const response = await fetch(base + '/.well-known/openid-configuration')
    discovery = await response.json()
  } catch {
    return base + '/oauth/v2/authorize'
  }
  return discovery?.authorization_endpoint
}

/**
 * Signs this device in and stores the new bearer token. Does not reload the page: callers do.
 * Rejects with an error whose message (or, for the shell's refusals, a plain text) is fit to
 * show; a failed attempt leaves the stored token as it was.
 * @param {boolean} [signUp] ask Tessik ID for its sign-up page instead
 * @returns {Promise<void>}
 */
export async function signIn (signUp = false) {
  if (!isNative()) {
    // The web build leaves the whole exchange to the notes service.
    const target = signUp ? '/auth/signup' : '/auth/login?return=' + encodeURIComponent('/' + location.hash)
    location.assign(target)
    return
  }
  const label = deviceLabel()
  const config = await (await fetch(serverBase() + '/api/auth/app-config')).json()
  if (config?.devLogin === true) {
    const response = await postExchange({ as: 'dev', device: label })
    const body = await jsonOrEmpty(response)
    // A failed development sign-in must not pass for a success, nor cost the stored token.
    if (!response.ok || typeof body.token !== 'string' || body.token === '') throw exchangeFailure(body)
    setToken(body.token)
    return
  }
  if (typeof config?.issuer !== 'string' || config.issuer === '') {
    throw new TypeError('The sign-in settings name no identity service.')
  }
  const { verifier, challenge, state } = await pkceValues()
  const endpoint = await authorizationEndpoint(config.issuer)
  const url = authorizationUrl(endpoint, { clientId: String(config.clientId ?? ''), challenge, state, signUp })
  const callback = new URL(String(await shellInvoke('sign_in', { url })))
  const params = callback.searchParams
  if (params.get('state') !== state) throw new Error(NO_MATCH_TEXT)
  const code = params.get('code')
  if (!code) throw new Error(params.get('error_description') || CANCELLED_TEXT)
  const response = await postExchange({ code, verifier, redirect_uri: REDIRECT_URI, state, device: label })
  const body = await jsonOrEmpty(response)
  if (!response.ok) throw exchangeFailure(body)
  if (typeof body.token !== 'string' || body.token === '') throw new Error(FAILED_TEXT)
  setToken(body.token)
}

/**
 * The sign-out question for a number of notes the service has not got in full.
 * @param {number} unsynced
 * @returns {{ text: string, danger: boolean }}
 */
export function signOutQuestion (unsynced) {
  if (unsynced === 0) {
    return { text: 'Sign out? Your notes are removed from this device (they stay safe in your account).', danger: false }
  }
  const one = unsynced === 1
  const text = unsynced + ' note' + (one ? " hasn't" : "s haven't") + ' synced yet. If you sign out now, ' +
    (one ? 'it' : 'they') + ' will be lost. Sign out anyway?'
  return { text, danger: true }
}

/**
 * The notes in memory the service has not got in full. Notebooks are not counted.
 * @returns {number}
 */
export function unsyncedNoteCount () {
  let count = 0
  for (const note of notesById.values()) {
    const pending = Object.keys(note.pf ?? {}).length + Object.keys(note.pu ?? {}).length
    if (!note.known || note.dirty !== 0 || pending > 0) count++
  }
  return count
}

/**
 * Asks, then ends this device's sign-in, wipes this user's data from the device and reloads.
 * Carries on when the service cannot be told, so a device can always be wiped.
 * @returns {Promise<void>}
 */
export async function signOut () {
  await flushSaves()
  const question = signOutQuestion(unsyncedNoteCount())
  if (!(await confirmBox(question.text, 'Sign out', question.danger))) return
  let reply = null
  try {
    reply = await apiRequest('POST', '/auth/logout')
  } catch {
    // Offline or already signed out: the device is wiped all the same.
  }
  await deleteStore(currentUser.sub)
  try {
    localStorage.removeItem(ME_KEY)
  } catch {
    // Storage that cannot be written holds nothing to remove.
  }
  setToken('')
  if (isNative()) location.reload()
  else location.assign(typeof reply?.redirect === 'string' && reply.redirect ? reply.redirect : '/')
}
