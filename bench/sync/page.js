// The sync engine and its floor in one page. The floor moves the same JSON with bare fetch
// calls (the pages, and a note fetched whole where a page has only its latest changes) and makes
// the same IndexedDB writes, grouped as the store groups them (a pulled page's notes in one
// transaction, then the cursor), and nothing else: no merging, no previews, no bookkeeping.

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

/** One transaction writing a page's records, then the cursor, as the store's flush and the pull do. */
async function writePage (db, records, cursor) {
  const tx = db.transaction('notes', 'readwrite')
  await Promise.all([...records.map(record => tx.store.put(record)), tx.done])
  await db.put('kv', cursor, 'cursor')
}

/**
 * Pulls every page from `since` with bare fetch and writes each page's records (`recordOf` of each
 * pulled note). Answers the last cursor and the number of pages.
 */
async function floorPull (db, base, token, since, recordOf) {
  let cursor = since
  for (let pages = 1; ; pages++) {
    const response = await realFetch(`${base}/api/sync?since=${encodeURIComponent(cursor)}`, auth(token))
    const page = await response.json()
    cursor = page.cursor
    const records = []
    for (const note of page.notes) {
      const record = await recordOf(note)
      if (record !== undefined) records.push(record)
    }
    await writePage(db, records, cursor)
    if (!page.more) return { cursor, pages }
  }
}

/**
 * The first sync's record of a pulled note. An entry that carries only the changes since the
 * page's cursor is fetched whole first, as the engine must do for a note it does not hold.
 */
async function firstSyncRecord (base, token, note, counts) {
  if (note.full === true) return floorRecord(note)
  counts.whole++
  const response = await realFetch(`${base}/api/notes/${encodeURIComponent(note.id)}`, auth(token))
  return floorRecord(await response.json())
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

  /** The floor of a first sync: every page fetched, notes not sent whole fetched whole, every note put. */
  async floorFirstSync ({ base, token }) {
    const db = await openFloorDatabase('floor-' + crypto.randomUUID())
    const started = performance.now()
    const counts = { whole: 0 }
    await floorPull(db, base, token, '0', note => firstSyncRecord(base, token, note, counts))
    const ms = performance.now() - started
    const notes = await db.count('notes')
    db.close()
    return { ms, notes, whole: counts.whole }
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

  /**
   * The floor of that push, in the same page: the engine's very bodies posted to the twin service,
   * which holds what the engine's service held before its push (the same notes, documents and
   * registers), then every page pulled from the twin's cursor. It writes what the engine must: each
   * accepted batch's notes (the engine saves them as their acknowledgements arrive, in the
   * background while it goes on), then each pulled page's notes before its cursor. The records are
   * the engine's own.
   */
  async floorPush ({ base, token, since, bodies }) {
    const db = await openFloorDatabase('floor-' + crypto.randomUUID())
    const batches = bodies.map(body => JSON.parse(body).notes.map(note => note.id))
    const writes = []
    const started = performance.now()
    for (const [index, body] of bodies.entries()) {
      const response = await realFetch(`${base}/api/sync`, {
        ...auth(token), method: 'POST', headers: { ...auth(token).headers, 'Content-Type': 'application/json' }, body
      })
      const reply = await response.json()
      if (!response.ok || reply.errors.length > 0) throw new Error(`the twin refused a push: ${JSON.stringify(reply).slice(0, 300)}`)
      const tx = db.transaction('notes', 'readwrite')
      writes.push(Promise.all([...batches[index].map(id => tx.store.put(store.notesById.get(id))), tx.done]))
    }
    const pulled = await floorPull(db, base, token, since, note => store.notesById.get(note.id))
    await Promise.all(writes)
    const ms = performance.now() - started
    db.close()
    return { ms, ...pulled }
  }
}
window.benchReady = true
