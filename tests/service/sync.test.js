import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import * as Y from 'yjs'
import { newNoteProblem, readUpdate, scanUpdate } from '../../service/documents.js'
import { MAX_BODY_BLOCKS, MAX_BODY_DEPTH, MAX_BODY_RUNS, MAX_CHECKLIST_ITEMS } from '../../service/limits.js'
import {
  addDevice, b64, call, device, docUpdate, fromB64, makeUser, newNoteEntry, startStandIn, titleOf,
} from './helpers.js'

let standIn
let base
beforeAll(async () => {
  standIn = await startStandIn()
  base = standIn.notesUrl
})
afterAll(() => standIn.close())

/** A user with two devices. */
async function twoDevices () {
  const user = await makeUser(base)
  return [device(base, user), device(base, await addDevice(base, user))]
}

/** A replica of one note as a device keeps it: its document and merged registers. */
function replicaOf (entries) {
  const doc = new Y.Doc()
  for (const entry of entries) for (const update of entry.updates) Y.applyUpdate(doc, fromB64(update))
  return doc
}

describe('push and pull', () => {
  test('a new note pushed by one device arrives whole on the other', async () => {
    const [laptop, phone] = await twoDevices()
    const entry = newNoteEntry({ title: 'Shopping', u: { tags: { v: ['home'], t: 1000 } } })
    const pushed = await laptop.push([entry])
    expect(pushed.status).toBe(200)
    expect(pushed.body).toEqual({ ok: [entry.id], errors: [] })

    const { pages } = await phone.pullAll()
    const note = pages.flatMap(page => page.notes).find(n => n.id === entry.id)
    expect(note).toMatchObject({ owner: laptop.user.sub, role: 'owner', people: [], full: true, f: entry.f, u: entry.u })
    expect(Number.isNaN(Date.parse(note.created))).toBe(false)
    expect(note.bytes).toBe(fromB64(note.updates[0]).length)
    expect(titleOf(note.updates)).toBe('Shopping')

    const whole = await phone.get(`/api/notes/${entry.id}`)
    expect(whole.body).toMatchObject({ id: entry.id, full: true })
    expect(titleOf(whole.body.updates)).toBe('Shopping')
  })

  // Both devices change the same note from the same starting point; the service must end with
  // one document and one register value whichever push comes first.
  test.each([['laptop first'], ['phone first']])('concurrent changes converge (%s)', async order => {
    const [laptop, phone] = await twoDevices()
    const entry = newNoteEntry({ title: 'Plan' })
    await laptop.push([entry])
    const start = (await phone.pullAll()).pages.flatMap(page => page.notes).find(n => n.id === entry.id)
    const laptopDoc = replicaOf([start])
    const phoneDoc = replicaOf([start])
    const laptopAcked = Y.encodeStateVector(laptopDoc)
    const phoneAcked = Y.encodeStateVector(phoneDoc)
    laptopDoc.getText('title').insert(4, ' A')
    phoneDoc.getText('title').insert(0, 'B ')
    const laptopChange = {
      id: entry.id,
      f: { colour: { v: 'red', t: 2000 }, kind: { v: 'list', t: 1500 } },
      u: { pinned: { v: false, t: 3000 } },
      updates: [b64(Y.encodeStateAsUpdate(laptopDoc, laptopAcked))],
    }
    const phoneChange = {
      id: entry.id,
      f: { colour: { v: 'blue', t: 2000 }, kind: { v: 'note', t: 1200 } },
      u: { pinned: { v: true, t: 3000 } },
      updates: [b64(Y.encodeStateAsUpdate(phoneDoc, phoneAcked))],
    }
    const sequence = order === 'laptop first' ? [[laptop, laptopChange], [phone, phoneChange]] : [[phone, phoneChange], [laptop, laptopChange]]
    for (const [who, change] of sequence) expect((await who.push([change])).body.ok).toEqual([entry.id])

    const server = (await laptop.get(`/api/notes/${entry.id}`)).body
    // Equal times: the greater JSON text wins ("red" > "blue", true > false); else the later time.
    expect(server.f.colour).toEqual({ v: 'red', t: 2000 })
    expect(server.f.kind).toEqual({ v: 'list', t: 1500 })
    expect(server.u.pinned).toEqual({ v: true, t: 3000 })
    const merged = titleOf(server.updates)
    expect(merged).toContain(' A')
    expect(merged).toContain('B ')
    // Each device merges what it pulls into its own copy and reaches the same text.
    for (const [doc, dev] of [[laptopDoc, laptop], [phoneDoc, phone]]) {
      const note = (await dev.get(`/api/notes/${entry.id}`)).body
      for (const update of note.updates) Y.applyUpdate(doc, fromB64(update))
      expect(doc.getText('title').toString()).toBe(merged)
    }
  })

  test('a document of several megabytes goes up and comes back byte for byte', async () => {
    const doc = new Y.Doc()
    doc.getXmlFragment('body').insert(0, [new Y.XmlText(randomUUID().repeat(140_000))])
    const update = Y.encodeStateAsUpdate(doc)
    expect(update.length).toBeGreaterThan(5_000_000)
    const [laptop, phone] = await twoDevices()
    const id = randomUUID()
    expect((await laptop.push([{ id, f: {}, u: {}, updates: [b64(update)] }])).body).toEqual({ ok: [id], errors: [] })
    const back = (await phone.get(`/api/notes/${id}`)).body
    expect(Buffer.from(fromB64(back.updates[0])).equals(Buffer.from(update))).toBe(true)
  })

  test('a pull after a cursor carries only what changed since, not the whole document', async () => {
    const [laptop, phone] = await twoDevices()
    const entry = newNoteEntry({ title: 'x'.repeat(5000) })
    await laptop.push([entry])
    const first = await phone.pullAll()
    const doc = replicaOf(first.pages.flatMap(page => page.notes))
    const acked = Y.encodeStateVector(doc)
    doc.getText('title').insert(0, 'new ')
    await laptop.push([{ id: entry.id, updates: [b64(Y.encodeStateAsUpdate(doc, acked))] }])
    const second = await phone.pullAll(first.cursor)
    const notes = second.pages.flatMap(page => page.notes)
    expect(notes).toHaveLength(1)
    expect(notes[0].full).toBeUndefined()
    expect(fromB64(notes[0].updates[0]).length).toBeLessThan(200)
    const again = await phone.pullAll(second.cursor)
    expect(again.pages.flatMap(page => page.notes)).toEqual([])
  })

  test('a field change alone comes with no updates; own per-user fields reach only my devices', async () => {
    const owner = await makeUser(base)
    const [laptop, phone] = [device(base, owner), device(base, await addDevice(base, owner))]
    const entry = newNoteEntry()
    await laptop.push([entry])
    const { cursor } = await phone.pullAll()
    await laptop.push([{ id: entry.id, f: {}, u: { pinned: { v: true, t: 5000 } }, updates: [] }])
    const page = (await phone.pullAll(cursor)).pages.flatMap(p => p.notes)
    expect(page).toHaveLength(1)
    expect(page[0].updates).toEqual([])
    expect(page[0].u.pinned).toEqual({ v: true, t: 5000 })
  })
})

