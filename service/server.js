// Assembly of the stand-in: the store, the two listeners (notes service with its live channel, and
// the identity stand-in), the reminder timer, and the dispatch every request goes through.

import { mkdirSync, readFileSync } from 'node:fs'
import http from 'node:http'
import https from 'node:https'
import { homedir } from 'node:os'
import { join } from 'node:path'
import { SIGNED_OUT, sessionForToken } from './auth.js'
import { createClock } from './clock.js'
import { openDatabase } from './db.js'
import {
  FAULT_MESSAGE, bearerToken, checkParams, compileRoutes, corsHeaders, httpError, isAborted, isLoopback, matchRoute,
  parseJsonBody, rawRefusal, readBody, sendError, sendReply,
} from './http.js'
import { startLive } from './live.js'
import { startReminders } from './reminders.js'
import { identityRoutes, notesRoutes } from './routes.js'
import { takeFailure, testRoutes } from './testing.js'
import { cookieRequestAllowed, cookieToken, openWebRoot, ownOrigin, webFile, webSignIn, webSignOut } from './web.js'

/** Where the data lives when no --data is given. */
export const defaultDataDir = () =>
  join(process.env.XDG_DATA_HOME || join(homedir(), '.local', 'share'), 'tessik-notes-stand-in')

/** The shell's own origin, the one origin allowed by default. */
export const SHELL_ORIGIN = 'tessik://localhost'

const LOOPBACK_HOSTS = new Set(['127.0.0.1', '::1', 'localhost'])

function makeDispatcher (service, table, { notes }) {
  const routes = compileRoutes(table)
  const allowed = new Set(service.options.allowOrigins)

  async function dispatch (req, res, cors) {
    let url
    try {
      url = new URL(req.url, 'http://stand-in.invalid')
    } catch {
      throw httpError(400, "That address isn't valid.")
    }
    const path = url.pathname
    if (req.method === 'OPTIONS') {
      if (!cors['access-control-allow-origin']) throw httpError(403, "Requests from that origin aren't allowed.")
      sendReply(res, { status: 204, body: '' }, cors)
      return
    }
    if (notes && !path.startsWith('/test/') && takeFailure(service, path)) {
      throw httpError(service.failures.status, 'The service failed this request on purpose, for a test.')
    }
    const found = matchRoute(routes, req.method, path)
    if (!found && notes && service.webRoot) {
      const file = webFile(service.webRoot, req.method, path)
      if (file) {
        sendReply(res, file, cors)
        return
      }
    }
    if (!found) throw httpError(404, "There's nothing here.")
    if (!found.route) throw httpError(405, "That method isn't allowed here.")
    const { route } = found
    const request = {
      method: req.method,
      path,
      query: url.searchParams,
      params: checkParams(found.params),
      headers: req.headers,
      raw: req,
      body: {},
      user: null,
      session: null,
    }
    if (route.auth) {
      let token = bearerToken(req)
      // A browser of the web build signs its requests with the session cookie instead.
      if (token === '' && notes && service.webRoot) {
        token = cookieToken(req)
        if (token !== '' && !cookieRequestAllowed(req, service.options.notesTls)) {
          throw httpError(403, "Requests from that origin aren't allowed.")
        }
      }
      const signedIn = sessionForToken(service, token)
      if (!signedIn) throw httpError(401, SIGNED_OUT)
      request.user = signedIn.user
      request.session = signedIn.session
    }
    if (route.body === 'json') request.body = parseJsonBody(await readBody(req, route.limit))
    if (route.body === 'form') request.body = new URLSearchParams((await readBody(req, route.limit)).toString('utf8'))
    const reply = await route.handler(request, service)
    sendReply(res, reply, cors)
  }

  return (req, res) => {
    const cors = corsHeaders(req.headers.origin, allowed)
    dispatch(req, res, cors).catch(error => {
      if (isAborted(error)) {
        service.log(`Request aborted by the client: ${req.method} ${pathOf(req.url)}`)
        res.destroy()
        return
      }
      if (res.headersSent) {
        res.destroy()
        return
      }
      if (error.status) {
        sendError(res, error.status, error.message, cors)
        return
      }
      service.fault(`${req.method} ${pathOf(req.url)} failed`, error)
      sendError(res, 500, FAULT_MESSAGE, cors)
    })
  }
}

