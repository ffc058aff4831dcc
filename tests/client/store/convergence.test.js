import * as prng from 'lib0/prng'
import * as Y from 'yjs'
import { describe, expect, it } from 'vitest'
import { applyRemoteUpdates, transactNote } from '../../../client/store/documents.js'
import { computePreview } from '../../../client/store/preview.js'
import { emptyPreview, emptyStateVector, newNoteRecord } from '../../../client/store/records.js'
import { mergeFields, newRegister } from '../../../client/store/registers.js'
import { node, p } from './helpers.js'

// Every run draws fresh seeds unless STORE_SEED gives one; a failure names its seed so that the
// same operations and delivery order can be replayed. (Yjs client ids stay random.)
const baseSeed = Number(process.env.STORE_SEED ?? Math.floor(Math.random() * 2 ** 31))
const RUNS = 40
console.info(`store convergence: seeds ${baseSeed} to ${baseSeed + RUNS - 1} (replay with STORE_SEED=${baseSeed})`)

function withSeed (seed, run) {
  try {
    run(prng.create(seed))
  } catch (error) {
    error.message = `${error.message}\n(seed ${seed}; replay with STORE_SEED=${seed})`
    throw error
  }
}

function shuffle (gen, list) {
  const copy = [...list]
  for (let i = copy.length - 1; i > 0; i--) {
    const j = prng.int32(gen, 0, i)
    ;[copy[i], copy[j]] = [copy[j], copy[i]]
  }
  return copy
}

/** One device's copy of a note, outside the store's map so nothing is saved. */
function deviceRecord (state) {
  return newNoteRecord({
    id: 'shared-note', owner: 'o', role: 'owner', created: 0, edited: 0, f: {}, u: {}, pf: {}, pu: {},
    state, acked: emptyStateVector(), dirty: 0, preview: emptyPreview(), people: [], bytes: 0, known: true
  })
}

/** A random local edit of title, body or checklist. */
function randomEdit (gen, doc) {
  const title = doc.getText('title')
  const body = doc.getXmlFragment('body')
  const items = doc.getArray('items')
  switch (prng.int32(gen, 0, 6)) {
    case 0:
      title.insert(prng.int32(gen, 0, title.length), prng.word(gen, 1, 6))
      break
    case 1:
      if (title.length > 0) {
        const at = prng.int32(gen, 0, title.length - 1)
        title.delete(at, prng.int32(gen, 1, title.length - at))
      }
      break
    case 2: {
      const block = prng.bool(gen)
        ? p(prng.word(gen, 1, 8))
        : node('bulletList', {}, node('listItem', {}, p(prng.word(gen, 1, 5))))
      body.insert(prng.int32(gen, 0, body.length), [block])
      break
    }
    case 3:
      if (body.length > 0) body.delete(prng.int32(gen, 0, body.length - 1), 1)
      break
    case 4: {
      const item = new Y.Map()
      item.set('id', prng.word(gen, 4, 4))
      item.set('text', prng.word(gen, 0, 6))
      item.set('checked', false)
      item.set('indent', 0)
      items.insert(prng.int32(gen, 0, items.length), [item])
      break
    }
    case 5:
      if (items.length > 0) {
        const item = items.get(prng.int32(gen, 0, items.length - 1))
        item.set('checked', !item.get('checked'))
      }
      break
    default:
      if (items.length > 0) items.delete(prng.int32(gen, 0, items.length - 1), 1)
  }
}

/** Edits a device's note through the store and returns the update it produced. */
function editOn (gen, record) {
  const before = record.state
  transactNote(record, doc => {
    for (let n = prng.int32(gen, 1, 3); n > 0; n--) randomEdit(gen, doc)
  })
  return before === record.state ? null : Y.diffUpdate(record.state, Y.encodeStateVectorFromUpdate(before))
}

function contentOf (state) {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, state)
  const content = {
    title: doc.getText('title').toString(),
    body: doc.getXmlFragment('body').toString(),
    items: doc.getArray('items').toJSON(),
    preview: computePreview(doc)
  }
  doc.destroy()
  return content
}

describe('convergence', () => {
  it('two devices editing one note independently end with the same content and preview', () => {
    for (let run = 0; run < RUNS; run++) {
      withSeed(baseSeed + run, gen => {
        const start = new Y.Doc()
        start.getText('title').insert(0, 'Start')
        start.getXmlFragment('body').insert(0, [p('first')])
        const initial = Y.encodeStateAsUpdate(start)
        const devices = [deviceRecord(initial), deviceRecord(initial)]
        const outbox = [[], []]

        // Edits and deliveries interleave; a delivery takes a random batch in random order, so
        // updates often arrive before the ones they depend on.
        for (let step = 0; step < 30; step++) {
          const who = prng.int32(gen, 0, 1)
          if (prng.int32(gen, 0, 2) > 0) {
            const update = editOn(gen, devices[who])
            if (update) outbox[who].push(update)
          } else if (outbox[who].length > 0) {
            const mixed = shuffle(gen, outbox[who])
            const count = prng.int32(gen, 1, mixed.length)
            outbox[who] = mixed.slice(count)
            applyRemoteUpdates(devices[1 - who], mixed.slice(0, count), false)
          }
        }
        for (const who of [0, 1]) applyRemoteUpdates(devices[1 - who], shuffle(gen, outbox[who]), false)

        const [one, other] = devices.map(device => contentOf(device.state))
        expect(one).toEqual(other)
        expect(devices[0].preview).toEqual(devices[1].preview)
        expect(devices[0].preview).toEqual(one.preview)
      })
    }
  })

  it('register maps merged in any order give the same winners', () => {
    const names = ['kind', 'colour', 'binned', 'tags']
    const values = [true, false, null, 'a', 'b', 9, 10, [], ['x'], { at: '1' }]
    for (let run = 0; run < RUNS; run++) {
      withSeed(baseSeed + run, gen => {
        const writes = Array.from({ length: 24 }, () => ({
          name: prng.oneOf(gen, names),
          register: newRegister(prng.oneOf(gen, values), prng.int32(gen, 1, 4))
        }))
        const mapOf = list => {
          let map = {}
          for (const { name, register } of list) map = mergeFields(map, { [name]: register })
          return map
        }
        const asText = map => JSON.stringify(Object.fromEntries(Object.keys(map).sort().map(name => [name, map[name]])))

        // Three devices, each receiving every write in its own order and batches.
        const results = [0, 1, 2].map(() => {
          const order = shuffle(gen, writes)
          let merged = {}
          while (order.length > 0) {
            merged = mergeFields(merged, mapOf(order.splice(0, prng.int32(gen, 1, 5))))
          }
          return asText(merged)
        })
        expect(results[1]).toBe(results[0])
        expect(results[2]).toBe(results[0])
        expect(asText(mergeFields(mapOf(writes.slice(0, 12)), mapOf(writes.slice(12)))))
          .toBe(asText(mergeFields(mapOf(writes.slice(12)), mapOf(writes.slice(0, 12)))))
      })
    }
  })
})