describe('paging and cursors', () => {
  test('a thousand and more notes come in bounded pages, each note once', async () => {
    const [laptop, phone] = await twoDevices()
    const ids = new Set()
    for (let batch = 0; batch < 12; batch++) {
      const notes = Array.from({ length: 100 }, (_, i) => newNoteEntry({ title: `n${batch}-${i}` }))
      for (const note of notes) ids.add(note.id)
      expect((await laptop.push(notes)).body.errors).toEqual([])
    }
    const { pages, cursor } = await phone.pullAll()
    expect(pages.length).toBeGreaterThanOrEqual(3)
    expect(pages.slice(0, -1).every(page => page.more === true)).toBe(true)
    expect(pages.at(-1).more).toBe(false)
    const seen = pages.flatMap(page => page.notes.map(note => note.id))
    expect(seen).toHaveLength(ids.size)
    expect(new Set(seen)).toEqual(ids)
    for (let i = 1; i < pages.length; i++) expect(Number(pages[i].cursor)).toBeGreaterThan(Number(pages[i - 1].cursor))
    const empty = await phone.pull(cursor)
    expect(empty.body).toMatchObject({ notes: [], notebooks: [], gone: [], goneNotebooks: [], more: false })
  })

  test('large documents split pages by size, one at least per page', async () => {
    const [laptop, phone] = await twoDevices()
    const big = () => newNoteEntry({ title: randomUUID().repeat(42_000) })
    for (let i = 0; i < 3; i++) expect((await laptop.push([big()])).body.errors).toEqual([])
    const { pages } = await phone.pullAll()
    expect(pages.map(page => page.notes.length)).toEqual([2, 1])
  })

  test('a page counts registers against its budget as well as documents', async () => {
    const [laptop, phone] = await twoDevices()
    // 24 notes of about 240 kB of registers and no document to speak of: 5.8 MB in all.
    const heavy = () => Object.fromEntries(['kind', 'colour', 'binned', 'reminder'].map(name => [name, { v: 'r'.repeat(60_000), t: 1 }]))
    const ids = new Set()
    for (let batch = 0; batch < 4; batch++) {
      const notes = Array.from({ length: 6 }, () => newNoteEntry({ f: heavy() }))
      for (const note of notes) ids.add(note.id)
      expect((await laptop.push(notes)).body.errors).toEqual([])
    }
    const sizes = []
    const seen = []
    let cursor = '0'
    for (let more = true; more;) {
      const res = await phone.pull(cursor)
      expect(res.status).toBe(200)
      sizes.push(res.bytes.length)
      seen.push(...res.body.notes.map(note => note.id))
      cursor = res.body.cursor
      more = res.body.more
    }
    expect(sizes.length).toBe(2)
    for (const size of sizes) expect(size).toBeLessThanOrEqual(5_000_000)
    expect(seen).toHaveLength(ids.size)
    expect(new Set(seen)).toEqual(ids)
  })

  test.each([['abc'], ['-1'], [''], ['1.5'], ['9'.repeat(20)]])('since=%j is refused', async since => {
    const [laptop] = await twoDevices()
    const res = await laptop.pull(since)
    expect(res.status).toBe(400)
    expect(res.body).toEqual({ error: "That sync cursor isn't valid." })
  })

  test('a cursor from beyond this store starts again from nothing', async () => {
    const [laptop, phone] = await twoDevices()
    const entry = newNoteEntry()
    await laptop.push([entry])
    const res = await phone.pull('999999999999')
    expect(res.body.notes.map(note => note.id)).toContain(entry.id)
  })
})

