// The import benchmark's page: makes an Evernote export in memory, then imports it into a fresh
// store (the candidate) or parses it and writes its attachments' Blobs (the baseline).

import { openDB } from 'idb'
import * as store from '../../client/store/index.js'
import { md5 } from '../../client/export/md5.js'
import { toBase64 } from '../../client/sync/base64.js'
import { enmlToHtml, importEnex } from '../../client/import/enex.js'
import { setBodyFromHtml } from '../../client/editor/html.js'
import * as Y from 'yjs'

/** Bytes that do not compress, the same on every run. */
function noise (length, seed) {
  const bytes = new Uint8Array(length)
  let x = seed >>> 0 || 1
  for (let i = 0; i < length; i++) {
    x ^= x << 13
    x ^= x >>> 17
    x ^= x << 5
    bytes[i] = x & 0xff
  }
  return bytes
}

const escapeXml = text => text.replace(/&/g, '&amp;').replace(/</g, '&lt;')

/** A note's ENML: headings, marks, a link, lists, to-dos, sometimes a table and a file. */
function noteContent (i, media) {
  const words = `Note ${i} holds the minutes of a meeting about the garden, the budget and the plans for spring`
  return '<?xml version="1.0" encoding="UTF-8" standalone="no"?>' +
    '<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note>' +
    `<h2>Meeting ${i}</h2><div>${words}, with <b>bold</b>, <i>italic</i> and <a href="https://example.com/${i}">a link</a>.</div>` +
    `<div><br/></div><ul><li><div>${words}</div></li><li><div>Second point of ${i}</div></li></ul>` +
    `<div><en-todo checked="true"/>Order seeds</div><div><en-todo/>Fix the shed</div>` +
    `<ul style="--en-todo:true;"><li style="--en-checked:true;"><div>Call Ann</div></li><li style="--en-checked:false;"><div>Pay ${i}</div></li></ul>` +
    (i % 5 === 0 ? '<table><tbody><tr><td><div>Mon</div></td><td><div>Dig</div></td></tr><tr><td><div>Tue</div></td><td><div>Plant</div></td></tr></tbody></table>' : '') +
    (media ? `<div><en-media hash="${media.hash}" type="${media.mime}"/></div>` : '') +
    `<div>${words.repeat(4)}</div></en-note>`
}

/**
 * An ENEX file of `notes` notes, `files` of which carry one attachment of `fileBytes` bytes.
 * @returns {{ file: File, blobs: { bytes: Uint8Array, mime: string }[] }}
 */
export function makeEnex ({ notes = 1000, files = 300, fileBytes = 70 * 1024, name = 'bench.enex', seed = 1 } = {}) {
  const parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export3.dtd">\n',
    '<en-export export-date="20240305T101500Z" application="Evernote" version="Evernote Mac 7.14">\n']
  const blobs = []
  const every = notes / files
  for (let i = 0; i < notes; i++) {
    let media
    let resource = ''
    if (blobs.length < files && i >= blobs.length * every) {
      const bytes = noise(fileBytes, seed * 100003 + i)
      const mime = i % 2 ? 'image/jpeg' : 'application/pdf'
      media = { hash: md5(bytes), mime }
      blobs.push({ bytes, mime })
      resource = `<resource><data encoding="base64">${toBase64(bytes).replace(/.{76}/g, '$&\n')}</data><mime>${mime}</mime>` +
        `<resource-attributes><file-name>file-${i}.${i % 2 ? 'jpg' : 'pdf'}</file-name></resource-attributes></resource>`
    }
    parts.push(`<note><title>${escapeXml(`Meeting ${i} & notes`)}</title><content><![CDATA[${noteContent(i, media)}]]></content>` +
      `<created>20240102T083000Z</created><updated>20240103T091500Z</updated><tag>garden</tag><tag>plans</tag>${resource}</note>\n`)
  }
  parts.push('</en-export>\n')
  return { file: new File(parts, name, { type: 'application/xml' }), blobs }
}

let made
let round = 0

