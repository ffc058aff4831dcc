// Shared fixtures for the stand-in tests: a real instance on loopback port 0, plain HTTP calls,
// live sockets that wait for frames, and Yjs documents built in the test.

import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { randomUUID } from 'node:crypto'
import { fileURLToPath } from 'node:url'
import WebSocket from 'ws'
import * as Y from 'yjs'
import { startService } from '../../service/server.js'

const WAIT_MS = 10_000
const MAIN = fileURLToPath(new URL('../../service/main.js', import.meta.url))
const STACK_LINE = /^\s+at\s/m

/** A fresh folder for a stand-in's data; the caller removes it. */
export const tempDir = (prefix = 'tessik-stand-in-') => mkdtempSync(join(tmpdir(), prefix))

/** A log that keeps its lines and lets a test wait for one. */
function newLog () {
  const lines = []
  const waiters = new Set()
  return {
    lines,
    add (text) {
      lines.push(text)
      for (const waiter of [...waiters]) waiter()
    },
    /** Resolves with the first line that matches `pattern`, waiting for it if need be. */
    waitFor (pattern) {
      return new Promise((resolve, reject) => {
        const look = () => {
          const line = lines.find(text => pattern.test(text))
          if (line === undefined) return
          waiters.delete(look)
          clearTimeout(timer)
          resolve(line)
        }
        const timer = setTimeout(() => {
          waiters.delete(look)
          reject(new Error(`no log line like ${pattern} within ${WAIT_MS} ms; log: ${JSON.stringify(lines)}`))
        }, WAIT_MS)
        waiters.add(look)
        look()
      })
    },
  }
}

/** Fails when the service wrote a stack trace, which it must do only for a fault of its own. */
function checkNoStack (log, allowed) {
  const stacks = log.lines.filter(text => STACK_LINE.test(text))
  if (stacks.length > 0 && !allowed) throw new Error(`the stand-in wrote a stack trace:\n${stacks.join('\n')}`)
}

function startProcess (options, dataDir, log) {
  const args = ['--port', '0', '--id-port', '0', '--data', dataDir, ...(options.test === false ? [] : ['--test']), ...(options.args ?? [])]
  const child = spawn(process.execPath, [MAIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'] })
  const exited = new Promise(resolve => child.once('exit', (code, signal) => resolve({ code, signal })))
  let stderr = ''
  child.stderr.setEncoding('utf8')
  child.stderr.on('data', chunk => {
    stderr += chunk
    log.add(chunk)
  })
  return new Promise((resolve, reject) => {
    const found = {}
    const lines = createInterface({ input: child.stdout })
    lines.on('line', line => {
      const [name, url] = line.split(' ')
      found[name] = url
      if (found.notes && found.identity) resolve({ notesUrl: found.notes, identityUrl: found.identity, issuer: found.identity, child, exited })
    })
    exited.then(({ code }) => reject(new Error(`the stand-in exited with ${code} before listening: ${stderr}`)))
  })
}

/**
 * Starts a stand-in on loopback port 0 with its test controls (`test: false` leaves them out),
 * in a fresh data folder that `close` removes (a `dataDir` given by the caller stays). It runs in
 * this process, taking the other options as `startService` does, or with `command: true` as
 * `node service/main.js` with the flags in `args` (then `child` and `exited` are there too).
 * Everything the service logs is kept in `log`; `close` fails when a stack trace is among it,
 * unless the test provokes a fault on purpose and says so with `faults: true`.
 * @param {{ command?: boolean, args?: string[], faults?: boolean, dataDir?: string } & Record<string, any>} [options]
 */
export async function startStandIn ({ command = false, args, faults = false, dataDir: given, ...options } = {}) {
  const dataDir = given ?? tempDir()
  const log = newLog()
  const removeData = () => { if (!given) rmSync(dataDir, { recursive: true, force: true }) }
  let running
  try {
    running = command
      ? await startProcess({ ...options, args }, dataDir, log)
      : await startService({ port: 0, idPort: 0, dataDir, test: true, ...options, log: text => log.add(text) })
  } catch (error) {
    removeData()
    throw error
  }
  return {
    ...running,
    dataDir,
    log,
    close: async () => {
      if (command) {
        if (running.child.exitCode === null && running.child.signalCode === null) running.child.kill('SIGTERM')
        await running.exited
      } else {
        await running.close()
      }
      removeData()
      checkNoStack(log, faults)
    },
  }
}

/**
 * One HTTP call. `body` goes as JSON unless it is a Buffer; `raw` keeps the reply bytes.
 * @param {string} base
 * @param {string} method
 * @param {string} path
 * @param {{ token?: string, body?: any, headers?: Record<string, string>, raw?: boolean }} [options]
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

/**
 * Writes `text` as it is to the service's port and reads until the service closes the
 * connection; for requests no HTTP client would send.
 * @returns {Promise<{ status: number, head: string, body: string }>}
 */
export function rawExchange (base, text) {
  const { hostname, port } = new URL(base)
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), hostname, () => socket.write(text))
    let reply = ''
    socket.setEncoding('utf8')
    socket.on('data', chunk => { reply += chunk })
    socket.on('error', reject)
    socket.on('close', () => {
      const [head, ...rest] = reply.split('\r\n\r\n')
      resolve({ status: Number(head.split(' ')[1]), head, body: rest.join('\r\n\r\n') })
    })
  })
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

/** A document whose only content is an attachment with a `name` that cannot become text. */
export const nameThatThrows = () => docUpdate(doc => {
  const attachment = new Y.XmlElement('attachment')
  // Any JSON value may sit in an attribute; this one throws when turned into text.
  attachment.setAttribute('name', /** @type {any} */ ({ toString: 1 }))
  doc.getXmlFragment('body').insert(0, [attachment])
})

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