describe('rights on push', () => {
  async function sharedNote (role) {
    const owner = device(base, await makeUser(base))
    const other = device(base, await makeUser(base))
    const entry = newNoteEntry()
    await owner.push([entry])
    await owner.post(`/api/notes/${entry.id}/share`, { email: other.user.email, role })
    const [pending] = (await other.get('/api/invites')).body
    expect((await other.post(`/api/invites/${pending.id}/accept`)).status).toBe(200)
    return { owner, other, entry }
  }

  test("a viewer's field or document change is refused with 403; their own fields are kept for them alone", async () => {
    const { owner, other, entry } = await sharedNote('viewer')
    const fieldChange = await other.push([{ id: entry.id, f: { colour: { v: 'red', t: 9000 } } }])
    expect(fieldChange.body.errors).toEqual([{ id: entry.id, status: 403, error: 'You can only view this note.' }])
    const docChange = await other.push([{ id: entry.id, updates: [b64(docUpdate(doc => doc.getText('title').insert(0, 'x')))] }])
    expect(docChange.body.errors[0].status).toBe(403)
    const tags = await other.push([{ id: entry.id, u: { tags: { v: ['mine'], t: 9000 } } }])
    expect(tags.body).toEqual({ ok: [entry.id], errors: [] })

    const ownerView = (await owner.get(`/api/notes/${entry.id}`)).body
    expect(ownerView.f.colour.v).toBe('default')
    expect(ownerView.u.tags.v).toEqual([])
    expect(titleOf(ownerView.updates)).toBe('A note')
    expect((await other.get(`/api/notes/${entry.id}`)).body.u.tags.v).toEqual(['mine'])
  })

  test("only the owner moves a note to another notebook, and only into one they may add to", async () => {
    const { owner, other, entry } = await sharedNote('editor')
    const theirNotebook = randomUUID()
    await other.push([], [{ id: theirNotebook, f: { name: { v: 'Theirs', t: 1 } } }])
    const moved = await other.push([{ id: entry.id, f: { notebook: { v: theirNotebook, t: 9000 } } }])
    expect(moved.body.errors[0]).toMatchObject({ id: entry.id, status: 403 })
    const intoTheirs = await owner.push([{ id: entry.id, f: { notebook: { v: theirNotebook, t: 9000 } } }])
    expect(intoTheirs.body.errors[0]).toMatchObject({ id: entry.id, status: 403 })
    const editorChange = await other.push([{ id: entry.id, f: { colour: { v: 'teal', t: 9000 } } }])
    expect(editorChange.body.ok).toEqual([entry.id])
  })

  test('a note of someone else, unshared, is not found; a deleted note cannot come back', async () => {
    const owner = device(base, await makeUser(base))
    const stranger = device(base, await makeUser(base))
    const entry = newNoteEntry()
    await owner.push([entry])
    const res = await stranger.push([{ id: entry.id, f: { colour: { v: 'red', t: 9000 } } }])
    expect(res.body.errors[0]).toMatchObject({ id: entry.id, status: 404 })
    expect((await stranger.get(`/api/notes/${entry.id}`)).status).toBe(404)

    expect((await owner.del(`/api/notes/${entry.id}`)).status).toBe(200)
    const again = await owner.push([newNoteEntry({ id: entry.id })])
    expect(again.body.errors[0]).toMatchObject({ id: entry.id, status: 404 })
    expect((await owner.get(`/api/notes/${entry.id}`)).status).toBe(404)
  })
})