const listen = (server, port, host) => new Promise((resolve, reject) => {
  server.once('error', reject)
  server.listen(port, host, () => {
    server.off('error', reject)
    resolve(server.address().port)
  })
})

/** The path of a request address, for the log (the query may hold a file name). */
function pathOf (address) {
  try {
    return new URL(address, 'http://stand-in.invalid').pathname
  } catch {
    return '(an address that is not valid)'
  }
}

/** Writes a line to the error output; the default log of the stand-in. */
const logToStderr = text => { process.stderr.write(`${text}\n`) }

/**
 * Answers a request the HTTP parser could not read (a bad header line, a Content-Length that is
 * not a number, headers that are too large) with a JSON error like every other refusal.
 */
function refuseUnreadable (error, socket) {
  if (error.code === 'ECONNRESET' || !socket.writable) {
    socket.destroy()
    return
  }
  if (error.code === 'HPE_HEADER_OVERFLOW') socket.end(rawRefusal(431, 'The request headers are too large.'))
  else if (error.code === 'ERR_HTTP_REQUEST_TIMEOUT') socket.end(rawRefusal(408, 'The request took too long to arrive.'))
  else socket.end(rawRefusal(400, "That request isn't valid HTTP."))
}

const urlHost = host => (host.includes(':') ? `[${host}]` : host)

/**
 * Starts the stand-in and resolves once both listeners are up. The caller owns the result and
 * ends it with `close`.
 * @param {object} options
 * @param {number} [options.port] notes service port (8787; 0 picks one)
 * @param {number} [options.idPort] identity stand-in port (8788; 0 picks one)
 * @param {string} [options.host] address to bind (127.0.0.1)
 * @param {string} [options.dataDir] folder of the SQLite file
 * @param {boolean} [options.devLogin] offer the development sign-in
 * @param {string} [options.tlsCert] PEM certificate file; with `tlsKey`, the identity stand-in serves https
 * @param {string} [options.tlsKey] PEM key file
 * @param {boolean} [options.notesTls] serve the notes service (and its live channel) over TLS too
 * @param {string[]} [options.allowOrigins] CORS origins (the shell's own origin)
 * @param {boolean} [options.test] mount the test controls (loopback only)
 * @param {string} [options.webRoot] folder of the built web client, served at "/" with cookie sessions
 * @param {(text: string) => void} [options.log] where faults and aborted requests are reported,
 *   one text each (faults with their stack); the error output by default
 * @returns {Promise<{ notesUrl: string, identityUrl: string, issuer: string, webUrl: string, service: object, close: () => Promise<void> }>}
 */
