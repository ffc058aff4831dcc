// The HTTP edge shared by both listeners: the route table, the request record handlers see,
// bodies with their limits, CORS, and the one way every reply and every error goes out.

import { STATUS_CODES } from 'node:http'
import { MAX_DRAINED_BODY, MAX_JSON_BODY } from './limits.js'

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/** True for a UUID text in any letter case. */
export const isUuid = value => typeof value === 'string' && UUID.test(value)

/**
 * An error that reaches the client as `status` with `message` as its `error` sentence. Anything
 * thrown without a status is a fault of ours and goes out as a 500 with a fixed sentence.
 */
export function httpError (status, message) {
  const error = /** @type {Error & { status: number }} */ (new Error(message))
  error.status = status
  return error
}

/** A JSON reply. */
export const json = (body, status = 200) => ({ status, body })

const ALLOW_METHODS = 'GET, POST, PUT, PATCH, DELETE, OPTIONS'
const ALLOW_HEADERS = 'Authorization, Content-Type'

/** The CORS headers for a request from `origin`, or none when that origin is not allowed. */
export function corsHeaders (origin, allowed) {
  if (!origin || !allowed.has(origin)) return {}
  return {
    'access-control-allow-origin': origin,
    'access-control-allow-methods': ALLOW_METHODS,
    'access-control-allow-headers': ALLOW_HEADERS,
    'access-control-max-age': '600',
    vary: 'Origin',
  }
}

/** @typedef {{ auth?: boolean, body?: 'none' | 'json' | 'form' | 'raw', limit?: number }} RouteOptions */

/**
 * Compiles a route table. Each entry is [method, pattern, handler, options]; ":name" segments
 * become params, and every param must be a UUID, since the client only ever puts ids there.
 * Options: `auth` (default true) asks for a signed-in caller; `body` is "json", "form" or
 * "raw" (the handler reads it itself with `request.readBody`); `limit` caps a JSON body.
 * @param {Array<[string, string, Function, RouteOptions?]>} table
 */
export function compileRoutes (table) {
  return table.map(([method, pattern, handler, options = /** @type {RouteOptions} */ ({})]) => ({
    method,
    segments: pattern.split('/').slice(1),
    handler,
    auth: options.auth ?? true,
    body: options.body ?? 'none',
    limit: options.limit ?? MAX_JSON_BODY,
  }))
}

/** Finds the route for a path: {route, params}, {allowed} when only the method is wrong, or none. */
export function matchRoute (routes, method, path) {
  const parts = path.split('/').slice(1)
  let pathMatched = false
  for (const route of routes) {
    if (route.segments.length !== parts.length) continue
    const params = {}
    let matched = true
    for (let i = 0; i < parts.length && matched; i++) {
      const segment = route.segments[i]
      if (segment.startsWith(':')) params[segment.slice(1)] = parts[i]
      else matched = segment === parts[i]
    }
    if (!matched) continue
    pathMatched = true
    if (route.method === method) return { route, params }
  }
  return pathMatched ? { allowed: false } : null
}

/** Decodes and checks a route's params: each must be a UUID, kept in lower case. */
export function checkParams (params) {
  const out = {}
  for (const [name, raw] of Object.entries(params)) {
    let value
    try {
      value = decodeURIComponent(raw)
    } catch {
      throw httpError(400, "That address isn't valid.")
    }
    if (!isUuid(value)) throw httpError(400, "That id isn't valid.")
    out[name] = value.toLowerCase()
  }
  return out
}

/**
 * Reads a request body of at most `limit` bytes. A longer one is refused with 413, but only once
 * the rest has been read and thrown away: a client that writes its whole body before reading
 * (as the desktop web view does) would otherwise meet a reset connection instead of the answer.
 * What is thrown away is bounded by MAX_DRAINED_BODY; past it the refusal goes at once and the
 * connection closes.
 * @returns {Promise<Buffer>}
 */
