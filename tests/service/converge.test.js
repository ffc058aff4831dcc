// Replicas of one shared note take random edits and sync in a seeded random order, with requests
// lost before the service sees them and replies lost after it acted; at the end every replica and
// the service hold the same document and registers.

import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import * as Y from 'yjs'
import { addDevice, b64, call, device, fromB64, makeUser, newNoteEntry, startStandIn } from './helpers.js'

let standIn
let base
beforeAll(async () => {
  standIn = await startStandIn()
  base = standIn.notesUrl
})
afterAll(() => standIn.close())

/** mulberry32: small, seedable, good enough to pick operations. */
function random (seed) {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

// The client's register rule, restated here on purpose: the test must not trust the service's copy.
function merge (local, incoming) {
  const out = { ...local }
  for (const [name, theirs] of Object.entries(incoming)) {
    const mine = out[name]
    if (!mine || theirs.t > mine.t || (theirs.t === mine.t && JSON.stringify(theirs.v) > JSON.stringify(mine.v))) out[name] = theirs
  }
  return out
}

function encodeVector (map) {
  const bytes = []
  const varUint = n => {
    while (n > 127) {
      bytes.push((n % 128) + 128)
      n = Math.floor(n / 128)
    }
    bytes.push(n)
  }
  const entries = [...map].sort((x, y) => y[0] - x[0])
  varUint(entries.length)
  for (const [client, clock] of entries) {
    varUint(client)
    varUint(clock)
  }
  return new Uint8Array(bytes)
}

/** For each client the larger clock, as the client keeps its acknowledged vector. */
function mergeVectors (a, b) {
  const map = Y.decodeStateVector(a)
  for (const [client, clock] of Y.decodeStateVector(b)) map.set(client, Math.max(map.get(client) ?? 0, clock))
  return encodeVector(map)
}

function newReplica (dev, noteId) {
  return { dev, noteId, doc: new Y.Doc(), acked: new Uint8Array([0]), dirty: false, f: {}, u: {}, pf: {}, pu: {}, cursor: '0' }
}

function applyEntry (replica, entry) {
  for (const text of entry.updates) {
    const update = fromB64(text)
    Y.applyUpdate(replica.doc, update, 'remote')
    replica.acked = mergeVectors(replica.acked, Y.encodeStateVectorFromUpdate(update))
  }
  replica.f = merge(merge(replica.f, entry.f), replica.pf)
  replica.u = merge(merge(replica.u, entry.u), replica.pu)
}

async function pushReplica (replica, { loseReply }) {
  const body = {
    id: replica.noteId,
    f: replica.pf,
    u: replica.pu,
    updates: replica.dirty ? [b64(Y.diffUpdate(Y.encodeStateAsUpdate(replica.doc), replica.acked))] : [],
  }
  const sentVector = Y.encodeStateVector(replica.doc)
  const res = await replica.dev.push([body])
  if (res.status !== 200 || loseReply) return
  expect(res.body.errors).toEqual([])
  expect(res.body.ok).toEqual([replica.noteId])
  replica.acked = mergeVectors(replica.acked, sentVector)
  replica.dirty = false
  replica.pf = {}
  replica.pu = {}
}

async function pullReplica (replica, { loseReply }) {
  for (;;) {
    const res = await replica.dev.pull(replica.cursor)
    // A failed or lost page leaves the replica as it was; the next pull asks again.
    if (res.status !== 200 || loseReply) return
    for (const entry of res.body.notes) if (entry.id === replica.noteId) applyEntry(replica, entry)
    replica.cursor = res.body.cursor
    if (!res.body.more) return
  }
}

function localEdit (replica, next) {
  const title = replica.doc.getText('title')
  if (title.length > 0 && next() < 0.3) title.delete(Math.floor(next() * title.length), 1)
  else title.insert(Math.floor(next() * (title.length + 1)), 'abcdefgh'[Math.floor(next() * 8)])
  replica.dirty = true
}

function localField (replica, next, shared) {
  const [map, pending, name, values] = shared
    ? ['f', 'pf', 'colour', ['red', 'blue', 'green']]
    : ['u', 'pu', 'pinned', [true, false]]
  // As the client stamps: one more than the register it replaces, so equal times happen across replicas.
  const t = (replica[map][name]?.t ?? 0) + 1
  const register = { v: values[Math.floor(next() * values.length)], t }
  replica[map] = { ...replica[map], [name]: register }
  replica[pending] = { ...replica[pending], [name]: register }
}

describe('convergence under random order and lost messages', () => {
  test.each([[1], [7], [42], [2024]])('seed %i', async seed => {
    const next = random(seed)
    const owner = await makeUser(base)
    const ownerDevice = device(base, owner)
    const secondDevice = device(base, await addDevice(base, owner))
    const editor = device(base, await makeUser(base))
    const entry = newNoteEntry({ title: 'start' })
    await ownerDevice.push([entry])
    await ownerDevice.post(`/api/notes/${entry.id}/share`, { email: editor.user.email, role: 'editor' })
    const [invite] = (await editor.get('/api/invites')).body
    await editor.post(`/api/invites/${invite.id}/accept`)

    const replicas = [ownerDevice, secondDevice, editor].map(dev => newReplica(dev, entry.id))
    for (const replica of replicas) await pullReplica(replica, { loseReply: false })

    for (let step = 0; step < 80; step++) {
      const replica = replicas[Math.floor(next() * replicas.length)]
      const roll = next()
      const lost = next()
      if (lost < 0.1) await call(base, 'POST', '/test/fail', { body: { count: 1, status: 503, path: '/api/sync' } })
      const options = { loseReply: lost >= 0.1 && lost < 0.2 }
      if (roll < 0.35) localEdit(replica, next)
      else if (roll < 0.45) localField(replica, next, true)
      else if (roll < 0.55) localField(replica, next, false)
      else if (roll < 0.8) await pushReplica(replica, options)
      else await pullReplica(replica, options)
      // A failure ordered but not used (the step did not call the service) must not leak into the next.
      await call(base, 'POST', '/test/fail', { body: { count: 0, status: 503 } })
    }
    for (const replica of replicas) await pushReplica(replica, { loseReply: false })
    for (const replica of replicas) await pullReplica(replica, { loseReply: false })

    const seen = `seed ${seed}`
    const ownerView = (await ownerDevice.get(`/api/notes/${entry.id}`)).body
    const editorView = (await editor.get(`/api/notes/${entry.id}`)).body
    const serverDoc = new Y.Doc()
    for (const text of ownerView.updates) Y.applyUpdate(serverDoc, fromB64(text))
    const text = serverDoc.getText('title').toString()
    for (const replica of replicas) {
      expect(replica.doc.getText('title').toString(), seen).toBe(text)
      expect(replica.f, seen).toEqual(ownerView.f)
    }
    expect(replicas[0].u, seen).toEqual(ownerView.u)
    expect(replicas[1].u, seen).toEqual(ownerView.u)
    expect(replicas[2].u, seen).toEqual(editorView.u)
  })
})
