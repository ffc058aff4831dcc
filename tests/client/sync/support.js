// Node stand-ins for what the page gives the sync code: a localStorage, the browser's online
// state, window and document events, the desktop bridge object (a test double: the real one
// lives in the shell) and a scripted notes service behind `fetch`. Module state is fresh for
// every `loadSync`, so each test opens its own engine and store.

import 'fake-indexeddb/auto'
import { vi } from 'vitest'

/** A localStorage over a Map; `failing` makes every call throw, as a locked-down profile does. */
export function memoryStorage ({ failing = false } = {}) {
  const items = new Map()
  const guard = () => {
    if (failing) throw new DOMException('The storage is not available.', 'SecurityError')
  }
  return {
    getItem: key => (guard(), items.has(key) ? items.get(key) : null),
    setItem: (key, value) => (guard(), void items.set(key, String(value))),
    removeItem: key => (guard(), void items.delete(key)),
    clear: () => items.clear()
  }
}

/**
 * Puts the page's globals in place: native (desktop) by default, online.
 * @param {{ native?: boolean, storage?: object }} [options]
 */
export function installPage ({ native = true, storage = memoryStorage() } = {}) {
  vi.stubGlobal('localStorage', storage)
  vi.stubGlobal('navigator', { onLine: true })
  vi.stubGlobal('window', new EventTarget())
  const doc = new EventTarget()
  doc.visibilityState = 'visible'
  vi.stubGlobal('document', doc)
  if (native) vi.stubGlobal('__SHELL_IPC__', { invoke: async () => null })
  return { storage, document: doc }
}

/** Fresh instances of the store and the sync modules, with a store opened for a new user. */
export async function loadSync () {
  vi.resetModules()
  const store = await import('../../../client/store/index.js')
  const files = await import('../../../client/store/files.js')
  const api = await import('../../../client/sync/api.js')
  const engine = await import('../../../client/sync/engine.js')
  const live = await import('../../../client/sync/live.js')
  const pull = await import('../../../client/sync/pull.js')
  const sub = `user-${crypto.randomUUID()}`
  store.setCurrentUser({ sub, name: 'Test', email: 't@example.com', email_verified: true })
  await store.openStore(sub)
  await store.loadAll()
  return { store, files, api, engine, live, pull, sub }
}

/**
 * A scripted notes service behind `fetch`. `answer(request)` gives {status, body, type} or
 * throws to stand for a request that got no reply; every request is recorded.
 * @param {(request: { method: string, path: string, url: string, headers: Record<string, string>, body: any }) => any} answer
 */
export function fakeService (answer) {
  const requests = []
  const fetchStub = vi.fn(async (url, init = {}) => {
    const parsed = new URL(url, 'http://page.invalid')
    const headers = { ...(init.headers ?? {}) }
    let body = init.body
    if (typeof body === 'string' && headers['Content-Type'] === 'application/json') body = JSON.parse(body)
    const request = { method: init.method ?? 'GET', path: parsed.pathname + parsed.search, url, headers, body, credentials: init.credentials }
    requests.push(request)
    const reply = await answer(request)
    if (reply instanceof Response) return reply
    const { status = 200, body: replyBody, type } = reply ?? {}
    if (replyBody === undefined) return new Response(null, { status, headers: type ? { 'content-type': type } : {} })
    if (typeof replyBody === 'string' || replyBody instanceof Blob) {
      return new Response(replyBody, { status, headers: type ? { 'content-type': type } : {} })
    }
    return new Response(JSON.stringify(replyBody), { status, headers: { 'content-type': type ?? 'application/json; charset=utf-8' } })
  })
  vi.stubGlobal('fetch', fetchStub)
  return { requests, fetch: fetchStub }
}

/** The fetch failure of a request without a reply, as browsers word it. */
export const noReply = () => {
  throw new TypeError('Failed to fetch')
}

/** An empty pull page with the given cursor. */
export const emptyPage = (cursor = '1', extra = {}) =>
  ({ notebooks: [], notes: [], gone: [], goneNotebooks: [], cursor, more: false, ...extra })

/** Answers push with every id accepted, pull with an empty page, uploads with 200. */
export function acceptingService (overrides = () => undefined) {
  return fakeService(request => {
    const special = overrides(request)
    if (special !== undefined) return special
    if (request.method === 'POST' && request.path === '/api/sync') {
      return { body: { ok: [...request.body.notebooks, ...request.body.notes].map(entry => entry.id), errors: [] } }
    }
    if (request.method === 'GET' && request.path.startsWith('/api/sync')) return { body: emptyPage() }
    if (request.method === 'PUT') return { body: { ok: true } }
    return { status: 404, body: { error: 'No such thing here.' } }
  })
}

/** Requests of one kind. */
export const pushes = requests => requests.filter(r => r.method === 'POST' && r.path === '/api/sync')
export const pulls = requests => requests.filter(r => r.method === 'GET' && r.path.startsWith('/api/sync'))

/**
 * Makes the database refuse writes (`put`) or deletions (`delete`) in one object store, as a
 * full disk does; a real disk failure cannot be brought about here. Undone by vi.restoreAllMocks.
 */
export function refuse (method, storeName) {
  const original = IDBObjectStore.prototype[method]
  return vi.spyOn(IDBObjectStore.prototype, method).mockImplementation(function (...args) {
    if (this.name === storeName) throw new DOMException('The disk is full.', 'QuotaExceededError')
    return original.apply(this, args)
  })
}