describe('bad input is refused and nothing is stored', () => {
  const badId = "That id isn't valid."
  test.each([
    ['GET', '/api/notes/not-a-uuid', badId],
    ['DELETE', '/api/notes/123', badId],
    ['GET', '/api/notes/%ZZ', "That address isn't valid."],
    ['GET', `/api/notes/${randomUUID()}/history/yesterday`, badId],
    ['PUT', `/api/notes/${randomUUID()}/files/..%2F..%2Fetc`, badId],
    ['GET', '/api/files/abc', badId],
    ['DELETE', `/api/notes/${randomUUID()}/share/someone@example.com`, badId],
    ['DELETE', '/api/sessions/1', badId],
    ['POST', '/api/invites/x/accept', badId],
  ])('%s %s answers 400', async (method, path, sentence) => {
    const [laptop] = await twoDevices()
    const res = await call(base, method, path, { token: laptop.user.token })
    expect(res.status).toBe(400)
    expect(res.body).toEqual({ error: sentence })
  })

  const noId = 'Every entry of notes needs a valid id.'
  test.each([
    ['text that is not JSON', good => `{"notes": [${JSON.stringify(good)}`, "The request isn't valid JSON."],
    ['a list instead of an object', good => [good], 'The request must be a JSON object.'],
    ['notes that are not a list', good => ({ notes: { [good.id]: good } }), 'The notes must be a list.'],
    ['notebooks that are not a list', good => ({ notes: [good], notebooks: 'none' }), 'The notebooks must be a list.'],
    ['an entry without an id', good => ({ notes: [good, { f: {} }] }), noId],
    ['an entry whose id is not a UUID', good => ({ notes: [good, { id: 'note-1' }] }), noId],
    ['an entry that is not an object', good => ({ notes: [good, 7] }), noId],
    ['too many notes', good => ({ notes: [good, ...Array.from({ length: 1000 }, () => ({ id: randomUUID() }))] }), 'Too many notes in one push.'],
  ])('a push of %s answers 400 and stores none of it', async (name, makeBody, sentence) => {
    const [laptop] = await twoDevices()
    const good = newNoteEntry()
    const res = await call(base, 'POST', '/api/sync', {
      token: laptop.user.token, body: makeBody(good), headers: { 'content-type': 'application/json' },
    })
    expect(res.status).toBe(400)
    expect(res.body).toEqual({ error: sentence })
    expect((await laptop.get(`/api/notes/${good.id}`)).status).toBe(404)
  })

  const yjsGarbage = b64(new Uint8Array([1, 2, 3]))
  const notBase64 = "An update isn't valid Base64."
  const notUpdate = "An update isn't a valid document update."
  const colourNoRegister = 'The field colour must be a register with a value and a time.'
  const pinnedNoRegister = 'The field pinned must be a register with a value and a time.'
  test.each([
    ['updates that are not Base64', { updates: ['not base64!'] }, notBase64],
    ['Base64 without padding', { updates: ['AAE'] }, notBase64],
    ['bytes that are not a Yjs update', { updates: [yjsGarbage] }, notUpdate],
    ['a valid update followed by junk bytes', { updates: [b64([...docUpdate(doc => doc.getText('title').insert(0, 'x')), 7, 7, 7])] }, notUpdate],
    ['updates that are not a list', { updates: 'AAA=' }, 'The updates must be a list.'],
    ['fields that are not an object', { f: [] }, 'The f fields must be an object.'],
    ['a register without a time', { f: { colour: { v: 'red' } } }, colourNoRegister],
    ['a register with a fractional time', { f: { colour: { v: 'red', t: 1.5 } } }, colourNoRegister],
    ['a register with a negative time', { u: { pinned: { v: true, t: -1 } } }, pinnedNoRegister],
    ['a register that is not an object', { u: { pinned: true } }, pinnedNoRegister],
    ['a field name with a space', { f: { 'a b': { v: 1, t: 1 } } }, '"a b" isn\'t a valid field name.'],
    ['a notebook that is not an id', { f: { notebook: { v: 'Work', t: 5 } } }, "A note's notebook must be a notebook id or null."],
  ])('a note with %s is named in errors with 400 and stored not at all', async (name, spoil, sentence) => {
    const [laptop] = await twoDevices()
    const good = newNoteEntry()
    const bad = { ...newNoteEntry(), ...spoil }
    const res = await laptop.push([good, bad])
    expect(res.status).toBe(200)
    expect(res.body.ok).toEqual([good.id])
    expect(res.body.errors).toEqual([{ id: bad.id, status: 400, error: sentence }])
    expect((await laptop.get(`/api/notes/${bad.id}`)).status).toBe(404)
  })

  test('a register nested ten thousand levels deep is that note\'s 400; the rest of the push is stored', async () => {
    const [laptop] = await twoDevices()
    const [before, after] = [newNoteEntry(), newNoteEntry()]
    const deepId = randomUUID()
    // Written as text: turning such a value into JSON here would overflow this side's stack.
    const deep = `{"id":"${deepId}","f":{"colour":{"v":${'['.repeat(10_000)}${']'.repeat(10_000)},"t":5}}}`
    const body = `{"notebooks":[],"notes":[${JSON.stringify(before)},${deep},${JSON.stringify(after)}]}`
    const res = await call(base, 'POST', '/api/sync', { token: laptop.user.token, body, headers: { 'content-type': 'application/json' } })
    expect(res.status).toBe(200)
    expect(res.body).toEqual({ ok: [before.id, after.id], errors: [{ id: deepId, status: 400, error: 'The field colour nests too deeply.' }] })
    expect((await laptop.get(`/api/notes/${deepId}`)).status).toBe(404)
    expect((await laptop.get(`/api/notes/${after.id}`)).status).toBe(200)
  })

  /** An update that nests `depth` quotes around a paragraph, built top down under `parent`. */
  const nestedUpdate = (depth, doc = new Y.Doc(), parentOf = d => d.getXmlFragment('body')) => docUpdate(d => {
    d.transact(() => {
      let parent = parentOf(d)
      for (let level = 0; level < depth; level++) {
        const quote = new Y.XmlElement('blockquote')
        parent.insert(0, [quote])
        parent = quote
      }
      parent.insert(0, [new Y.XmlElement('paragraph')])
    })
  }, doc)
  const cellUpdate = attrs => docUpdate(doc => {
    const cell = new Y.XmlElement('tableCell')
    for (const [name, value] of Object.entries(attrs)) cell.setAttribute(name, value)
    const row = new Y.XmlElement('tableRow')
    const table = new Y.XmlElement('table')
    doc.getXmlFragment('body').insert(0, [table])
    table.insert(0, [row])
    row.insert(0, [cell])
  })
  const tooDeep = `This note's body nests deeper than ${MAX_BODY_DEPTH} levels.`
  /** Two updates of one document, each nesting half the bound, the second inside the first. */
  const deepInTwo = () => {
    const doc = new Y.Doc()
    const first = nestedUpdate(MAX_BODY_DEPTH / 2, doc)
    const seen = Y.encodeStateVector(doc)
    nestedUpdate(MAX_BODY_DEPTH / 2, doc, d => {
      let node = d.getXmlFragment('body').get(0)
      while (node.get(0)?.nodeName === 'blockquote') node = node.get(0)
      return node
    })
    return [b64(first), b64(Y.encodeStateAsUpdate(doc, seen))]
  }
  /** A body of `count` empty paragraphs, or of list items of a paragraph each. */
  const blocksUpdate = (count, inList = false) => docUpdate(doc => {
    const make = () => {
      if (!inList) return new Y.XmlElement('paragraph')
      const item = new Y.XmlElement('listItem')
      item.insert(0, [new Y.XmlElement('paragraph')])
      return item
    }
    const blocks = Array.from({ length: count }, make)
    if (!inList) return doc.getXmlFragment('body').insert(0, blocks)
    const list = new Y.XmlElement('bulletList')
    doc.getXmlFragment('body').insert(0, [list])
    list.insert(0, blocks)
  })
  const tooMany = `This note's body has more than ${MAX_BODY_BLOCKS.toLocaleString('en-GB')} paragraphs and other blocks.`
  /**
   * Paragraphs of `runs` pieces of text each, alternating bold and plain as the editor writes
   * them, in the document given; the update of what was added.
   */
  const runsUpdate = (runs, paragraphs = 1, doc = new Y.Doc()) => docUpdate(d => d.transact(() => {
    const body = d.getXmlFragment('body')
    for (let at = 0; at < paragraphs; at++) {
      const paragraph = new Y.XmlElement('paragraph')
      body.insert(body.length, [paragraph])
      const text = new Y.XmlText()
      paragraph.insert(0, [text])
      text.applyDelta(Array.from({ length: runs }, (_, i) => i % 2 === 0 ? { insert: 'bold ', attributes: { bold: {} } } : { insert: 'plain ' }))
    }
  }), doc)
  const tooManyRuns = `This note's body has more than ${MAX_BODY_RUNS.toLocaleString('en-GB')} pieces of differently formatted text.`
  /** Two updates of one document, each a paragraph of half the runs the bound allows and one more. */
  const runsInTwo = () => {
    const doc = new Y.Doc()
    return [runsUpdate(MAX_BODY_RUNS / 2 + 1, 1, doc), runsUpdate(MAX_BODY_RUNS / 2, 1, doc)].map(b64)
  }
  test.each([
    ['one paragraph of a run more than the bound', { updates: [b64(runsUpdate(MAX_BODY_RUNS + 1))] }, tooManyRuns],
    ['runs past the bound over two paragraphs of two updates', { updates: runsInTwo() }, tooManyRuns],
    ['a body nested past the bound by two updates', { updates: deepInTwo() }, tooDeep],
    ['one empty paragraph more than the bound', { updates: [b64(blocksUpdate(MAX_BODY_BLOCKS + 1))] }, tooMany],
    ['list items whose paragraphs pass the bound', { updates: [b64(blocksUpdate(MAX_BODY_BLOCKS / 2, true))] }, tooMany],
    ['a body nested past the bound', { updates: [b64(nestedUpdate(MAX_BODY_DEPTH))] }, tooDeep],
    ['a body nested five thousand levels', { updates: [b64(nestedUpdate(5000))] }, tooDeep],
    // Its elements alone pass the bound on blocks, which is known before the update is applied.
    ['a body nested fifty thousand levels', { updates: [b64(nestedUpdate(50_000))] }, tooMany],
    ['a cell spanning 1001 columns', { updates: [b64(cellUpdate({ colspan: 1001 }))] }, 'A table cell may span at most 1000 columns.'],
    ['a cell spanning 65535 rows', { updates: [b64(cellUpdate({ rowspan: 65535 }))] }, 'A table cell may span at most 65534 rows.'],
    ['a column 10001 pixels wide', { updates: [b64(cellUpdate({ colwidth: [100, 10_001] }))] }, 'A table column may be at most 10000 pixels wide.'],
    ['a register time at the end of time', { f: { colour: { v: 'red', t: 2 ** 53 - 1 } } }, 'The time of the field colour is too far ahead of the service\'s clock.'],
    ['a per-user time two days ahead', { u: { pinned: { v: true, t: Date.now() + 2 * 86_400_000 } } }, 'The time of the field pinned is too far ahead of the service\'s clock.'],
  ])('a new note with %s is named in errors with 400 and stored not at all', async (name, spoil, sentence) => {
    const [laptop] = await twoDevices()
    const bad = { ...newNoteEntry(), ...spoil }
    const res = await laptop.push([bad])
    expect(res.body).toEqual({ ok: [], errors: [{ id: bad.id, status: 400, error: sentence }] })
    expect((await laptop.get(`/api/notes/${bad.id}`)).status).toBe(404)
  })

  test('what the editor can show is stored: as deep as the bound, as many blocks, the widest spans, a time a few hours ahead', async () => {
    const [laptop] = await twoDevices()
    const deep = { ...newNoteEntry(), updates: [b64(nestedUpdate(MAX_BODY_DEPTH - 1))] }
    const wide = { ...newNoteEntry({ f: { colour: { v: 'red', t: Date.now() + 3_600_000 } } }), updates: [b64(cellUpdate({ colspan: 1000, rowspan: 65534, colwidth: [10_000] }))] }
    const long = { ...newNoteEntry(), updates: [b64(blocksUpdate(MAX_BODY_BLOCKS))] }
    // The runs' bound over two paragraphs: each text starts a run of its own.
    const runs = { ...newNoteEntry(), updates: [b64(runsUpdate(MAX_BODY_RUNS / 2, 2))] }
    expect((await laptop.push([deep, wide, long, runs])).body).toEqual({ ok: [deep.id, wide.id, long.id, runs.id], errors: [] })
  })

  describe('a new note is counted from its updates, before they are merged or applied', () => {
    /** An update that makes `made` paragraphs and, in the same document, deletes `deleted` of them. */
    const madeAndDeleted = (made, deleted, doc = new Y.Doc()) => docUpdate(d => {
      d.getXmlFragment('body').insert(0, Array.from({ length: made }, () => new Y.XmlElement('paragraph')))
      d.getXmlFragment('body').delete(0, deleted)
    }, doc)
    /** The first update makes the paragraphs; the second, of the same document, deletes some. */
    const deletedLater = (made, deleted) => {
      const doc = new Y.Doc()
      const first = madeAndDeleted(made, 0, doc)
      return [first, madeAndDeleted(0, deleted, doc)]
    }
    test.each([
      ['past the bound', [madeAndDeleted(MAX_BODY_BLOCKS + 1, 0)], tooMany],
      ['past it, less what the update deletes itself', [madeAndDeleted(MAX_BODY_BLOCKS + 5, 5)], null],
      ['past it, less what a later update deletes', deletedLater(MAX_BODY_BLOCKS + 5, 5), null],
      ['past it, less too few deleted', deletedLater(MAX_BODY_BLOCKS + 5, 4), tooMany],
      // Elements nested in list items count as the body's blocks do.
      ['list items past the bound', [blocksUpdate(MAX_BODY_BLOCKS / 2 + 1, true)], tooMany]
    ])('%s', (name, updates, problem) => {
      expect(newNoteProblem(updates)).toBe(problem)
    })

    test('the bytes are read as Yjs reads them: every kind of content, several clients, gaps and junk', () => {
      const doc = new Y.Doc({ gc: true })
      const other = new Y.Doc()
      const updates = [docUpdate(d => d.transact(() => {
        const body = d.getXmlFragment('body')
        const paragraph = new Y.XmlElement('paragraph')
        body.insert(0, [paragraph, new Y.XmlElement('horizontalRule'), new Y.XmlHook('hook')])
        const text = new Y.XmlText()
        paragraph.insert(0, [text])
        text.insert(0, 'plain 😀 and ', {})
        text.insert(13, 'bold', { bold: {} })
        text.insertEmbed(17, { image: 'x' })
        paragraph.setAttribute('align', 'left')
        d.getText('title').insert(0, 'Tïtle')
        const items = d.getArray('items')
        items.insert(0, [new Y.Map([['text', 'a'], ['checked', true], ['indent', 0]]), 1, null, [2, { x: 'y' }], new Uint8Array([1, 2])])
        items.insert(0, [new Y.Doc()])
        d.getMap('meta').set('key', 'value')
      }), doc)]
      // Deleted content, collected, and a later change of the same client.
      updates.push(docUpdate(d => d.getXmlFragment('body').delete(1, 1), doc))
      updates.push(Y.encodeStateAsUpdate(doc))
      // Another client's change after a gap of the first one's: the merge carries a skip.
      Y.applyUpdate(other, updates[0])
      const later = docUpdate(d => d.getXmlFragment('body').insert(0, [new Y.XmlElement('paragraph')]), other)
      updates.push(Y.mergeUpdates([updates[1], later]))
      // The first change and a later one, without the change between: the merge skips its clocks.
      docUpdate(d => d.getText('title').insert(0, 'a'), doc)
      updates.push(Y.mergeUpdates([updates[0], docUpdate(d => d.getText('title').insert(0, 'b'), doc)]))
      const nested = new Y.Doc()
      Y.applyUpdate(nested, Y.encodeStateAsUpdate(doc))
      nested.getMap('legacy').set('old', new Y.Text('x'))
      updates.push(Y.encodeStateAsUpdate(nested))

      expect(Y.decodeUpdate(updates.at(-2)).structs.some(struct => struct instanceof Y.Skip)).toBe(true)
      for (const update of updates) {
        const { structs, ds } = Y.decodeUpdate(update)
        const elements = structs.flatMap(struct => struct.content?.type instanceof Y.XmlElement ? [struct.id.client, struct.id.clock] : [])
        const scan = scanUpdate(update)
        expect(scan?.elements).toEqual(elements)
        expect(Y.equalDeleteSets(scan.ds, ds)).toBe(true)
      }
      // What is not exactly one update is read as none, as readUpdate reads it.
      const junk = [new Uint8Array([1, 2, 3, 4, 5]), new Uint8Array([...updates[0], 0]), updates[0].slice(0, -1), new Uint8Array([1, 1, 5, 0, 31])]
      for (const bytes of junk) expect([scanUpdate(bytes), readUpdate(bytes)]).toEqual([null, null])
    })

    test('paragraphs made and deleted in one push are stored when what is left fits', async () => {
      const [laptop] = await twoDevices()
      const entry = { ...newNoteEntry(), updates: deletedLater(MAX_BODY_BLOCKS + 5, 5).map(b64) }
      expect((await laptop.push([entry])).body).toEqual({ ok: [entry.id], errors: [] })
      const stored = (await laptop.get(`/api/notes/${entry.id}`)).body
      expect(replicaOf([stored]).getXmlFragment('body').length).toBe(MAX_BODY_BLOCKS)
    })
  })

  test('a stored note nested a level at a time is refused the level past the bound, and keeps what it had', async () => {
    const [laptop] = await twoDevices()
    const doc = new Y.Doc()
    const entry = { ...newNoteEntry(), updates: [b64(nestedUpdate(MAX_BODY_DEPTH - 1, doc))] }
    expect((await laptop.push([entry])).body.ok).toEqual([entry.id])
    // One more quote inside the innermost one puts the paragraph past the bound.
    const innermost = d => {
      let node = d.getXmlFragment('body').get(0)
      while (node.get(0)?.nodeName === 'blockquote') node = node.get(0)
      return node
    }
    const deeper = nestedUpdate(1, doc, innermost)
    const res = await laptop.push([{ id: entry.id, updates: [b64(deeper)] }])
    expect(res.body.errors).toEqual([{ id: entry.id, status: 400, error: tooDeep }])
    const stored = (await laptop.get(`/api/notes/${entry.id}`)).body
    expect(Y.mergeUpdates(stored.updates.map(fromB64))).toEqual(Y.mergeUpdates([fromB64(entry.updates[0])]))
  })

  test('a checklist past its bound is refused with 400, new or grown by one entry, and keeps what it had', async () => {
    const [laptop] = await twoDevices()
    const tooManyItems = `This note's checklist has more than ${MAX_CHECKLIST_ITEMS.toLocaleString('en-GB')} items.`
    const entries = (doc, count) => docUpdate(d => {
      d.getArray('items').push(Array.from({ length: count }, () => new Y.Map([['id', randomUUID()], ['text', ''], ['checked', false], ['indent', 0]])))
    }, doc)
    const kind = { kind: { v: 'list', t: 1 } }
    const over = { ...newNoteEntry({ f: kind }), updates: [b64(entries(new Y.Doc(), MAX_CHECKLIST_ITEMS + 1))] }
    const doc = new Y.Doc()
    const full = { ...newNoteEntry({ f: kind }), updates: [b64(entries(doc, MAX_CHECKLIST_ITEMS))] }
    expect((await laptop.push([over, full])).body).toEqual({ ok: [full.id], errors: [{ id: over.id, status: 400, error: tooManyItems }] })
    expect((await laptop.get(`/api/notes/${over.id}`)).status).toBe(404)

    const res = await laptop.push([{ id: full.id, updates: [b64(entries(doc, 1))] }])
    expect(res.body.errors).toEqual([{ id: full.id, status: 400, error: tooManyItems }])
    const stored = (await laptop.get(`/api/notes/${full.id}`)).body
    expect(Y.mergeUpdates(stored.updates.map(fromB64))).toEqual(Y.mergeUpdates([fromB64(full.updates[0])]))
  })

  test('a bad change to a stored note leaves it as it was', async () => {
    const [laptop] = await twoDevices()
    const entry = newNoteEntry({ title: 'Keep me' })
    await laptop.push([entry])
    const res = await laptop.push([{ id: entry.id, f: { colour: { v: 'red', t: 9000 } }, updates: [yjsGarbage] }])
    expect(res.body.errors[0].status).toBe(400)
    const stored = (await laptop.get(`/api/notes/${entry.id}`)).body
    expect(stored.f.colour.v).toBe('default')
    expect(titleOf(stored.updates)).toBe('Keep me')
  })

  test('registers past 256 KiB a note are refused with 413, and the note keeps what it had', async () => {
    const [laptop] = await twoDevices()
    // The largest value one register takes; four of them pass the budget.
    const big = t => ({ v: 'x'.repeat(65_534), t })
    const tooMuch = newNoteEntry({ f: { kind: big(1), colour: big(1), binned: big(1), reminder: big(1) } })
    const growing = newNoteEntry({ f: { kind: big(1), colour: big(1), binned: big(1) } })
    const res = await laptop.push([tooMuch, growing])
    expect(res.body).toEqual({ ok: [growing.id], errors: [{ id: tooMuch.id, status: 413, error: 'The fields of this note are too large to store.' }] })
    expect((await laptop.get(`/api/notes/${tooMuch.id}`)).status).toBe(404)

    const more = await laptop.push([{ id: growing.id, f: { reminder: big(2) }, u: { tags: { v: ['kept'], t: 9 } } }])
    expect(more.body.errors).toEqual([{ id: growing.id, status: 413, error: 'The fields of this note are too large to store.' }])
    const stored = (await laptop.get(`/api/notes/${growing.id}`)).body
    expect(Object.keys(stored.f).sort()).toEqual(['binned', 'colour', 'kind', 'notebook'])
    expect(stored.u.tags.v).toEqual([])

    // A note stored larger before the limit may still change, as long as it does not grow.
    const older = { ...stored.f, reminder: big(1) }
    standIn.service.db.write(() => standIn.service.db.setNoteFields(JSON.stringify(older), null, null, null, growing.id))
    const smaller = await laptop.push([{ id: growing.id, f: { reminder: { v: null, t: 3 } } }])
    expect(smaller.body).toEqual({ ok: [growing.id], errors: [] })
    const larger = await laptop.push([{ id: growing.id, f: { reminder: big(4) } }])
    expect(larger.body.errors).toEqual([{ id: growing.id, status: 413, error: 'The fields of this note are too large to store.' }])
  })

  test('a JSON body over 1 MiB is refused with 413', async () => {
    const [laptop] = await twoDevices()
    const entry = newNoteEntry()
    await laptop.push([entry])
    const res = await laptop.post(`/api/notes/${entry.id}/share`, { email: 'a@example.com', role: 'editor', padding: 'x'.repeat(1_100_000) })
    expect(res.status).toBe(413)
    expect(res.body).toEqual({ error: 'That request is too large.' })
    expect((await laptop.get(`/api/notes/${entry.id}/share`)).body.invites).toEqual([])
  })
})

