// The floor the stand-in is measured against: a bare `node:http` server that does only the work
// the wire format cannot avoid. A push is read, parsed, its updates decoded from Base64 and the
// rows written; a pull reads the same rows, encodes the documents in Base64 and answers the page
// written by JSON.stringify. No checks, no access bookkeeping, no Yjs, no routing.
//
//   node bench/service/floor.js DATA_FILE    prints "floor http://127.0.0.1:PORT" once listening

import http from 'node:http'
import Database from 'better-sqlite3'

const PAGE_ITEMS = 500

const db = new Database(process.argv[2])
// The stand-in's own settings.
db.pragma('locking_mode = EXCLUSIVE')
db.pragma('journal_mode = WAL')
db.pragma('synchronous = NORMAL')
db.exec(`CREATE TABLE notes (id TEXT PRIMARY KEY, owner TEXT NOT NULL, created INTEGER NOT NULL, f TEXT NOT NULL, doc BLOB NOT NULL);
  CREATE INDEX notes_by_owner ON notes (owner);
  CREATE TABLE mine (note TEXT NOT NULL, sub TEXT NOT NULL, u TEXT NOT NULL, PRIMARY KEY (note, sub)) WITHOUT ROWID;`)
const insertNote = db.prepare('INSERT INTO notes (id, owner, created, f, doc) VALUES (?, ?, ?, ?, ?)')
const insertMine = db.prepare('INSERT INTO mine (note, sub, u) VALUES (?, ?, ?)')
const page = db.prepare(`SELECT n.rowid, n.id, n.owner, n.created, n.f, n.doc, m.u FROM notes n
  JOIN mine m ON m.note = n.id AND m.sub = n.owner WHERE n.owner = ? AND n.rowid > ? ORDER BY n.rowid LIMIT ${PAGE_ITEMS + 1}`)
const store = db.transaction((owner, notes) => {
  for (const note of notes) {
    const doc = Buffer.from(note.updates[0], 'base64')
    insertNote.run(note.id, owner, Date.now(), JSON.stringify(note.f), doc)
    insertMine.run(note.id, owner, JSON.stringify(note.u))
  }
})

function reply (res, text) {
  const bytes = Buffer.from(text)
  res.writeHead(200, { 'content-type': 'application/json; charset=utf-8', 'content-length': bytes.length })
  res.end(bytes)
}

function pull (res, owner, since) {
  const rows = page.all(owner, since)
  const more = rows.length > PAGE_ITEMS
  if (more) rows.pop()
  const notes = rows.map(row => ({
    id: row.id, owner: row.owner, role: 'owner', created: new Date(row.created).toISOString(), people: [],
    bytes: row.doc.length, f: JSON.parse(row.f), u: JSON.parse(row.u), updates: [row.doc.toString('base64')], full: true,
  }))
  const cursor = String(rows.at(-1)?.rowid ?? since)
  reply(res, JSON.stringify({ notebooks: [], notes, gone: [], goneNotebooks: [], more, cursor }))
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://floor.invalid')
  // The bearer token names the owner, so that each round has rows of its own.
  const owner = String(req.headers.authorization).slice('Bearer '.length)
  if (req.method === 'GET') {
    pull(res, owner, Number(url.searchParams.get('since')))
    return
  }
  const chunks = []
  req.on('data', chunk => chunks.push(chunk))
  req.on('end', () => {
    const body = JSON.parse(Buffer.concat(chunks).toString('utf8'))
    store(owner, body.notes)
    reply(res, JSON.stringify({ ok: body.notes.map(note => note.id), errors: [] }))
  })
})
server.keepAliveTimeout = 60_000
server.listen(0, '127.0.0.1', () => process.stdout.write(`floor http://127.0.0.1:${server.address().port}\n`))
process.once('SIGTERM', () => server.close(() => { db.close(); process.exit(0) }))
