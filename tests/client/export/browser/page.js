// The export in a real page: the real store on the engine's IndexedDB and the real sync engine
// against the stand-in, driven by the test through `window.exporter`. The desktop bridge is a
// test double that keeps what it was asked to save.

import * as Y from 'yjs'
import { unzipSync } from 'fflate'
import * as store from '../../../../client/store/index.js'
import * as files from '../../../../client/store/files.js'
import * as api from '../../../../client/sync/api.js'
import * as engine from '../../../../client/sync/engine.js'
import { exportNotes, buildExport, loadBody } from '../../../../client/export/export.js'
import { setBodyFromHtml } from '../../../../client/editor/html.js'

let saved = null
window.__SHELL_IPC__ = {
  invoke: async (command, args) => {
    if (command !== 'save_file') return null
    saved = args
    return '/home/me/' + args.name
  }
}

/**
 * WebKit's fault, which Chromium does not have: once an attachment's record is written again (as
 * sync does when it marks the file uploaded), a Blob read from the record before may no longer be
 * readable ("The object can not be found here."). Here every such Blob fails, and the first read
 * of each file waits a while for sync to write its record again, the order in which the fault met
 * the export.
 */
function emulateReplacedBlobs () {
  const versions = new Map()
  const handedOut = new WeakMap()
  const waited = new Set()
  const result = Object.getOwnPropertyDescriptor(IDBRequest.prototype, 'result')
  Object.defineProperty(IDBRequest.prototype, 'result', {
    configurable: true,
    get () {
      const value = result.get.call(this)
      if (value?.blob instanceof Blob && this.source?.name === 'files' && !handedOut.has(value.blob)) {
        handedOut.set(value.blob, { id: value.id, version: versions.get(value.id) ?? 0 })
      }
      return value
    }
  })
  const put = IDBObjectStore.prototype.put
  IDBObjectStore.prototype.put = function (value, key) {
    if (this.name === 'files' && typeof value?.id === 'string') versions.set(value.id, (versions.get(value.id) ?? 0) + 1)
    return put.call(this, value, key)
  }
  const read = Blob.prototype.arrayBuffer
  const replaced = held => (versions.get(held.id) ?? 0) > held.version
  Blob.prototype.arrayBuffer = async function () {
    const held = handedOut.get(this)
    if (held !== undefined) {
      if (!waited.has(held.id)) {
        waited.add(held.id)
        // Until sync has written the record once (its upload), whenever this Blob was handed out;
        // for a while only, as a store that keeps such writes waiting until the read is done
        // never lets that happen.
        const until = performance.now() + 300
        while ((versions.get(held.id) ?? 0) === 0 && performance.now() < until) await new Promise(resolve => setTimeout(resolve, 10))
      }
      if (replaced(held)) throw new DOMException('The object can not be found here.', 'NotFoundError')
    }
    return read.call(this)
  }
}

/**
 * From now on no Blob read from an attachment's record can be read: the device's copies are
 * gone behind their records, as WebKit leaves them when it dropped the file of a record written
 * again. Bytes fetched from the service read as they are.
 */
function emulateLostCopies () {
  const lost = new WeakSet()
  const result = Object.getOwnPropertyDescriptor(IDBRequest.prototype, 'result')
  Object.defineProperty(IDBRequest.prototype, 'result', {
    configurable: true,
    get () {
      const value = result.get.call(this)
      if (value?.blob instanceof Blob && this.source?.name === 'files') lost.add(value.blob)
      return value
    }
  })
  const read = Blob.prototype.arrayBuffer
  Blob.prototype.arrayBuffer = async function () {
    if (lost.has(this)) throw new DOMException('The object can not be found here.', 'NotFoundError')
    return read.call(this)
  }
}

