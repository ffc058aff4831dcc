// The sync engine and its floor in one page. The floor moves the same JSON with bare fetch
// calls and makes the same IndexedDB writes (one put per note, each awaited, as the store's
// flush does), and nothing else: no merging, no previews, no bookkeeping.

import { openDB } from 'idb'
import * as store from '../../client/store/index.js'
import * as api from '../../client/sync/api.js'
import * as engine from '../../client/sync/engine.js'

// A test double of the desktop bridge, so the client takes its native path (bearer token).
window.__SHELL_IPC__ = { invoke: async () => null }

const fromBase64 = api.fromBase64

/** Bodies of the engine's pushes, recorded on their way out. */
const pushBodies = []
const pullPaths = []
const realFetch = window.fetch.bind(window)
window.fetch = (url, init = {}) => {
  const address = new URL(url)
  if (init.method === 'POST' && address.pathname === '/api/sync') pushBodies.push(init.body)
  if ((init.method ?? 'GET') === 'GET' && address.pathname === '/api/sync') pullPaths.push(address.pathname + address.search)
  return realFetch(url, init)
}

function openFloorDatabase (name) {
  return openDB(name, 1, {
    upgrade (db) {
      db.createObjectStore('notes', { keyPath: 'id' })
      db.createObjectStore('notebooks', { keyPath: 'id' })
      db.createObjectStore('files', { keyPath: 'id' }).createIndex('byNote', 'noteId', { unique: false })
      db.createObjectStore('kv')
    }
  })
}

/** A stored record of a pulled note, as plain as the floor can make it. */
const floorRecord = note => ({
  id: note.id,
  owner: note.owner,
  role: note.role,
  created: Date.parse(note.created),
  edited: Date.now(),
  f: note.f,
  u: note.u,
  pf: {},
  pu: {},
  state: note.updates.length > 0 ? fromBase64(note.updates[0]) : new Uint8Array([0, 0]),
  acked: new Uint8Array([0]),
  dirty: 0,
  preview: { title: '', text: '', items: [], files: [], search: '' },
  people: note.people,
  bytes: note.bytes,
  known: true
})

const auth = token => ({ headers: { Authorization: 'Bearer ' + token }, credentials: 'omit' })

/** Pulls every page from `since` with bare fetch and puts each note; answers the last cursor. */
async function floorPull (db, base, token, since) {
  let cursor = since
  for (;;) {
    const response = await realFetch(`${base}/api/sync?since=${encodeURIComponent(cursor)}`, auth(token))
    const page = await response.json()
    for (const note of page.notes) await db.put('notes', floorRecord(note))
    cursor = page.cursor
    await db.put('kv', cursor, 'cursor')
    if (!page.more) return cursor
  }
}

window.bench = {
  async open ({ base, token, user }) {
    localStorage.setItem('tessik-notes-server', base)
    api.setToken(token)
    store.setCurrentUser({ sub: user.sub, name: user.name, email: user.email, email_verified: true })
    await store.openStore(user.sub)
    await store.loadAll()
  },

  /** The engine's first sync; answers its milliseconds. */
  async firstSync () {
    const started = performance.now()
    await engine.syncNow()
    const ms = performance.now() - started
    if (engine.syncStatus().state !== 'synced') throw new Error(`first sync ended ${JSON.stringify(engine.syncStatus())}`)
    return { ms, notes: store.notesById.size }
  },

  /** The floor of a first sync: every page fetched and every note put. */
  async floorFirstSync ({ base, token }) {
    const db = await openFloorDatabase('floor-' + crypto.randomUUID())
    const started = performance.now()
    await floorPull(db, base, token, '0')
    const ms = performance.now() - started
    const notes = await db.count('notes')
    db.close()
    return { ms, notes }
  },

  /** Changes `count` notes (title and colour), writes them, then times the run that pushes them. */
  async pushChanged (count) {
    const notes = [...store.notesById.values()].slice(0, count)
    for (const note of notes) {
      store.transactNote(note, doc => doc.getText('title').insert(doc.getText('title').length, ' changed'))
      store.setSharedField(note, 'colour', 'teal')
    }
    await store.flushSaves()
    pushBodies.length = 0
    pullPaths.length = 0
    const started = performance.now()
    await engine.syncNow()
    const ms = performance.now() - started
    if (engine.syncStatus().state !== 'synced') throw new Error(`push ended ${JSON.stringify(engine.syncStatus())}`)
    return { ms, bodies: [...pushBodies], pulls: [...pullPaths], records: notes.map(note => note.id) }
  },

  /** The floor of that push, in the same page: the same bodies posted, the same pulls, one put per changed note. */
  async floorPush ({ base, token, bodies, pulls, records }) {
    const db = await openFloorDatabase('floor-' + crypto.randomUUID())
    const started = performance.now()
    for (const body of bodies) {
      const response = await realFetch(`${base}/api/sync`, {
        ...auth(token), method: 'POST', headers: { ...auth(token).headers, 'Content-Type': 'application/json' }, body
      })
      await response.json()
    }
    for (const path of pulls) await (await realFetch(base + path, auth(token))).json()
    // The very records the engine wrote, into a database of their own.
    for (const id of records) await db.put('notes', store.notesById.get(id))
    const ms = performance.now() - started
    db.close()
    return { ms }
  }
}
window.benchReady = true
