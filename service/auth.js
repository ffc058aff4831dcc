// Sessions of the notes service: bearer tokens, the code-for-token exchange, sign-out, and the
// account endpoints. A token is 32 random bytes; only its SHA-256 is stored, one session per
// token, and nothing here ever writes a token to the console.

import { createHash, randomBytes, randomUUID } from 'node:crypto'
import { httpError, json } from './http.js'
import { MAX_DEVICE_LABEL, SESSION_TOUCH_MS } from './limits.js'
import { devUser, redeemCode } from './identity.js'
import { CLIENT_ID } from './registration.js'

const hashToken = token => createHash('sha256').update(token).digest('hex')
const TOKEN = /^[A-Za-z0-9_-]{43}$/

export const SIGNED_OUT = "You're not signed in. Please sign in again."

/**
 * Starts a session for `sub` and returns its token; the caller hands it to the device and keeps
 * no copy. Call inside a write or alone.
 * @returns {{ token: string, session: string }}
 */
export function startSession (service, sub, kind, label) {
  const token = randomBytes(32).toString('base64url')
  const now = service.clock.now()
  const id = randomUUID()
  service.db.insertSession({ id, sub, token_hash: hashToken(token), kind, label, created: now, last_used: now })
  return { token, session: id }
}

/**
 * The session and user a token stands for, or null. Touches the session's last-used time at most
 * once a minute so that reads stay reads.
 */
export function sessionForToken (service, token) {
  if (typeof token !== 'string' || !TOKEN.test(token)) return null
  const session = service.db.sessionByHash(hashToken(token))
  if (!session) return null
  const user = service.db.userBySub(session.sub)
  if (!user) return null
  const now = service.clock.now()
  if (now - session.last_used >= SESSION_TOUCH_MS) service.db.touchSession(now, session.id)
  return { session, user }
}

/** Ends a session and closes its live sockets. */
export function endSession (service, id) {
  service.db.write(() => service.db.deleteSession(id))
  service.live.closeSession(id)
}

const deviceLabel = device => {
  if (device === undefined) return 'Unknown device'
  if (typeof device !== 'string') throw httpError(400, 'The device must be a text.')
  const label = device.trim().slice(0, MAX_DEVICE_LABEL)
  return label === '' ? 'Unknown device' : label
}

/** GET /api/auth/app-config */
export async function appConfig (request, service) {
  const body = { issuer: service.issuer(), clientId: CLIENT_ID }
  if (service.options.devLogin) body.devLogin = true
  return json(body)
}

/** POST /api/auth/app: a PKCE code (or, in development mode, "as": "dev") for a bearer token. */
export async function exchange (request, service) {
  const body = request.body
  const label = deviceLabel(body.device)
  if (body.as !== undefined) {
    if (body.as !== 'dev') throw httpError(400, "That sign-in mode isn't known.")
    if (!service.options.devLogin) throw httpError(400, "Development sign-in isn't on.")
    const user = devUser(service)
    return json({ token: startSession(service, user.sub, 'app', label).token })
  }
  for (const name of ['code', 'verifier', 'redirect_uri']) {
    if (typeof body[name] !== 'string' || body[name] === '') throw httpError(400, `The sign-in is missing its ${name}.`)
  }
  if (body.state !== undefined && typeof body.state !== 'string') throw httpError(400, 'The sign-in state must be a text.')
  const sub = redeemCode(service, {
    code: body.code, verifier: body.verifier, redirectUri: body.redirect_uri, state: body.state ?? '', clientId: CLIENT_ID,
  })
  return json({ token: startSession(service, sub, 'app', label).token })
}

/** POST /auth/logout: ends the caller's own session. */
export async function logout (request, service) {
  endSession(service, request.session.id)
  return json({ ok: true })
}

/** GET /api/me */
export async function me (request, service) {
  const { user } = request
  return json({
    sub: user.sub,
    name: user.name,
    email: user.email,
    email_verified: user.email_verified === 1,
    notes: service.db.noteCount(user.sub),
    used: service.db.usedBy(user.sub),
    limit: user.storage_limit,
    fileLimit: user.file_limit,
  })
}

/** GET /api/sessions */
export async function listSessions (request, service) {
  return json(service.db.sessionsOf(request.user.sub).map(row => ({
    id: row.id,
    kind: row.kind,
    label: row.label,
    current: row.id === request.session.id,
    last_used: new Date(row.last_used).toISOString(),
  })))
}

/** DELETE /api/sessions/:id: signs one of the caller's own sessions out. */
export async function deleteSession (request, service) {
  const session = service.db.sessionById(request.params.id)
  if (!session || session.sub !== request.user.sub) throw httpError(404, "That session isn't there any more.")
  endSession(service, session.id)
  return json({ ok: true })
}
