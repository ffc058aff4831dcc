// Push and pull through the stand-in against a floor measured in the same run: a bare node:http
// server (floor.js, its own process like the stand-in) that writes and reads the same rows in
// SQLite and does only the work the wire format cannot avoid (JSON and Base64). Both are driven
// by the same client code; prints each best time and its ratio to the floor.
//
//   node bench/service/bench.js [--notes 10000] [--doc-mb 4] [--rounds 3]
//   BENCH_NODE_ARGS="--cpu-prof --cpu-prof-dir=/tmp/prof" node bench/service/bench.js
//     profiles the stand-in (the profile is written when it exits)

import { spawn } from 'node:child_process'
import { randomBytes, randomUUID } from 'node:crypto'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import * as Y from 'yjs'

const TARGET_RATIO = 2
const BATCH = 100

const args = process.argv.slice(2)
const option = (name, fallback) => {
  const index = args.indexOf(name)
  return index >= 0 ? Number(args[index + 1]) : fallback
}
const noteCount = option('--notes', 10_000)
const docBytes = option('--doc-mb', 4) * 1_048_576
const rounds = option('--rounds', 3)

const here = fileURLToPath(new URL('.', import.meta.url))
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

/** Starts a server script as its own process; resolves once it prints its `name` address. */
async function startServer (name, script, scriptArgs, nodeArgs = []) {
  const child = spawn(process.execPath, [...nodeArgs, script, ...scriptArgs], { stdio: ['ignore', 'pipe', 'inherit'] })
  const urls = {}
  for await (const line of createInterface({ input: child.stdout })) {
    const [key, url] = line.split(' ')
    urls[key] = url
    if (urls[name]) break
  }
  return { child, base: urls[name] }
}

const stopServer = async server => {
  const exited = new Promise(resolve => server.child.once('exit', resolve))
  server.child.kill('SIGTERM')
  await exited
}

/** Push bodies are built before the clock starts: making them is the client's work, not the service's. */
const pushBodies = notes => {
  const bodies = []
  for (let i = 0; i < notes.length; i += BATCH) bodies.push(JSON.stringify({ notebooks: [], notes: notes.slice(i, i + BATCH).map(wire) }))
  return bodies
}

async function timedPush (base, path, token, bodies) {
  const start = performance.now()
  for (const body of bodies) {
    const res = await fetch(base + path, {
      method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body,
    })
    const reply = await res.json()
    if (res.status !== 200 || reply.errors.length > 0) throw new Error(`push refused: ${res.status} ${JSON.stringify(reply)}`)
  }
  return performance.now() - start
}

// Both servers end a page with its "more" and "cursor"; the clock stops before the rest is parsed,
// since parsing a reply is the client's work, not the server's.
const PAGE_END = /"more":(true|false),"cursor":"(\d+)"\}$/

/** Pulls every page; then checks, off the clock, that each note came once with its update. */
async function timedPull (base, path, token, expected) {
  const start = performance.now()
  let cursor = '0'
  const replies = []
  for (;;) {
    const res = await fetch(`${base}${path}?since=${cursor}`, { headers: { authorization: `Bearer ${token}` } })
    const bytes = Buffer.from(await res.arrayBuffer())
    if (res.status !== 200) throw new Error(`pull: ${res.status} ${bytes}`)
    replies.push(bytes)
    const end = PAGE_END.exec(bytes.subarray(-100).toString('latin1'))
    if (!end) throw new Error('a page without its cursor at the end')
    cursor = end[2]
    if (end[1] === 'false') break
  }
  const elapsed = performance.now() - start
  const ids = new Set()
  for (const bytes of replies) {
    for (const note of JSON.parse(bytes.toString('utf8')).notes) {
      if (note.updates.length !== 1) throw new Error(`note ${note.id} came without its document`)
      ids.add(note.id)
    }
  }
  if (ids.size !== expected) throw new Error(`pulled ${ids.size} notes, expected ${expected}`)
  return elapsed
}

/** A stand-in account with two devices: one pushes, the other pulls. */
async function standInUser (base) {
  const post = (path, body) => fetch(base + path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) }).then(res => res.json())
  const made = await post('/test/users', { email: `${randomUUID()}@example.com`, name: 'Bench' })
  return { first: made.token, second: (await post('/test/sessions', { sub: made.sub })).token }
}

/** The floor takes its owner from the token, so a fresh one gives each round rows of its own. */
const floorUser = () => {
  const owner = randomUUID()
  return { first: owner, second: owner }
}

const ms = value => `${value.toFixed(0).padStart(7)} ms`
let missed = false
const line = (what, measured, base) => {
  const ratio = measured / base
  if (!(ratio <= TARGET_RATIO)) missed = true
  console.log(`${what.padEnd(30)} ${ms(measured)}   floor ${ms(base)}   ratio ${ratio.toFixed(2).padStart(6)}  ${ratio <= TARGET_RATIO ? 'ok' : `over ${TARGET_RATIO}x`}`)
}

const standIn = await startServer('notes', join(root, 'service/main.js'),
  ['--port', '0', '--id-port', '0', '--data', join(work, 'service'), '--test'],
  (process.env.BENCH_NODE_ARGS ?? '').split(' ').filter(Boolean))
const floor = await startServer('floor', join(here, 'floor.js'), [join(work, 'floor.sqlite')])
try {
  const small = Array.from({ length: noteCount }, (_, i) => smallNote(i))
  const big = [bigNote()]
  // Each round writes fresh ids to both servers.
  const fresh = notes => notes.map(note => ({ ...note, id: randomUUID() }))
  const cases = [['small', small], ['big', big]]
  const best = {}
  for (const target of ['floor', 'standIn']) {
    for (const [name] of cases) best[`${target} ${name} push`] = best[`${target} ${name} pull`] = Infinity
  }
  for (let round = 0; round < rounds; round++) {
    // The two servers take turns within a round, so that a slow spell of the machine hits both.
    for (const [name, notes] of cases) {
      for (const [target, server, path, pullPath, user] of [
        ['floor', floor, '/push', '/pull', floorUser],
        ['standIn', standIn, '/api/sync', '/api/sync', () => standInUser(standIn.base)],
      ]) {
        const who = await user()
        const bodies = pushBodies(fresh(notes))
        best[`${target} ${name} push`] = Math.min(best[`${target} ${name} push`], await timedPush(server.base, path, who.first, bodies))
        best[`${target} ${name} pull`] = Math.min(best[`${target} ${name} pull`], await timedPull(server.base, pullPath, who.second, notes.length))
      }
    }
  }

  const size = (big[0].update.length / 1_048_576).toFixed(1)
  console.log(`stand-in against a bare node:http floor, best of ${rounds}; target: within ${TARGET_RATIO}x of the floor`)
  for (const [name, what] of [['small', `${noteCount} small notes`], ['big', `one ${size} MB document`]]) {
    for (const way of ['push', 'pull']) line(`${way} ${what}`, best[`standIn ${name} ${way}`], best[`floor ${name} ${way}`])
  }
} finally {
  await Promise.all([stopServer(standIn), stopServer(floor)])
  rmSync(work, { recursive: true, force: true })
}
// A miss is a failed run, as in every benchmark here.
if (missed) process.exitCode = 1
