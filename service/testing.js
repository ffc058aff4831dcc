// Test controls, mounted under "/test/" only when the service starts with --test, and answered
// only to callers on this machine sending JSON (which a page elsewhere cannot do without CORS).

import { startSession } from './auth.js'
import { httpError, isLoopback, json } from './http.js'
import { createUser } from './identity.js'

const testOnly = handler => async (request, service) => {
  if (!isLoopback(request.raw.socket.remoteAddress)) throw httpError(403, 'Test controls answer only on this machine.')
  if (!String(request.headers['content-type'] ?? '').startsWith('application/json')) {
    throw httpError(415, 'Test controls take JSON.')
  }
  return handler(request, service)
}

const optionalCount = (value, name) => {
  if (value === undefined) return undefined
  if (!Number.isSafeInteger(value) || value < 0) throw httpError(400, `${name} must be a whole number.`)
  return value
}

/** POST /test/users {email, name?, email_verified? = true, password?, limit?, fileLimit?, device?} */
async function createTestUser (request, service) {
  const body = request.body
  if (body.password !== undefined && typeof body.password !== 'string') throw httpError(400, 'The password must be a text.')
  const user = await createUser(service, {
    name: body.name ?? '',
    email: body.email,
    password: body.password,
    verified: body.email_verified ?? true,
    limit: optionalCount(body.limit, 'limit'),
    fileLimit: optionalCount(body.fileLimit, 'fileLimit'),
  })
  const { token, session } = startSession(service, user.sub, 'app', String(body.device ?? 'Test device'))
  return json({ sub: user.sub, name: user.name, email: user.email, token, session })
}

/** POST /test/sessions {sub, device?}: another signed-in device of a user. */
async function createTestSession (request, service) {
  const user = typeof request.body.sub === 'string' ? service.db.userBySub(request.body.sub) : undefined
  if (!user) throw httpError(404, "That user isn't there.")
  const device = String(request.body.device ?? 'Test device')
  const kind = request.body.kind === undefined ? 'app' : String(request.body.kind)
  return json(startSession(service, user.sub, kind, device))
}

// The service writes its times as ISO text and keeps versions by day, so its clock stays within
// the years ISO text writes with four digits.
const LAST_CLOCK_MS = Date.UTC(9999, 11, 31, 23, 59, 59, 999)

/** POST /test/clock {at: ISO text or ms} or {advance: ms}; answers {now}. Due reminders go out at once. */
async function setClock (request, service) {
  const { at, advance } = request.body
  let target
  if (at !== undefined) {
    target = typeof at === 'number' ? at : typeof at === 'string' ? Date.parse(at) : NaN
  } else if (advance !== undefined) {
    target = typeof advance === 'number' ? service.clock.now() + advance : NaN
  } else {
    throw httpError(400, 'Give at or advance.')
  }
  if (!Number.isFinite(target)) throw httpError(400, "That time isn't valid.")
  if (target < 0 || target > LAST_CLOCK_MS) throw httpError(400, 'That time is outside the years 1970 to 9999.')
  service.clock.set(target)
  service.reminders.tick()
  return json({ now: new Date(service.clock.now()).toISOString() })
}

/** POST /test/fail {count, status, path?}: the next `count` requests under /api/ or /auth/ (or `path`) fail. */
async function failNext (request, service) {
  const { count, status, path } = request.body
  if (!Number.isSafeInteger(count) || count < 0) throw httpError(400, 'count must be a whole number.')
  if (!Number.isSafeInteger(status) || status < 400 || status > 599) throw httpError(400, 'status must be from 400 to 599.')
  if (path !== undefined && (typeof path !== 'string' || !path.startsWith('/'))) throw httpError(400, 'path must begin with "/".')
  service.failures = { count, status, path: path ?? null }
  return json({ ok: true })
}

/** POST /test/drop-sockets {sub?}: cuts live sockets off; answers {dropped}. */
async function dropSockets (request, service) {
  const sub = request.body.sub
  if (sub !== undefined && typeof sub !== 'string') throw httpError(400, 'sub must be a text.')
  return json({ dropped: service.live.drop(sub) })
}

/** POST /test/sockets {sub}: the user's signed-in live sockets, each with the notes it has open. */
async function listSockets (request, service) {
  const sub = request.body.sub
  if (typeof sub !== 'string') throw httpError(400, 'sub must be a text.')
  return json({ sockets: service.live.socketsOf(sub) })
}

/** The test-control routes, in the route-table form. */
export const testRoutes = [
  ['POST', '/test/users', testOnly(createTestUser), { auth: false, body: 'json' }],
  ['POST', '/test/sessions', testOnly(createTestSession), { auth: false, body: 'json' }],
  ['POST', '/test/clock', testOnly(setClock), { auth: false, body: 'json' }],
  ['POST', '/test/fail', testOnly(failNext), { auth: false, body: 'json' }],
  ['POST', '/test/drop-sockets', testOnly(dropSockets), { auth: false, body: 'json' }],
  ['POST', '/test/sockets', testOnly(listSockets), { auth: false, body: 'json' }],
]

/** True when a request should fail by a test's order; counts it off. */
export function takeFailure (service, path) {
  const failures = service.failures
  if (!failures || failures.count === 0) return false
  if (failures.path ? !path.startsWith(failures.path) : !(path.startsWith('/api/') || path.startsWith('/auth/'))) return false
  failures.count--
  return true
}
