// The web build's side of the stand-in: the built client served at "/", sessions kept in a
// cookie for the browser, and the sign-in and sign-up by navigation. Only with --web.

import { existsSync, readFileSync, realpathSync, statSync } from 'node:fs'
import { extname, join, sep } from 'node:path'
import { endSession, sessionForToken, startSession } from './auth.js'
import { bearerToken, httpError } from './http.js'
import { devUser } from './identity.js'
import { messagePage } from './pages.js'

/** The cookie that holds a browser's session token. */
export const SESSION_COOKIE = 'tessik_session'
/** How long a browser stays signed in without coming back: 400 days, the most browsers keep. */
const COOKIE_MAX_AGE_S = 400 * 24 * 60 * 60

/** Paths that belong to the service and never name a file of the client. */
const SERVICE_PATHS = ['/api/', '/auth/', '/test/', '/internal/']

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.ttf': 'font/ttf',
  '.txt': 'text/plain; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.json': 'application/json',
}

/** The session token a browser's cookie carries, or "". */
export function cookieToken (req) {
  const header = req.headers.cookie
  if (typeof header !== 'string') return ''
  for (const part of header.split(';')) {
    const at = part.indexOf('=')
    if (at > 0 && part.slice(0, at).trim() === SESSION_COOKIE) return part.slice(at + 1).trim()
  }
  return ''
}

/** The origin a browser sees this listener at, from the request's own Host header. */
export function ownOrigin (req, tls) {
  return `${tls ? 'https' : 'http'}://${req.headers.host ?? ''}`
}

/**
 * Whether a request that a browser made with its cookie may act: reads always; anything else
 * only from the page's own origin (or without an Origin header, which browsers always send for
 * these), so another site cannot act in the user's name.
 */
export function cookieRequestAllowed (req, tls) {
  if (req.method === 'GET' || req.method === 'HEAD') return true
  const origin = req.headers.origin
  return origin === undefined || origin === ownOrigin(req, tls)
}

/** A Set-Cookie header value that stores `token`, or clears the cookie when it is "". */
export function sessionCookie (token, tls) {
  const base = `${SESSION_COOKIE}=${token}; Path=/; HttpOnly; SameSite=Lax${tls ? '; Secure' : ''}`
  return token === '' ? `${base}; Max-Age=0` : `${base}; Max-Age=${COOKIE_MAX_AGE_S}`
}

/** The name a browser session goes by in the list of signed-in devices. */
export function browserLabel (userAgent) {
  const agent = typeof userAgent === 'string' ? userAgent : ''
  const has = word => agent.includes(word)
  let browser = 'A browser'
  if (has('Firefox/')) browser = 'Firefox'
  else if (has('Edg/')) browser = 'Edge'
  else if (has('OPR/')) browser = 'Opera'
  else if (has('Chrome/') || has('Chromium/')) browser = 'Chrome'
  else if (has('Safari/')) browser = 'Safari'
  let system = 'Linux'
  if (has('Windows')) system = 'Windows'
  else if (has('iPhone') || has('iPad')) system = 'iPhone'
  else if (has('Mac OS X') || has('Macintosh')) system = 'Mac'
  else if (has('Android')) system = 'Android'
  return `${browser} on ${system}`
}

/**
 * Where to go back to after signing in: only a path of this origin (one "/" and not "//" or
 * "/\", which browsers read as another host); anything else goes to "/". Characters outside
 * printable ASCII are percent-encoded as UTF-8, since a header can carry nothing else.
 */
export function safeReturn (value) {
  if (typeof value !== 'string' || !value.startsWith('/') || value.startsWith('//') || value.startsWith('/\\')) return '/'
  if (/[\u0000-\u001f\u007f]/.test(value)) return '/'
  try {
    return value.replace(/[^\u0021-\u007e]/gu, character => encodeURIComponent(character))
  } catch {
    return '/' // a lone surrogate, which no encoding can carry
  }
}

/**
 * GET /auth/login?return=PATH and GET /auth/signup: with the development sign-in, signs the
 * browser in at once as the development account and goes back to the app.
 */
export async function webSignIn (request, service) {
  if (!service.options.devLogin) {
    return messagePage(501, 'This stand-in signs browsers in only with its development sign-in (--dev-login).')
  }
  const user = devUser(service)
  // The reply is settled before the session starts, so no session is made that nobody gets.
  const target = request.path === '/auth/login' ? safeReturn(request.query.get('return')) : '/'
  const { token } = startSession(service, user.sub, 'web', browserLabel(request.headers['user-agent']))
  return {
    status: 302,
    headers: { location: target, 'set-cookie': sessionCookie(token, service.options.notesTls) },
    body: '',
  }
}

/**
 * POST /auth/logout for browsers: ends the cookie's session when there is one and always clears
 * the cookie, so a browser whose session ended elsewhere is not left holding it.
 */
export async function webSignOut (request, service) {
  if (!cookieRequestAllowed(request.raw, service.options.notesTls)) throw httpError(403, "Requests from that origin aren't allowed.")
  const found = sessionForToken(service, bearerToken(request.raw) || cookieToken(request.raw))
  if (found) endSession(service, found.session.id)
  return { status: 200, headers: { 'set-cookie': sessionCookie('', service.options.notesTls) }, body: { ok: true } }
}

/** Opens the folder of the built client; refuses to start without its page. */
export function openWebRoot (folder) {
  if (!existsSync(join(folder, 'index.html'))) {
    throw new Error(`${folder} holds no built web client (index.html); run "vite build --mode web" first.`)
  }
  return realpathSync(folder)
}

/**
 * A file of the built client, for GET and HEAD outside the service's own paths: "/" is the page,
 * every other path a file under the folder. The worker and the page are never cached unchecked,
 * so a new build reaches browsers; the hashed assets may be kept.
 * @returns {{ status: number, headers: Record<string, string>, body: Buffer | string } | null}
 */
export function webFile (root, method, path) {
  if (method !== 'GET' && method !== 'HEAD') return null
  if (SERVICE_PATHS.some(prefix => path.startsWith(prefix))) return null
  let relative
  try {
    relative = decodeURIComponent(path === '/' ? '/index.html' : path)
  } catch {
    throw httpError(400, "That address isn't valid.")
  }
  if (relative.includes('\0') || relative.split('/').some(part => part === '..' || part.includes('\\'))) return null
  const file = join(root, relative)
  if (!file.startsWith(root + sep)) return null
  let real
  try {
    real = realpathSync(file)
    if (!real.startsWith(root + sep) || !statSync(real).isFile()) return null
  } catch {
    return null
  }
  const type = TYPES[extname(real)] ?? 'application/octet-stream'
  const cache = relative.startsWith('/assets/') ? 'public, max-age=31536000, immutable' : 'no-cache'
  // Node leaves the body out of a HEAD reply itself, with the right length.
  const body = readFileSync(real)
  return { status: 200, headers: { 'content-type': type, 'cache-control': cache, 'x-content-type-options': 'nosniff' }, body }
}
