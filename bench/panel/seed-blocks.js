// Makes one account on a running stand-in (started with --test) holding two notes: "Short", of
// 20 lines of text, and "Longest", of BLOCKS empty paragraphs (the body's bound by default), or
// with RUNS, of RUNS pieces of text alternating bold and plain: in one paragraph, or spread over
// BLOCKS paragraphs when BLOCKS is given too (not 0); or, with "items", two checklists of LONG and
// SHORT entries.
// usage: node bench/panel/seed-blocks.js NOTES_URL [BLOCKS] [RUNS]
//        node bench/panel/seed-blocks.js NOTES_URL items LONG SHORT
//   → prints {user: {sub, token, name, email}, short: id, longest: id}

import { randomUUID } from 'node:crypto'
import * as Y from 'yjs'
import { MAX_BODY_BLOCKS } from '../../client/editor/limits.js'

const [base, blocksText, runsText, shortText] = process.argv.slice(2)
const checklists = blocksText === 'items'
const longText = runsText
const blocks = Number(blocksText) || MAX_BODY_BLOCKS
const spread = Number(blocksText) > 0
const runs = checklists ? 0 : Number(runsText) || 0

async function post (path, body, token) {
  const headers = { 'content-type': 'application/json' }
  if (token) headers.authorization = `Bearer ${token}`
  const reply = await fetch(base + path, { method: 'POST', headers, body: JSON.stringify(body) })
  const json = await reply.json()
  if (!reply.ok) throw new Error(`${path}: ${reply.status} ${JSON.stringify(json)}`)
  return json
}

/** A note entry whose body `fill` writes (or, for a checklist, its items); its title `title`. */
function noteEntry (title, fill, t, kind = 'note') {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, title)
  fill(kind === 'list' ? doc.getArray('items') : doc.getXmlFragment('body'))
  const update = Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')
  doc.destroy()
  return {
    id: randomUUID(),
    f: { kind: { v: kind, t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } },
    u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: [], t } },
    updates: [update]
  }
}

/** A checklist of `count` short entries, as a shared list holds them. */
const checklist = (title, count, t) => noteEntry(title, items => {
  for (let at = 0; at < count; at += 1000) {
    items.insert(at, Array.from({ length: Math.min(1000, count - at) }, (_, i) => new Y.Map([
      ['id', randomUUID()], ['text', `Entry ${at + i + 1} of the list`], ['checked', false], ['indent', 0]
    ])))
  }
}, t, 'list')

const short = checklists ? checklist('Short', Number(shortText), 1_700_000_000_000) : noteEntry('Short', body => body.insert(0, Array.from({ length: 20 }, (_, i) => {
  const paragraph = new Y.XmlElement('paragraph')
  paragraph.insert(0, [new Y.XmlText(`Line ${i + 1} of a short note, with a few words on it.`)])
  return paragraph
})), 1_700_000_000_000)
// Inserted a thousand at a time: Yjs takes one long insert far more slowly.
const longest = checklists ? checklist('Longest', Number(longText), 1_700_000_000_001) : noteEntry('Longest', runs > 0 ? runsBody : body => {
  for (let at = 0; at < blocks; at += 1000) body.insert(at, Array.from({ length: Math.min(1000, blocks - at) }, () => new Y.XmlElement('paragraph')))
}, 1_700_000_000_001)

/** `runs` pieces alternating bold and plain, as the editor writes bold, in one or `blocks` paragraphs. */
function runsBody (body) {
  const count = spread ? blocks : 1
  const paragraphs = Array.from({ length: count }, () => new Y.XmlElement('paragraph'))
  for (let at = 0; at < count; at += 1000) body.insert(at, paragraphs.slice(at, at + 1000))
  paragraphs.forEach((paragraph, index) => {
    const text = new Y.XmlText()
    paragraph.insert(0, [text])
    const length = Math.floor(runs / count) + (index < runs % count ? 1 : 0)
    text.applyDelta(Array.from({ length }, (_, i) => i % 2 === 0 ? { insert: 'bold ', attributes: { bold: {} } } : { insert: 'plain ' }))
  })
}

const user = await post('/test/users', { email: `bench-${randomUUID().slice(0, 8)}@example.com`, name: 'Bench User' })
const result = await post('/api/sync', { notebooks: [], notes: [short, longest] }, user.token)
if ((result.errors ?? []).length > 0) throw new Error(JSON.stringify(result.errors[0]))
process.stdout.write(JSON.stringify({ user: { sub: user.sub, token: user.token, name: user.name, email: user.email }, short: short.id, longest: longest.id }) + '\n')
