// Shared fixtures for the stand-in tests: a real instance on loopback port 0, plain HTTP calls,
// live sockets that wait for frames, and Yjs documents built in the test.

import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { randomUUID } from 'node:crypto'
import WebSocket from 'ws'
import * as Y from 'yjs'
import { startService } from '../../service/server.js'

const WAIT_MS = 10_000

/** Starts a stand-in with test controls in a fresh folder; `close` also removes the folder. */
export async function startStandIn (options = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'tessik-stand-in-'))
  const running = await startService({ port: 0, idPort: 0, dataDir, test: true, ...options })
  return {
    ...running,
    dataDir,
    close: async () => {
      await running.close()
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
}

/**
 * One HTTP call. `body` goes as JSON unless it is a Buffer; `raw` keeps the reply bytes.
 * @returns {Promise<{ status: number, headers: Headers, body: any, bytes?: Buffer }>}
 */
export async function call (base, method, path, { token, body, headers = {}, raw = false } = {}) {
  const init = { method, headers: { ...headers } }
  if (token !== undefined) init.headers.authorization = `Bearer ${token}`
  if (Buffer.isBuffer(body) || body instanceof Uint8Array) {
    init.body = body
  } else if (typeof body === 'string') {
    init.body = body
  } else if (body !== undefined) {
    init.body = JSON.stringify(body)
    init.headers['content-type'] ??= 'application/json'
  }
  const res = await fetch(base + path, { ...init, redirect: 'manual' })
  const bytes = Buffer.from(await res.arrayBuffer())
  let parsed = null
  if ((res.headers.get('content-type') ?? '').includes('application/json')) parsed = JSON.parse(bytes.toString('utf8'))
  else if (!raw) parsed = bytes.toString('utf8')
  return { status: res.status, headers: res.headers, body: parsed, bytes }
}

/** Makes a user through the test controls; answers {sub, name, email, token, session}. */
export async function makeUser (base, fields = {}) {
  const email = fields.email ?? `${randomUUID().slice(0, 8)}@example.com`
  const res = await call(base, 'POST', '/test/users', { body: { name: email.split('@')[0], ...fields, email } })
  if (res.status !== 200) throw new Error(`makeUser: ${res.status} ${JSON.stringify(res.body)}`)
  return res.body
}

/** Another device (session) of the same user. */
export async function addDevice (base, user, device = 'Second device') {
  const res = await call(base, 'POST', '/test/sessions', { body: { sub: user.sub, device } })
  return { ...user, token: res.body.token, session: res.body.session }
}

/** A small fluent client for one signed-in device. */
export function device (base, user) {
  const as = (method, path, options = {}) => call(base, method, path, { token: user.token, ...options })
  return {
    user,
    get: (path, options) => as('GET', path, options),
    post: (path, body, options) => as('POST', path, { body, ...options }),
    put: (path, body, options) => as('PUT', path, { body, ...options }),
    patch: (path, body) => as('PATCH', path, { body }),
    del: path => as('DELETE', path),
    push: (notes = [], notebooks = []) => as('POST', '/api/sync', { body: { notebooks, notes } }),
    pull: since => as('GET', `/api/sync?since=${since}`),
    /** Pulls every page from `since`; answers the pages and the last cursor. */
    async pullAll (since = '0') {
      const pages = []
      let cursor = since
      for (let i = 0; i < 1000; i++) {
        const res = await as('GET', `/api/sync?since=${cursor}`)
        if (res.status !== 200) throw new Error(`pull: ${res.status} ${JSON.stringify(res.body)}`)
        pages.push(res.body)
        cursor = res.body.cursor
        if (!res.body.more) return { pages, cursor }
      }
      throw new Error('pullAll: no end of pages')
    },
  }
}

/** The wire form of bytes. */
export const b64 = bytes => Buffer.from(bytes).toString('base64')
export const fromB64 = text => new Uint8Array(Buffer.from(text, 'base64'))

/** A document update made by `fill` on a fresh document (or on `doc` when given). */
export function docUpdate (fill, doc = new Y.Doc()) {
  const before = Y.encodeStateVector(doc)
  fill(doc)
  return Y.encodeStateAsUpdate(doc, before)
}

/** A new note's push entry with a title and optional fields. */
export function newNoteEntry ({ id = randomUUID(), title = 'A note', f = {}, u = {}, t = 1000 } = {}) {
  const update = docUpdate(doc => doc.getText('title').insert(0, title))
  return {
    id,
    f: { kind: { v: 'note', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t }, ...f },
    u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: [], t }, ...u },
    updates: [b64(update)],
  }
}

/** The title text of a note's merged updates. */
export function titleOf (updates) {
  const doc = new Y.Doc()
  for (const text of updates) Y.applyUpdate(doc, fromB64(text))
  const title = doc.getText('title').toString()
  doc.destroy()
  return title
}

/** A live socket that collects frames; `next` waits for the first unread one that matches. */
export async function liveSocket (base, token, { auth = true } = {}) {
  const ws = new WebSocket(base.replace(/^http/, 'ws') + '/api/live')
  const frames = []
  const waiters = []
  let closed = null
  ws.on('message', data => {
    const frame = JSON.parse(data.toString('utf8'))
    frames.push(frame)
    for (const waiter of [...waiters]) waiter()
  })
  ws.on('close', (code, reason) => {
    closed = { code, reason: reason.toString() }
    for (const waiter of [...waiters]) waiter()
  })
  await new Promise((resolve, reject) => {
    ws.once('open', resolve)
    ws.once('error', reject)
  })
  const socket = {
    ws,
    frames,
    send: message => ws.send(typeof message === 'string' ? message : JSON.stringify(message)),
    /** Resolves with the first frame not yet taken that matches; fails after a generous wait. */
    next (match = () => true, what = 'a frame') {
      return new Promise((resolve, reject) => {
        const look = () => {
          const index = frames.findIndex(match)
          if (index >= 0) {
            done()
            resolve(frames.splice(index, 1)[0])
          } else if (closed) {
            done()
            reject(new Error(`socket closed (${closed.code}) while waiting for ${what}`))
          }
        }
        const timer = setTimeout(() => {
          done()
          reject(new Error(`no ${what} within ${WAIT_MS} ms; frames: ${JSON.stringify(frames)}`))
        }, WAIT_MS)
        const done = () => {
          clearTimeout(timer)
          waiters.splice(waiters.indexOf(look), 1)
        }
        waiters.push(look)
        look()
      })
    },
    /** Resolves with the close code once the service closes the socket. */
    closedWith () {
      return new Promise((resolve, reject) => {
        if (closed) return resolve(closed)
        const timer = setTimeout(() => reject(new Error('socket stayed open')), WAIT_MS)
        ws.once('close', code => {
          clearTimeout(timer)
          resolve({ code })
        })
      })
    },
    /**
     * Resolves once the service has handled every frame sent so far on this socket: it answers a
     * ping only after the frames before it, and it handles each frame as it arrives.
     */
    sync () {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no pong')), WAIT_MS)
        ws.once('pong', () => {
          clearTimeout(timer)
          resolve()
        })
        ws.ping()
      })
    },
    close: () => ws.close(),
  }
  if (auth) {
    socket.send({ t: 'auth', token })
    await socket.next(frame => frame.t === 'hello', 'hello')
  }
  return socket
}