export async function startService (options = {}) {
  const settings = {
    port: 8787,
    idPort: 8788,
    host: '127.0.0.1',
    dataDir: defaultDataDir(),
    devLogin: false,
    tlsCert: null,
    tlsKey: null,
    notesTls: false,
    allowOrigins: [SHELL_ORIGIN],
    test: false,
    webRoot: null,
    log: logToStderr,
    ...options,
  }
  const loopback = LOOPBACK_HOSTS.has(settings.host)
  if (settings.test && !loopback) throw new Error('Test controls run only on a loopback address.')
  if (Boolean(settings.tlsCert) !== Boolean(settings.tlsKey)) throw new Error('Give both --tls-cert and --tls-key, or neither.')
  if (settings.notesTls && !settings.tlsCert) throw new Error('--notes-tls needs --tls-cert and --tls-key.')
  const tls = settings.tlsCert ? { cert: readFileSync(settings.tlsCert), key: readFileSync(settings.tlsKey) } : null

  mkdirSync(settings.dataDir, { recursive: true, mode: 0o700 })
  const db = openDatabase(join(settings.dataDir, 'notes.sqlite'))
  let issuer = ''
  const service = {
    db,
    clock: createClock(),
    options: settings,
    codes: new Map(),
    failures: null,
    live: null,
    reminders: null,
    webRoot: settings.webRoot ? openWebRoot(settings.webRoot) : null,
    issuer: () => issuer,
    log: settings.log,
    /** Reports a fault of ours: what failed, with the error's stack. */
    fault: (what, error) => settings.log(`${what}: ${error?.stack ?? error}`),
  }
  service.live = startLive(service)
  service.reminders = startReminders(service)

  let notesTable = settings.test ? [...notesRoutes, ...testRoutes] : notesRoutes
  if (service.webRoot) {
    notesTable = [
      ['GET', '/auth/login', webSignIn, { auth: false }],
      ['GET', '/auth/signup', webSignIn, { auth: false }],
      ['POST', '/auth/logout', webSignOut, { auth: false }],
      ...notesTable.filter(([method, path]) => !(method === 'POST' && path === '/auth/logout')),
    ]
  }
  const notesHandler = makeDispatcher(service, notesTable, { notes: true })
  const identityHandler = makeDispatcher(service, identityRoutes, { notes: false })
  const notesServer = settings.notesTls ? https.createServer(tls, notesHandler) : http.createServer(notesHandler)
  const identityServer = tls ? https.createServer(tls, identityHandler) : http.createServer(identityHandler)
  const allowed = new Set(settings.allowOrigins)
  for (const server of [notesServer, identityServer]) {
    // Idle connections stay open for a minute: with Node's five seconds a client that pauses to
    // build a large push can start writing just as the socket is closed under it.
    server.keepAliveTimeout = 60_000
    server.on('clientError', refuseUnreadable)
  }

  notesServer.on('upgrade', (req, socket, head) => {
    let path = ''
    try {
      path = new URL(req.url, 'http://stand-in.invalid').pathname
    } catch {
      path = ''
    }
    const origin = req.headers.origin
    // The web client's own pages upgrade from this listener's origin, with their cookie.
    const fromWebPage = Boolean(service.webRoot) && origin === ownOrigin(req, settings.notesTls)
    if (path !== '/api/live') {
      socket.end(rawRefusal(404, "There's nothing here."))
    } else if (origin && !allowed.has(origin) && !fromWebPage) {
      socket.end(rawRefusal(403, "Requests from that origin aren't allowed."))
    } else {
      const signedIn = fromWebPage ? sessionForToken(service, cookieToken(req)) : null
      service.live.handleUpgrade(req, socket, head, signedIn)
    }
  })
  const guardLoopback = server => server.on('connection', socket => {
    // Belt and braces for test controls: even a misbound listener answers only this machine.
    if (settings.test && !isLoopback(socket.remoteAddress)) socket.destroy()
  })
  guardLoopback(notesServer)
  guardLoopback(identityServer)

  let notesPort
  let idPort
  try {
    notesPort = await listen(notesServer, settings.port, settings.host)
    idPort = await listen(identityServer, settings.idPort, settings.host)
  } catch (error) {
    service.live.close()
    service.reminders.stop()
    notesServer.close()
    db.close()
    throw error
  }
  // The shell accepts a sign-in address only on the identity host, which is "localhost" locally.
  const idHost = loopback ? 'localhost' : urlHost(settings.host)
  issuer = `${tls ? 'https' : 'http'}://${idHost}:${idPort}`
  const notesUrl = `${settings.notesTls ? 'https' : 'http'}://${urlHost(settings.host)}:${notesPort}`

  async function close () {
    service.reminders.stop()
    service.live.close()
    await Promise.all([notesServer, identityServer].map(server => new Promise(resolve => {
      server.close(() => resolve())
      server.closeAllConnections()
    })))
    db.close()
  }

  // Browsers give service workers only to https pages and to the host "localhost".
  const webUrl = service.webRoot
    ? `${settings.notesTls ? 'https' : 'http'}://${loopback ? 'localhost' : urlHost(settings.host)}:${notesPort}/`
    : ''
  return { notesUrl, identityUrl: issuer, issuer, webUrl, service, close }
}
