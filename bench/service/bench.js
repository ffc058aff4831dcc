// Push and pull through the stand-in against the floor of writing and reading the same rows in
// SQLite directly, measured in the same run. Prints each time and its ratio to the floor.
//
//   node bench/service/bench.js [--notes 10000] [--doc-mb 4]

import { spawn } from 'node:child_process'
import { randomBytes, randomUUID } from 'node:crypto'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import Database from 'better-sqlite3'
import * as Y from 'yjs'

const TARGET_RATIO = 3
const BATCH = 100

const args = process.argv.slice(2)
const option = (name, fallback) => {
  const index = args.indexOf(name)
  return index >= 0 ? Number(args[index + 1]) : fallback
}
const noteCount = option('--notes', 10_000)
const docBytes = option('--doc-mb', 4) * 1_048_576

const root = fileURLToPath(new URL('../..', import.meta.url))
const work = mkdtempSync(join(tmpdir(), 'tessik-bench-'))

function smallNote (i) {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, `Note ${i}`)
  doc.getXmlFragment('body').insert(0, [new Y.XmlText(`Body of note ${i}, a line or two of text.`)])
  const update = Y.encodeStateAsUpdate(doc)
  doc.destroy()
  const t = 1_700_000_000_000 + i
  return {
    id: randomUUID(),
    f: { kind: { v: 'note', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } },
    u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: [], t } },
    update,
  }
}

function bigNote () {
  const doc = new Y.Doc()
  // Random text does not compress, so the update is about as large as asked.
  doc.getText('title').insert(0, 'Big')
  doc.getXmlFragment('body').insert(0, [new Y.XmlText(randomBytes(docBytes * 0.75).toString('base64'))])
  const update = Y.encodeStateAsUpdate(doc)
  doc.destroy()
  return { ...smallNote(0), id: randomUUID(), update }
}

const wire = note => ({ id: note.id, f: note.f, u: note.u, updates: [Buffer.from(note.update).toString('base64')] })

async function startStandIn () {
  const child = spawn(process.execPath, [...(process.env.BENCH_NODE_ARGS ?? '').split(' ').filter(Boolean), join(root, 'service/main.js'), '--port', '0', '--id-port', '0', '--data', join(work, 'service'), '--test'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const urls = {}
  for await (const line of createInterface({ input: child.stdout })) {
    const [name, url] = line.split(' ')
    urls[name] = url
    if (urls.notes && urls.identity) break
  }
  return { child, base: urls.notes }
}

async function api (base, token, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { authorization: `Bearer ${token}`, ...(body ? { 'content-type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  })
  const reply = await res.json()
  if (res.status !== 200) throw new Error(`${method} ${path}: ${res.status} ${reply.error}`)
  return reply
}

/** Push bodies are built before the clock starts: making them is the client's work, not the service's. */
const pushBodies = notes => {
  const bodies = []
  for (let i = 0; i < notes.length; i += BATCH) bodies.push(JSON.stringify({ notebooks: [], notes: notes.slice(i, i + BATCH).map(wire) }))
  return bodies
}

async function servicePush (base, token, bodies) {
  const start = performance.now()
  for (const body of bodies) {
    const res = await fetch(base + '/api/sync', {
      method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body,
    })
    const reply = await res.json()
    if (res.status !== 200 || reply.errors.length > 0) throw new Error(`push refused: ${res.status} ${JSON.stringify(reply)}`)
  }
  return performance.now() - start
}

async function servicePull (base, token, expected) {
  const start = performance.now()
  let cursor = '0'
  let seen = 0
  for (;;) {
    const page = await api(base, token, 'GET', `/api/sync?since=${cursor}`)
    for (const note of page.notes) {
      seen++
      for (const text of note.updates) Buffer.from(text, 'base64')
    }
    cursor = page.cursor
    if (!page.more) break
  }
  if (seen !== expected) throw new Error(`pulled ${seen} notes, expected ${expected}`)
  return performance.now() - start
}

/**
 * The floor: the rows the stand-in must keep for these notes (the note with its shared fields and
 * document, and the owner's row with their own fields) written in batches of the same size and
 * read back in pages, straight through better-sqlite3 with the stand-in's settings and nothing
 * else: no HTTP, JSON, Base64, checks or access bookkeeping.
 */
function floor (name, notes) {
  const db = new Database(join(work, `${name}.sqlite`))
  db.pragma('journal_mode = WAL')
  db.pragma('synchronous = NORMAL')
  db.exec(`CREATE TABLE notes (id TEXT PRIMARY KEY, owner TEXT NOT NULL, created INTEGER NOT NULL, f TEXT NOT NULL, doc BLOB NOT NULL);
    CREATE TABLE mine (note TEXT NOT NULL, sub TEXT NOT NULL, u TEXT NOT NULL, PRIMARY KEY (note, sub)) WITHOUT ROWID;`)
  const insertNote = db.prepare('INSERT INTO notes (id, owner, created, f, doc) VALUES (?, ?, ?, ?, ?)')
  const insertMine = db.prepare('INSERT INTO mine (note, sub, u) VALUES (?, ?, ?)')
  const owner = randomUUID()
  const batch = db.transaction(rows => {
    for (const note of rows) {
      insertNote.run(note.id, owner, Date.now(), JSON.stringify(note.f), note.update)
      insertMine.run(note.id, owner, JSON.stringify(note.u))
    }
  })
  let start = performance.now()
  for (let i = 0; i < notes.length; i += BATCH) batch(notes.slice(i, i + BATCH))
  const write = performance.now() - start
  const page = db.prepare(`SELECT n.rowid, n.id, n.f, n.doc, m.u FROM notes n JOIN mine m ON m.note = n.id AND m.sub = ?
    WHERE n.rowid > ? ORDER BY n.rowid LIMIT 500`)
  start = performance.now()
  let last = 0
  let seen = 0
  for (;;) {
    const rows = page.all(owner, last)
    if (rows.length === 0) break
    for (const row of rows) {
      JSON.parse(row.f)
      JSON.parse(row.u)
      seen++
    }
    last = rows.at(-1).rowid
  }
  const read = performance.now() - start
  db.close()
  if (seen !== notes.length) throw new Error('floor read lost rows')
  return { write, read }
}

async function user (base) {
  const res = await fetch(base + '/test/users', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: `${randomUUID()}@example.com`, name: 'Bench' }),
  })
  const made = await res.json()
  const second = await fetch(base + '/test/sessions', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ sub: made.sub }),
  })
  return { first: made.token, second: (await second.json()).token }
}

