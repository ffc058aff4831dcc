// The export benchmark's page: the real store on the page's IndexedDB, filled with 2,000 notes
// and 200 attachments, and the real export. The desktop bridge is the real page bridge, whose
// requests stop at a fetch of our own, so the page pays what it pays in the shell.

import { sent } from './shell-fetch.js'
import '../../manifest/bridge/ipc.js'
import { zipSync } from 'fflate'
import * as store from '../../client/store/index.js'
import { putFile } from '../../client/store/db.js'
import { newAttachmentRecord } from '../../client/store/records.js'
import { setBodyFromHtml, attachmentHtml } from '../../client/editor/html.js'
import { buildExport, exportNotes, zipEntries } from '../../client/export/export.js'

const NOTES = 2000
const FILES = 200
const FILE_BYTES = 100 * 1024
const NOTEBOOKS = 10

// When the zip was handed to the bridge; the bridge's body is made between then and its fetch.
let handedOver = 0
// The client calls through __SHELL__ first, as the shell's core.js would pass its call on.
window.__SHELL__ = {
  core: {
    invoke: (command, args) => {
      if (command === 'save_file') handedOver = performance.now()
      return window.__SHELL_IPC__.invoke(command, args)
    }
  }
}

/** Bytes that do not compress, as photos do not; made from a seed so every run has the same. */
function noise (seed, length) {
  const bytes = new Uint8Array(length)
  let x = seed * 2654435761 >>> 0 || 1
  for (let i = 0; i < length; i++) {
    x ^= x << 13; x >>>= 0
    x ^= x >>> 17
    x ^= x << 5; x >>>= 0
    bytes[i] = x & 0xff
  }
  return bytes
}

const paragraph = i => `<p>Note ${i}: <strong>plans</strong> for the week, with <em>notes</em> on what went well and what did not, and a <a href="https://example.com/${i}">link</a>.</p>`

window.bench = {
  async setUp () {
    const sub = 'bench-' + crypto.randomUUID()
    store.setCurrentUser({ sub, name: 'Bench', email: 'bench@example.com', email_verified: true })
    await store.openStore(sub)
    await store.loadAll()
    const notebooks = Array.from({ length: NOTEBOOKS }, (_, i) => store.createNotebook(`Notebook ${i}`))
    for (let i = 0; i < NOTES; i++) {
      let files = ''
      if (i < FILES) {
        const info = { id: crypto.randomUUID(), name: `photo ${i}.jpg`, mime: 'image/jpeg', size: FILE_BYTES }
        await putFile(newAttachmentRecord({ ...info, noteId: '', blob: new Blob([noise(i + 1, FILE_BYTES)], { type: info.mime }), uploaded: true, created: 0 }))
        files = attachmentHtml(info)
      }
      store.createNote({
        notebook: notebooks[i % NOTEBOOKS].id,
        tags: i % 3 === 0 ? ['work', 'week'] : [],
        init: doc => {
          doc.getText('title').insert(0, `Weekly plan ${i % 500}`)
          setBodyFromHtml(doc, paragraph(i).repeat(4) + '<ul><li><p>one</p></li><li><p>two</p></li></ul>' + files)
        }
      })
    }
    await store.flushSaves()
    return store.notesById.size
  },
  /** The whole export, through the bridge double; answers its time and what was sent. */
  async exportAll () {
    const notes = [...store.notesById.values()]
    const started = performance.now()
    await exportNotes(notes, 'all')
    return { ms: performance.now() - started, sent: sent.bytes, bridgeMs: sent.at - handedOver, beforeBridge: handedOver - started }
  },
  /** zipSync alone over the same final entries, built beforehand; answers its time and size. */
  async zipAlone () {
    const building = performance.now()
    const built = await buildExport([...store.notesById.values()], 'all')
    const entries = built.entries
    const buildMs = performance.now() - building
    const started = performance.now()
    const zip = zipSync(entries)
    const ms = performance.now() - started
    // The same entries zipped as the export zips them, its photos stored as they are.
    const asMade = performance.now()
    zipEntries(built.entries, built.stored)
    const asMadeMs = performance.now() - asMade
    return { ms, asMadeMs, buildMs, bytes: zip.length, entries: Object.keys(entries).length }
  },
  toasts: () => shown
}

// Toasts go after five seconds; every one shown is kept here.
const shown = []
new MutationObserver(records => {
  for (const record of records) {
    for (const added of record.addedNodes) {
      if (added instanceof HTMLElement && added.classList.contains('toast')) shown.push(added.firstChild?.textContent)
    }
  }
}).observe(document.body, { childList: true, subtree: true })
window.benchReady = true