export function readBody (req, limit, tooLarge = 'That request is too large.') {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length'])
    const refuse = () => reject(httpError(413, tooLarge))
    if (Number.isFinite(declared) && declared > MAX_DRAINED_BODY) {
      refuse()
      return
    }
    let refused = Number.isFinite(declared) && declared > limit
    let chunks = []
    let size = 0
    let done = false
    req.on('data', chunk => {
      if (done) return
      size += chunk.length
      if (size > MAX_DRAINED_BODY) {
        done = true
        refuse()
        return
      }
      if (!refused && size > limit) {
        refused = true
        chunks = []
      }
      if (!refused) chunks.push(chunk)
    })
    req.on('end', () => {
      if (done) return
      done = true
      if (refused) refuse()
      else resolve(Buffer.concat(chunks, size))
    })
    const aborted = () => {
      if (!done) {
        done = true
        reject(abortedError())
      }
    }
    // A client that goes away mid-body is no fault of ours: it gets no reply, and the log says so.
    req.on('error', aborted)
    req.on('close', () => {
      if (!req.complete) aborted()
    })
  })
}

/** The error a body read ends with when the client went away before sending all of it. */
function abortedError () {
  const error = /** @type {Error & { aborted: boolean }} */ (new Error('The client went away before sending the whole request.'))
  error.aborted = true
  return error
}

/** True for the error of a request the client abandoned. */
export const isAborted = error => error?.aborted === true

/** Parses a JSON body; it must be an object. */
export function parseJsonBody (bytes) {
  if (bytes.length === 0) return {}
  let value
  try {
    value = JSON.parse(bytes.toString('utf8'))
  } catch {
    throw httpError(400, "The request isn't valid JSON.")
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw httpError(400, 'The request must be a JSON object.')
  }
  return value
}

/** The bearer token of a request, or "" when there is none. */
export function bearerToken (req) {
  const header = req.headers.authorization
  if (typeof header !== 'string') return ''
  const match = /^Bearer (.*)$/.exec(header)
  return match ? match[1].trim() : ''
}

/** True when the peer of a socket is on this machine. */
export function isLoopback (address) {
  return address === '127.0.0.1' || address === '::1' || address === '::ffff:127.0.0.1'
}

/**
 * Sends a handler's reply. A Buffer or text body goes as it is with the content type given in
 * `headers`; anything else as JSON. Every reply carries the CORS headers worked out for it.
 */
export function sendReply (res, reply, cors) {
  const headers = { ...cors, 'cache-control': 'no-store', ...(reply.headers ?? {}) }
  let payload = reply.body
  if (payload === undefined || payload === null) {
    payload = Buffer.alloc(0)
  } else if (typeof payload === 'string') {
    payload = Buffer.from(payload)
  } else if (!(payload instanceof Uint8Array)) {
    // Encoded once here, so that the length header and the bytes sent come from the same buffer.
    payload = Buffer.from(JSON.stringify(payload))
    headers['content-type'] = 'application/json; charset=utf-8'
  }
  headers['content-length'] = payload.length
  res.writeHead(reply.status, headers)
  res.end(payload)
}

/** Sends an error as its status and a JSON `error` sentence. */
export function sendError (res, status, message, cors) {
  sendReply(res, { status, body: { error: message }, headers: status === 413 ? { connection: 'close' } : {} }, cors)
}

/** The sentence a fault of ours goes out with; the details stay in the service's log. */
export const FAULT_MESSAGE = 'Something went wrong on our side. Please try again.'

/**
 * A whole HTTP/1.1 refusal written straight to a socket, for the places that have no response
 * object (an upgrade, a request the parser could not read): the same JSON `error` sentence as
 * every other refusal, and the connection closed after it.
 */
export function rawRefusal (status, message) {
  const body = JSON.stringify({ error: message })
  return `HTTP/1.1 ${status} ${STATUS_CODES[status]}\r\ncontent-type: application/json; charset=utf-8\r\n` +
    `content-length: ${Buffer.byteLength(body)}\r\ncache-control: no-store\r\nconnection: close\r\n\r\n${body}`
}
