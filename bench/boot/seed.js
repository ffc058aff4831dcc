// Makes one account on a running stand-in (started with --test) and pushes COUNT notes to it,
// each with a title and a few lines of text, so that a device that syncs gets a full store.
// usage: node bench/boot/seed.js NOTES_URL COUNT   → prints {sub, token, name, email}

import { randomUUID } from 'node:crypto'
import * as Y from 'yjs'

const [base, countText] = process.argv.slice(2)
const count = Number(countText)
const BATCH = 100

async function post (path, body, token) {
  const headers = { 'content-type': 'application/json' }
  if (token) headers.authorization = `Bearer ${token}`
  const reply = await fetch(base + path, { method: 'POST', headers, body: JSON.stringify(body) })
  const json = await reply.json()
  if (!reply.ok) throw new Error(`${path}: ${reply.status} ${JSON.stringify(json)}`)
  return json
}

function noteEntry (index, t) {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, `Note ${index}`)
  const body = doc.getXmlFragment('body')
  const paragraph = new Y.XmlElement('paragraph')
  paragraph.insert(0, [new Y.XmlText(`Line one of note ${index}, with a few words to search.`)])
  body.insert(0, [paragraph])
  const update = Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')
  doc.destroy()
  return {
    id: randomUUID(),
    f: { kind: { v: 'note', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } },
    u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: index % 10 === 0 ? ['tenth'] : [], t } },
    updates: [update]
  }
}

const user = await post('/test/users', { email: `bench-${randomUUID().slice(0, 8)}@example.com`, name: 'Bench User' })
for (let start = 0; start < count; start += BATCH) {
  const notes = []
  for (let i = start; i < Math.min(count, start + BATCH); i++) notes.push(noteEntry(i, 1_700_000_000_000 + i))
  const result = await post('/api/sync', { notebooks: [], notes }, user.token)
  if ((result.errors ?? []).length > 0) throw new Error(JSON.stringify(result.errors[0]))
}
process.stdout.write(JSON.stringify({ sub: user.sub, token: user.token, name: user.name, email: user.email }) + '\n')