describe('field names', () => {
  const reminder = t => ({ v: { at: '2026-03-01T09:00:00.000Z', repeat: 'none' }, t })
  const sentence = name => `"${name}" isn't a field of this app.`

  test.each([
    ['a shared field the app does not use', { f: { mood: { v: 'x', t: 5 } } }, 'mood'],
    ['a per-user field among the shared ones', { f: { pinned: { v: true, t: 5 } } }, 'pinned'],
    ['a shared field among the per-user ones', { u: { colour: { v: 'red', t: 5 } } }, 'colour'],
    ['a per-user field the app does not use', { u: { a: { v: 1, t: 5 } } }, 'a'],
    ['a field named constructor', { f: { constructor: { v: 1, t: 5 } } }, 'constructor'],
    ['a per-user field named toString', { u: { toString: { v: 1, t: 5 } } }, 'toString'],
    ['a field named hasOwnProperty', { f: { hasOwnProperty: { v: 1, t: 5 } } }, 'hasOwnProperty'],
  ])('a note with %s is named in errors with 400 and stored not at all', async (_name, spoil, field) => {
    const [laptop] = await twoDevices()
    const good = newNoteEntry()
    const bad = newNoteEntry(spoil)
    const res = await laptop.push([good, bad])
    expect(res.body).toEqual({ ok: [good.id], errors: [{ id: bad.id, status: 400, error: sentence(field) }] })
    expect((await laptop.get(`/api/notes/${bad.id}`)).status).toBe(404)
  })

  test.each([
    ['__proto__', { f: { ['__proto__']: { v: { colour: 'red' }, t: 5 } } }, '__proto__'],
    ['a per-user __proto__', { u: { ['__proto__']: { v: 1, t: 5 } } }, '__proto__'],
    ['a name of 10,000 characters', { f: { ['a'.repeat(10_000)]: { v: 1, t: 5 } } }, 'a'.repeat(40)],
  ])('a note with a field named %s is refused with a short sentence, stored not at all', async (_name, spoil, shown) => {
    const [laptop] = await twoDevices()
    const bad = newNoteEntry(spoil)
    const res = await laptop.push([bad])
    expect(res.body).toEqual({ ok: [], errors: [{ id: bad.id, status: 400, error: `"${shown}" isn't a valid field name.` }] })
    expect((await laptop.get(`/api/notes/${bad.id}`)).status).toBe(404)
  })

  test('stored junk named __proto__ and constructor stays a field through a merge', async () => {
    const [laptop, phone] = await twoDevices()
    const entry = newNoteEntry()
    await laptop.push([entry])
    const { db } = standIn.service
    const text = JSON.stringify(entry.f).slice(0, -1) + ',"__proto__":{"v":{"binned":{"v":true,"t":9}},"t":5},"constructor":{"v":"x","t":5}}'
    db.write(() => db.setNoteFields(text, null, null, null, entry.id))
    const changed = await laptop.push([{ id: entry.id, f: { colour: { v: 'red', t: 2000 } } }])
    expect(changed.body).toEqual({ ok: [entry.id], errors: [] })
    const pulled = (await phone.pullAll()).pages.flatMap(page => page.notes).find(note => note.id === entry.id)
    expect(Object.hasOwn(pulled.f, '__proto__')).toBe(true)
    expect(pulled.f.constructor).toEqual({ v: 'x', t: 5 })
    expect(pulled.f.colour.v).toBe('red')
    expect(pulled.f.binned).toEqual(entry.f.binned)
  })

  test('a notebook takes its four fields and no other', async () => {
    const [laptop] = await twoDevices()
    const fields = { name: { v: 'Work', t: 5 }, stack: { v: '', t: 5 }, sort: { v: 0, t: 5 }, deleted: { v: false, t: 5 } }
    const [good, bad] = [randomUUID(), randomUUID()]
    const res = await laptop.push([], [{ id: good, f: fields }, { id: bad, f: { ...fields, colour: { v: 'red', t: 5 } } }])
    expect(res.body).toEqual({ ok: [good], errors: [{ id: bad, status: 400, error: sentence('colour') }] })
  })

  test('an editor cannot crowd a shared note\'s fields out with names the app does not use', async () => {
    const owner = device(base, await makeUser(base))
    const editor = device(base, await makeUser(base))
    const entry = newNoteEntry()
    await owner.push([entry])
    expect((await owner.post(`/api/notes/${entry.id}/share`, { email: editor.user.email, role: 'editor' })).status).toBe(200)
    const invite = (await editor.get('/api/invites')).body.at(-1)
    expect((await editor.post(`/api/invites/${invite.id}/accept`)).status).toBe(200)

    const junk = Object.fromEntries(['a', 'b', 'c', 'd'].map(name => [name, { v: 'x'.repeat(65_000), t: 5 }]))
    const filled = await editor.push([{ id: entry.id, f: junk }])
    expect(filled.body).toEqual({ ok: [], errors: [{ id: entry.id, status: 400, error: sentence('a') }] })
    const changed = await owner.push([{ id: entry.id, f: { reminder: reminder(2000), colour: { v: 'red', t: 2000 } } }])
    expect(changed.body).toEqual({ ok: [entry.id], errors: [] })
  })

  test('names stored before they were refused stay and go out, outside the budget of the app\'s own', async () => {
    const [laptop, phone] = await twoDevices()
    const entry = newNoteEntry()
    await laptop.push([entry])
    const { db } = standIn.service
    // Unknown fields that leave the stored map just short of the budget.
    const fields = { ...entry.f, a: { v: '', t: 5 } }
    fields.a.v = 'x'.repeat(262_144 - JSON.stringify(fields).length - 20)
    db.write(() => db.setNoteFields(JSON.stringify(fields), null, null, null, entry.id))

    const changed = await laptop.push([{ id: entry.id, f: { reminder: reminder(2000), colour: { v: 'red', t: 2000 } } }])
    expect(changed.body).toEqual({ ok: [entry.id], errors: [] })
    const pulled = (await phone.pullAll()).pages.flatMap(page => page.notes).find(note => note.id === entry.id)
    expect(pulled.f.a).toEqual(fields.a)
    expect(pulled.f.reminder).toEqual(reminder(2000))
    expect(pulled.f.colour.v).toBe('red')
  })
})
