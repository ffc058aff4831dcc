// How long the stand-in takes to refuse a new note of far more paragraphs than a body holds,
// against pushes it accepts, measured in the same run: a small note, and a note of the same
// number of bytes (one long paragraph of text). The refusal should cost no more than taking the
// same bytes; before the count was read from the update's bytes, the million paragraphs were
// decoded, merged and applied first (7.4 s of the stand-in's one thread).
//
//   node bench/service/refusal.js [--paragraphs 1000000] [--rounds 3]

import { spawn } from 'node:child_process'
import { randomBytes, randomUUID } from 'node:crypto'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import * as Y from 'yjs'

/** The refusal against accepting the same bytes. */
const TARGET_RATIO = 1

const args = process.argv.slice(2)
const option = (name, fallback) => {
  const index = args.indexOf(name)
  return index >= 0 ? Number(args[index + 1]) : fallback
}
const paragraphs = option('--paragraphs', 1_000_000)
const rounds = option('--rounds', 3)

const root = fileURLToPath(new URL('../..', import.meta.url))
const work = mkdtempSync(join(tmpdir(), 'tessik-bench-refusal-'))

/** A push of one new note whose body `fill` writes. */
function pushOf (fill) {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, 'Bench')
  fill(doc.getXmlFragment('body'))
  const update = Y.encodeStateAsUpdate(doc)
  doc.destroy()
  const t = 1_700_000_000_000
  const note = () => ({
    id: randomUUID(),
    f: { kind: { v: 'note', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } },
    u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: [], t } },
    updates: [Buffer.from(update).toString('base64')]
  })
  // Each round pushes a note of its own.
  return { bytes: update.length, body: () => JSON.stringify({ notebooks: [], notes: [note()] }) }
}

const small = pushOf(body => {
  const paragraph = new Y.XmlElement('paragraph')
  body.insert(0, [paragraph])
  paragraph.insert(0, [new Y.XmlText('A line or two of text.')])
})
// Inserted a thousand at a time: Yjs takes one long insert far more slowly.
const flood = pushOf(body => {
  for (let at = 0; at < paragraphs; at += 1000) {
    body.insert(at, Array.from({ length: Math.min(1000, paragraphs - at) }, () => new Y.XmlElement('paragraph')))
  }
})
// Random text does not compress: as many bytes as the flood, in one paragraph.
const sameSize = pushOf(body => {
  const paragraph = new Y.XmlElement('paragraph')
  body.insert(0, [paragraph])
  paragraph.insert(0, [new Y.XmlText(randomBytes(Math.floor(flood.bytes * 0.75)).toString('base64'))])
})

/** Starts the stand-in as its own process; resolves once it prints its address. */
async function startStandIn () {
  const child = spawn(process.execPath, [join(root, 'service/main.js'), '--port', '0', '--id-port', '0', '--data', join(work, 'service'), '--test'],
    { stdio: ['ignore', 'pipe', 'inherit'] })
  for await (const line of createInterface({ input: child.stdout })) {
    const [key, url] = line.split(' ')
    if (key === 'notes') return { child, base: url }
  }
  throw new Error('the stand-in did not start')
}

/** The time from sending a push to its whole reply, checking the note's outcome. */
async function timedPush (base, token, push, status) {
  const body = push.body()
  const start = performance.now()
  const res = await fetch(base + '/api/sync', {
    method: 'POST', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body
  })
  const reply = await res.json()
  const elapsed = performance.now() - start
  const got = res.status === 200 ? (reply.errors[0]?.status ?? 200) : res.status
  if (got !== status) throw new Error(`expected ${status}, got ${res.status} ${JSON.stringify(reply).slice(0, 300)}`)
  return elapsed
}

const standIn = await startStandIn()
let missed = false
try {
  const made = await fetch(standIn.base + '/test/users', {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email: `${randomUUID()}@example.com`, name: 'Bench' })
  }).then(res => res.json())
  const best = { small: Infinity, sameSize: Infinity, flood: Infinity }
  for (let round = 0; round < rounds; round++) {
    // Taking turns within a round, so that a slow spell of the machine hits all three.
    best.small = Math.min(best.small, await timedPush(standIn.base, made.token, small, 200))
    best.sameSize = Math.min(best.sameSize, await timedPush(standIn.base, made.token, sameSize, 200))
    best.flood = Math.min(best.flood, await timedPush(standIn.base, made.token, flood, 400))
  }
  const mb = bytes => `${(bytes / 1_048_576).toFixed(1)} MB`
  const ms = value => `${value.toFixed(0).padStart(7)} ms`
  const ratio = best.flood / best.sameSize
  missed = !(ratio <= TARGET_RATIO)
  console.log(`a new note's push to the stand-in, best of ${rounds}`)
  console.log(`refusing ${paragraphs.toLocaleString('en-GB')} paragraphs (${mb(flood.bytes)})  ${ms(best.flood)}`)
  console.log(`accepting one paragraph of ${mb(sameSize.bytes)}       ${ms(best.sameSize)}   refusal ${ratio.toFixed(2)}x  ${missed ? `over ${TARGET_RATIO}x` : 'ok'} (target ${TARGET_RATIO}x)`)
  console.log(`accepting a small note                  ${ms(best.small)}   refusal ${(best.flood / best.small).toFixed(1)}x (information)`)
} finally {
  const exited = new Promise(resolve => standIn.child.once('exit', resolve))
  standIn.child.kill('SIGTERM')
  await exited
  rmSync(work, { recursive: true, force: true })
}
// A miss is a failed run, as in every benchmark here.
if (missed) process.exitCode = 1