window.exporter = {
  /** Signs this page in as `user` against the stand-in at `base` and loads its store. */
  async open ({ base, token, user }) {
    localStorage.setItem('tessik-notes-server', base)
    api.setToken(token)
    store.setCurrentUser({ sub: user.sub, name: user.name, email: user.email, email_verified: true })
    await store.openStore(user.sub)
    await store.loadAll()
  },
  /** `count` notes, each with a file of its own not yet uploaded; answers the files' sizes. */
  async seed (count) {
    const sizes = []
    for (let i = 0; i < count; i++) {
      const note = store.createNote({ init: doc => doc.getText('title').insert(0, 'Photo ' + i) })
      const bytes = new Uint8Array(1000 + i).fill(i)
      const info = await files.addFile(note.id, new Blob([bytes], { type: 'image/png' }), `photo-${i}.png`)
      store.transactNote(note, doc => {
        const element = new Y.XmlElement('attachment')
        for (const [key, value] of Object.entries(info)) element.setAttribute(key, /** @type {any} */ (value))
        doc.getXmlFragment('body').insert(0, [element])
      })
      sizes.push(bytes.length)
    }
    return sizes
  },
  emulateReplacedBlobs,
  emulateLostCopies,
  startSync: () => engine.startSync(),
  /** Every file uploaded, and no note waiting to go up. */
  async settled () {
    const all = await store.getAllFiles()
    return all.every(file => file.uploaded) && [...store.notesById.values()].every(note => note.known && note.dirty === 0)
  },
  /** Exports every note; answers the toasts shown and the zip's entries with their sizes. */
  async exportAll () {
    saved = null
    await exportNotes([...store.notesById.values()], 'all')
    const toasts = [...document.querySelectorAll('.toast > span')].map(span => span.textContent)
    const entries = saved === null ? null : Object.entries(unzipSync(saved.bytes)).map(([name, bytes]) => [name, bytes.length])
    return { toasts, entries }
  }
}
/** The exported HTML page of a note whose body is read from `html`. */
window.exporter.notePage = async html => {
  const note = store.createNote({ init: doc => { doc.getText('title').insert(0, 'Look'); setBodyFromHtml(doc, html) } })
  const built = await buildExport([note], 'single')
  return new TextDecoder().decode(built.entries['Look.html'])
}
/**
 * A note's reminder, its body's blocks as text and its links' addresses.
 * @param {import('../../../../client/store/records.js').NoteRecord} note
 */
function noteShown (note) {
  const { doc, json } = loadBody(note)
  doc.destroy()
  const texts = node => node.text ?? (node.content ?? []).map(texts).join('')
  const links = node => [...(node.marks ?? []).filter(mark => mark.type === 'link').map(mark => mark.attrs.href), ...(node.content ?? []).flatMap(links)]
  return { reminder: store.fieldValue(note.f, 'reminder', null), blocks: json.content.map(texts), links: links(json) }
}

/**
 * An Evernote file of one clipped page with a reminder, imported; every note exported; the
 * export's Evernote file imported again. Answers the note of each import and the attributes of
 * the exported note element.
 * @param {{ source: string, at: string }} clip the page's address, the reminder's time in ENEX form
 */
window.exporter.enexRoundTrip = async ({ source, at }) => {
  const { importEnex } = await import('../../../../client/import/enex.js')
  const escaped = source.replace(/&/g, '&amp;')
  const clipped = '<?xml version="1.0" encoding="UTF-8"?><en-export application="Evernote"><note><title>Clipped</title>' +
    '<content><![CDATA[<en-note><div>Kept for later</div></en-note>]]></content>' +
    `<note-attributes><source-url>${escaped}</source-url><reminder-order>1</reminder-order><reminder-time>${at}</reminder-time></note-attributes></note></en-export>`
  const imported = async (text, name) => {
    const before = new Set(store.notesById.keys())
    const result = await importEnex([new File([text], name)], null)
    await store.flushSaves()
    return { result, notes: [...store.notesById.values()].filter(note => !before.has(note.id)) }
  }
  const first = await imported(clipped, 'Clips.enex')
  const built = await buildExport(first.notes, 'all')
  const [file] = Object.entries(built.entries).filter(([name]) => name.endsWith('.enex')).map(([, bytes]) => new TextDecoder().decode(bytes))
  const xml = new DOMParser().parseFromString(file, 'application/xml')
  const attributes = [...xml.querySelectorAll('note > note-attributes > *')].map(element => [element.localName, element.textContent])
  const second = await imported(file, 'Notes.enex')
  return {
    results: [first.result, second.result],
    first: first.notes.map(noteShown),
    attributes,
    second: second.notes.map(noteShown)
  }
}
window.pageReady = true