const ms = value => `${value.toFixed(0).padStart(7)} ms`
const line = (what, measured, base) => {
  const ratio = measured / base
  console.log(`${what.padEnd(34)} ${ms(measured)}   floor ${ms(base)}   ratio ${ratio.toFixed(2).padStart(6)}  ${ratio <= TARGET_RATIO ? 'ok' : `over ${TARGET_RATIO}x`}`)
}

const ROUNDS = 3
const standIn = await startStandIn()
try {
  const small = Array.from({ length: noteCount }, (_, i) => smallNote(i))
  const big = [bigNote()]
  const smallBodies = pushBodies(small)
  const bigBodies = pushBodies(big)
  // Each round writes fresh ids, both here and through the service.
  const fresh = notes => notes.map(note => ({ ...note, id: randomUUID() }))

  const floors = { small: { write: Infinity, read: Infinity }, big: { write: Infinity, read: Infinity } }
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, notes] of [['small', small], ['big', big]]) {
      const measured = floor(`${name}-${round}`, fresh(notes))
      floors[name].write = Math.min(floors[name].write, measured.write)
      floors[name].read = Math.min(floors[name].read, measured.read)
    }
  }

  const times = { smallPush: Infinity, smallPull: Infinity, bigPush: Infinity, bigPull: Infinity }
  for (let round = 0; round < ROUNDS; round++) {
    const smallUser = await user(standIn.base)
    times.smallPush = Math.min(times.smallPush, await servicePush(standIn.base, smallUser.first, round === 0 ? smallBodies : pushBodies(fresh(small))))
    times.smallPull = Math.min(times.smallPull, await servicePull(standIn.base, smallUser.second, small.length))
    const bigUser = await user(standIn.base)
    times.bigPush = Math.min(times.bigPush, await servicePush(standIn.base, bigUser.first, round === 0 ? bigBodies : pushBodies(fresh(big))))
    times.bigPull = Math.min(times.bigPull, await servicePull(standIn.base, bigUser.second, 1))
  }

  const size = (big[0].update.length / 1_048_576).toFixed(1)
  console.log(`stand-in against SQLite direct, best of ${ROUNDS}; target: within ${TARGET_RATIO}x of the floor`)
  line(`push ${noteCount} small notes`, times.smallPush, floors.small.write)
  line(`pull ${noteCount} small notes`, times.smallPull, floors.small.read)
  line(`push one ${size} MB document`, times.bigPush, floors.big.write)
  line(`pull one ${size} MB document`, times.bigPull, floors.big.read)
} finally {
  standIn.child.kill('SIGTERM')
  await new Promise(resolve => standIn.child.once('exit', resolve))
  rmSync(work, { recursive: true, force: true })
}
