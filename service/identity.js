// The identity-service stand-in: accounts, an OpenID Connect discovery document, and an
// authorization endpoint (its pages are in pages.js) that ends at the app's redirect address
// with a code. Codes are redeemed inside this program (by the notes service's exchange),
// so there is no public token endpoint.

import { createHash, randomBytes, randomUUID, scrypt, timingSafeEqual } from 'node:crypto'
import { promisify } from 'node:util'
import { httpError, json } from './http.js'
import { formPage, messagePage } from './pages.js'
import { AUTHORIZE_PATH, CLIENT_ID, PARAMS, REDIRECT_URIS } from './registration.js'
import {
  CODE_TTL_MS, FILE_LIMIT, MAX_EMAIL_LENGTH, MAX_PASSWORD_LENGTH, MAX_PERSON_NAME,
  MIN_PASSWORD_LENGTH, STORAGE_LIMIT,
} from './limits.js'

const scryptAsync = promisify(scrypt)


const EMAIL = /^[^\s@]+@[^\s@]+$/
const CHALLENGE = /^[A-Za-z0-9_-]{43}$/
const VERIFIER = /^[A-Za-z0-9._~-]{43,128}$/
const CODE = /^[A-Za-z0-9_-]{43}$/
const DEV_EMAIL = 'dev@example.com'

/** An e-mail address in the form accounts and invitations keep it, or null when it is not one. */
export function normaliseEmail (value) {
  if (typeof value !== 'string') return null
  const email = value.trim().toLowerCase()
  return email.length <= MAX_EMAIL_LENGTH && EMAIL.test(email) ? email : null
}

async function hashPassword (password) {
  const salt = randomBytes(16)
  const key = await scryptAsync(password, salt, 32)
  return `scrypt$${salt.toString('base64')}$${key.toString('base64')}`
}

// Compared against when there is no account, so that an unknown address takes as long as a wrong password.
const NO_ACCOUNT = `scrypt$${randomBytes(16).toString('base64')}$${randomBytes(32).toString('base64')}`

async function passwordMatches (password, stored) {
  const [kind, salt, key] = (typeof stored === 'string' ? stored : NO_ACCOUNT).split('$')
  if (kind !== 'scrypt' || !salt || !key) return false
  const expected = Buffer.from(key, 'base64')
  const actual = await scryptAsync(password, Buffer.from(salt, 'base64'), expected.length)
  return timingSafeEqual(actual, expected)
}

/**
 * Makes an account. The password, when given, is kept only as a salted scrypt hash.
 * @param {object} service
 * @param {{ name?: unknown, email: unknown, password?: string, verified: boolean, limit?: number, fileLimit?: number }} fields
 * @returns {Promise<object>} the stored user row
 * @throws a 409 when the address already has an account, 400 when a value is unusable
 */
export async function createUser (service, { name, email, password, verified, limit, fileLimit }) {
  const address = normaliseEmail(email)
  if (!address) throw httpError(400, "That doesn't look like an email address.")
  const displayName = typeof name === 'string' ? name.trim().slice(0, MAX_PERSON_NAME) : ''
  const hash = password === undefined ? null : await hashPassword(password)
  if (service.db.userByEmail(address)) throw httpError(409, "There's already a Tessik ID with that email.")
  const user = {
    sub: randomUUID(),
    name: displayName,
    email: address,
    email_verified: verified ? 1 : 0,
    password: hash,
    storage_limit: limit ?? STORAGE_LIMIT,
    file_limit: fileLimit ?? FILE_LIMIT,
    created: service.clock.now(),
  }
  service.db.write(() => service.db.insertUser(user))
  return service.db.userBySub(user.sub)
}

/** The development account behind "as": "dev", made on first use. */
export function devUser (service) {
  const existing = service.db.userByEmail(DEV_EMAIL)
  if (existing) return existing
  const user = {
    sub: randomUUID(), name: 'Developer', email: DEV_EMAIL, email_verified: 1, password: null,
    storage_limit: STORAGE_LIMIT, file_limit: FILE_LIMIT, created: service.clock.now(),
  }
  service.db.write(() => service.db.insertUser(user))
  return service.db.userBySub(user.sub)
}

const hashCode = code => createHash('sha256').update(code).digest('hex')
const s256 = verifier => createHash('sha256').update(verifier).digest('base64url')

/**
 * Remembers a fresh authorization code bound to the request it answers; returns the code. Codes
 * live in memory only (a restart ends sign-ins in progress), keyed by their hash.
 */
function issueCode (service, params, sub) {
  const now = service.clock.now()
  for (const [key, record] of service.codes) if (record.expires <= now) service.codes.delete(key)
  const code = randomBytes(32).toString('base64url')
  service.codes.set(hashCode(code), {
    clientId: params.client_id,
    redirectUri: params.redirect_uri,
    challenge: params.code_challenge,
    state: params.state,
    sub,
    expires: now + CODE_TTL_MS,
  })
  return code
}

const BAD_CODE = "That sign-in code isn't valid any more. Please sign in again."

/**
 * Redeems a code once: it must exist, be unexpired, belong to this client and redirect address,
 * carry the same state, and the verifier's S256 must equal the challenge. The code is spent by
 * the first attempt whatever its outcome.
 * @returns {string} the subject signed in
 * @throws a 400 with a sentence for the user
 */