/** Makes the benchmark's files once; answers their sizes. */
function prepare (options = {}) {
  made = { ...makeEnex(options), copies: [] }
  for (let i = 1; i < (options.copies ?? 1); i++) made.copies.push(new File([made.file], `copy-${i}.enex`))
  return { bytes: made.file.size, files: made.blobs.length, copies: 1 + made.copies.length }
}

/** A store of its own for each run, so no run pays for another's records. */
async function freshStore () {
  const sub = `bench-${++round}-${crypto.randomUUID()}`
  store.setCurrentUser({ sub, name: 'Bench', email: 'bench@example.com', email_verified: true })
  await store.openStore(sub)
}

/** The importer, from the file to every note written. */
async function candidate () {
  await freshStore()
  const result = await importEnex([made.file, ...made.copies], null, () => {})
  await store.flushSaves()
  return result
}

/** What no importer can skip: reading and parsing the file, writing each attachment's Blob. */
async function baseline () {
  const db = await openDB(`bench-floor-${++round}`, 1, { upgrade: db => db.createObjectStore('files', { keyPath: 'id' }) })
  const documents = []
  for (const file of [made.file, ...made.copies]) {
    const xml = new DOMParser().parseFromString(await file.text(), 'application/xml')
    if (xml.getElementsByTagName('parsererror').length > 0) throw new Error('The benchmark file does not parse.')
    documents.push(xml)
  }
  for (let copy = 0; copy < documents.length; copy++) {
    for (const [i, blob] of made.blobs.entries()) {
      await db.put('files', { id: `${copy}-${i}`, blob: new Blob([blob.bytes], { type: blob.mime }) })
    }
  }
  db.close()
  return documents.length
}

/** Bodies of about `size` characters, each made of one shape many times over. */
const BODIES = {
  plain: size => `<div>${'word and words '.repeat(6)}</div>`.repeat(size / 100),
  hidden: size => '<div>shown <span style="display : none !important">x</span><span style="visibility:hidden; width:1px">y</span></div>'.repeat(size / 100),
  longStyle: size => `<div style="${'color: red; /* c */ '.repeat(size / 20)}DISPLAY:NONE">x</div><div>shown</div>`,
  noteLinks: size => '<div><a href="https://www.evernote.com/shard/s1/nl/2/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/">Other</a></div>'.repeat(size / 100),
  longLink: size => `<div><a href="https://www.evernote.com/shard/${'s/nl/'.repeat(size / 5)}">Other</a></div>`,
  codeLinks: size => `<div><code>${'call <a href="https://example.org/x">run</a> '.repeat(size / 45)}</code></div>`,
  taskPlaces: size => Array.from({ length: size / 60 }, (_, i) => `<div style="--en-task-group:true; --en-id:g${i};"></div>`).join(''),
  doubleIndents: size => '<ul><li>a</li><ul><ul><li>b</li></ul></ul></ul>'.repeat(size / 45),
  deepLists: size => '<ul><li>x'.repeat(250) + '<ul><li>item</li></ul>'.repeat(size / 22) + '</li></ul>'.repeat(250),
  bigText: size => `<div>${'two  words\n'.repeat(size / 11)}</div>`,
  bigPre: size => `<pre>${'\tline\u00a0one\r\n'.repeat(size / 15)}</pre>`
}

/** The best of `times` runs of reading a body of that shape and size into a note's document, in ms. */
function readBody (shape, size, times) {
  const enml = `<en-note>${BODIES[shape](size)}</en-note>`
  let best = Infinity
  for (let run = 0; run < times; run++) {
    const started = performance.now()
    const html = enmlToHtml(enml, new Map(), 'Bench', { imported: 0, skipped: [], files: 0 })
    const doc = new Y.Doc()
    setBodyFromHtml(doc, html)
    best = Math.min(best, performance.now() - started)
    doc.destroy()
  }
  return best
}

window.bench = { prepare, candidate, baseline, readBody, shapes: Object.keys(BODIES) }
window.benchReady = true