export function redeemCode (service, { code, verifier, redirectUri, state, clientId }) {
  if (!CODE.test(code)) throw httpError(400, BAD_CODE)
  const key = hashCode(code)
  const record = service.codes.get(key)
  service.codes.delete(key)
  if (!record || record.expires <= service.clock.now()) throw httpError(400, BAD_CODE)
  if (record.clientId !== clientId || record.redirectUri !== redirectUri) {
    throw httpError(400, "That sign-in code was made for another app. Please sign in again.")
  }
  if (record.state !== state) throw httpError(400, "The sign-in didn't match. Please try again.")
  if (!VERIFIER.test(verifier)) throw httpError(400, "The sign-in couldn't be checked. Please sign in again.")
  const expected = Buffer.from(record.challenge)
  const actual = Buffer.from(s256(verifier))
  if (expected.length !== actual.length || !timingSafeEqual(expected, actual)) {
    throw httpError(400, "The sign-in couldn't be checked. Please sign in again.")
  }
  if (!service.db.userBySub(record.sub)) throw httpError(400, BAD_CODE)
  return record.sub
}

/** GET /.well-known/openid-configuration */
export async function discovery (request, service) {
  const issuer = service.issuer()
  return json({
    issuer,
    authorization_endpoint: issuer + AUTHORIZE_PATH,
    response_types_supported: ['code'],
    response_modes_supported: ['query'],
    grant_types_supported: ['authorization_code'],
    code_challenge_methods_supported: ['S256'],
    scopes_supported: ['openid', 'profile', 'email', 'offline_access'],
    subject_types_supported: ['public'],
    prompt_values_supported: ['create'],
  })
}


const readParams = source => Object.fromEntries(PARAMS.map(name => [name, source.get(name) ?? '']))

/**
 * Checks an authorization request. A wrong client or redirect address is shown as a page (we
 * never redirect to an address we do not know); anything else wrong goes back to the app.
 */
function checkAuthorizeParams (params) {
  if (params.client_id !== CLIENT_ID) return { page: "This app isn't known to Tessik ID." }
  if (!REDIRECT_URIS.includes(params.redirect_uri)) return { page: "That return address isn't registered for this app." }
  if (params.state.length > 512) return { page: 'That sign-in request is too long.' }
  if (params.response_type !== 'code') return { redirect: ['unsupported_response_type', 'Only the code flow is offered.'] }
  if (!params.scope.split(' ').includes('openid')) return { redirect: ['invalid_scope', 'The openid scope is required.'] }
  if (params.code_challenge_method !== 'S256' || !CHALLENGE.test(params.code_challenge)) {
    return { redirect: ['invalid_request', 'Sign-in needs a PKCE challenge with S256.'] }
  }
  return null
}

function redirectTo (params, query) {
  const target = new URL(params.redirect_uri)
  for (const [name, value] of Object.entries(query)) target.searchParams.set(name, value)
  if (params.state !== '') target.searchParams.set('state', params.state)
  return { status: 302, headers: { location: target.href }, body: '' }
}

/** GET /oauth/v2/authorize: the sign-in page, or the sign-up page for prompt=create. */
export async function authorizePage (request) {
  const params = readParams(request.query)
  const problem = checkAuthorizeParams(params)
  if (problem?.page) return messagePage(400, problem.page)
  if (problem) return redirectTo(params, { error: problem.redirect[0], error_description: problem.redirect[1] })
  return formPage(params, { signUp: params.prompt === 'create' })
}

/** POST /oauth/v2/authorize: the filled-in form; success redirects to the app with a code. */
export async function authorizeSubmit (request, service) {
  const form = request.body
  const params = readParams(form)
  const problem = checkAuthorizeParams(params)
  if (problem?.page) return messagePage(400, problem.page)
  if (problem) return redirectTo(params, { error: problem.redirect[0], error_description: problem.redirect[1] })
  if (form.get('cancel')) return redirectTo(params, { error: 'access_denied', error_description: 'Sign-in was cancelled.' })

  const signUp = form.get('mode') === 'signup'
  const email = form.get('email') ?? ''
  const password = form.get('password') ?? ''
  const name = form.get('name') ?? ''
  const again = message => formPage(params, { signUp, message, email, name })
  if (password.length > MAX_PASSWORD_LENGTH) return again('That password is too long.')

  if (!signUp) {
    const user = service.db.userByEmail(normaliseEmail(email) ?? '')
    const matches = await passwordMatches(password, user?.password)
    if (!user || !user.password || !matches) return again("That email and password don't match.")
    return redirectTo(params, { code: issueCode(service, params, user.sub) })
  }

  if (name.trim() === '') return again('Please tell us your name.')
  if (!normaliseEmail(email)) return again("That doesn't look like an email address.")
  if (password.length < MIN_PASSWORD_LENGTH) return again(`Your password needs at least ${MIN_PASSWORD_LENGTH} characters.`)
  let user
  try {
    // The stand-in sends no mail, so an address given at sign-up counts as confirmed.
    user = await createUser(service, { name, email, password, verified: true })
  } catch (error) {
    if (error.status === 409) return again("There's already a Tessik ID with that email. Sign in instead.")
    throw error
  }
  return redirectTo(params, { code: issueCode(service, params, user.sub) })
}
