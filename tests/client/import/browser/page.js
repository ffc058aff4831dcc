// The importers against the real store in the page's engine, handed to the test through one
// global. The same script runs in Chromium (built by Vite) and, bundled whole, in the real
// program's web view under WebKitGTK, so both engines answer the same questions.

import * as Y from 'yjs'
import { yXmlFragmentToProsemirrorJSON } from '@tiptap/y-tiptap'
import { DOMSerializer, Node as ProseMirrorNode } from '@tiptap/pm/model'
import * as store from '../../../../client/store/index.js'
import { getAllFiles } from '../../../../client/store/db.js'
import { editorSchema } from '../../../../client/editor/schema.js'
import { MAX_BODY_BLOCKS } from '../../../../client/editor/limits.js'
import { md5 } from '../../../../client/export/md5.js'
import { fromBase64, toBase64 } from '../../../../client/sync/base64.js'

const { schema } = editorSchema()
const iso = ms => new Date(ms).toISOString()

/**
 * Files made in the page from what the test sends: base64 bytes, a text, or texts each repeated
 * a number of times (large files are made here rather than sent).
 */
const filesOf = specs => specs.map(spec => {
  const content = spec.base64 !== undefined
    ? fromBase64(spec.base64)
    : spec.parts !== undefined ? spec.parts.map(([text, times]) => text.repeat(times)).join('') : spec.text
  return new File([content], spec.name, { type: spec.type ?? '' })
})

/** Everything a test checks about one note, read back from the store. */
async function describeNote (note, stored, withState) {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, note.state)
  const body = ProseMirrorNode.fromJSON(schema, yXmlFragmentToProsemirrorJSON(doc.getXmlFragment('body')))
  const wrap = document.createElement('div')
  wrap.append(DOMSerializer.fromSchema(schema).serializeFragment(body.content))
  const tasks = []
  const files = []
  body.descendants(node => {
    if (node.type.name === 'taskItem') tasks.push([node.attrs.checked, node.firstChild?.type.name === 'paragraph' ? node.firstChild.textContent : null])
    if (node.type.name === 'attachment') files.push(node.attrs)
  })
  const records = stored.filter(record => record.noteId === note.id)
  const described = []
  for (const attrs of files) {
    const record = records.find(candidate => candidate.id === attrs.id)
    described.push({
      name: attrs.name,
      mime: attrs.mime,
      size: attrs.size,
      stored: record ? { name: record.name, mime: record.mime, size: record.size, md5: md5(new Uint8Array(await record.blob.arrayBuffer())) } : null
    })
  }
  const notebook = store.fieldValue(note.f, 'notebook', null)
  const items = doc.getArray('items').toArray().map(entry => ({
    text: entry.get('text'), checked: entry.get('checked'), indent: entry.get('indent'), id: entry.get('id')
  }))
  doc.destroy()
  return {
    id: note.id,
    title: note.preview.title,
    shownTitle: store.noteTitle(note),
    docTitle: doc.getText('title').toString(),
    kind: store.fieldValue(note.f, 'kind'),
    colour: store.fieldValue(note.f, 'colour'),
    notebook: notebook === null ? null : store.fieldValue(store.notebooksById.get(notebook)?.f, 'name', notebook),
    tags: store.fieldValue(note.u, 'tags'),
    pinned: store.fieldValue(note.u, 'pinned'),
    archived: store.fieldValue(note.u, 'archived'),
    binned: store.fieldValue(note.f, 'binned'),
    reminder: store.fieldValue(note.f, 'reminder', null),
    created: iso(note.created),
    edited: iso(note.edited),
    blocks: body.content.content.map(node => node.type.name),
    text: body.textBetween(0, body.content.size, '\n', leaf => leaf.type.name === 'hardBreak' ? '\n' : ''),
    html: wrap.innerHTML,
    tasks,
    items,
    files: described,
    state: withState ? toBase64(note.state) : undefined,
    // Attachments stored for the note that its body does not show.
    unseen: records.filter(record => !files.some(attrs => attrs.id === record.id)).map(record => record.name)
  }
}

/**
 * Runs one import and reports what it made: the result or the error, the progress calls, the
 * new notebooks and the new notes in the order they were made, each read back from the store.
 */
async function run (kind, specs, target, { failFile, states } = {}) {
  const notesBefore = new Set(store.notesById.keys())
  const notebooksBefore = new Set(store.notebooksById.keys())
  const filesBefore = new Set((await getAllFiles()).map(record => record.id))
  const progress = []
  const onProgress = (done, total, name) => progress.push([done, total, name])
  const put = IDBObjectStore.prototype.put
  if (failFile) {
    // A full disk cannot be made here: this refuses the write of one attachment, as the engine would.
    IDBObjectStore.prototype.put = function (value, key) {
      if (this.name === 'files' && value?.name === failFile) throw new DOMException('The disk is full.', 'QuotaExceededError')
      return put.call(this, value, key)
    }
  }
  const started = Date.now()
  let result = null
  let error = null
  try {
    if (kind === 'enex') {
      const { importEnex } = await enexModule()
      result = await importEnex(filesOf(specs), target, onProgress)
    } else {
      const { importKeep } = await import('../../../../client/import/keep.js')
      result = await importKeep(filesOf(specs)[0], target, onProgress)
    }
  } catch (thrown) {
    error = String(thrown?.message ?? thrown)
  } finally {
    IDBObjectStore.prototype.put = put
  }
  const ended = Date.now()
  await store.flushSaves()
  const stored = await getAllFiles()
  const notes = []
  for (const note of store.notesById.values()) if (!notesBefore.has(note.id)) notes.push(await describeNote(note, stored, states))
  const notebooks = [...store.notebooksById.values()].filter(notebook => !notebooksBefore.has(notebook.id))
    .map(notebook => store.fieldValue(notebook.f, 'name'))
  const filesStored = stored.filter(record => !filesBefore.has(record.id)).length
  return { result, error, progress, notebooks, notes, filesStored, started: iso(started), ended: iso(ended) }
}

/** The visible text of each note of an export, read straight from its ENML: no script or style. */
function enexTexts (text) {
  const xml = new DOMParser().parseFromString(text, 'application/xml')
  return [...xml.getElementsByTagName('note')].map(note => {
    const content = [...note.children].find(child => child.localName === 'content')?.textContent ?? ''
    const page = new DOMParser().parseFromString(content.replace(/<\?xml[\s\S]*?\?>|<!DOCTYPE[^>]*>/gi, ''), 'text/html')
    for (const hidden of page.querySelectorAll('script, style')) hidden.remove()
    for (const crypt of page.querySelectorAll('en-crypt')) crypt.replaceWith('[Encrypted text from Evernote: not imported]')
    return page.body.textContent.replace(/\s+/g, '')
  })
}

/** enmlToHtml alone, with attachments by hash, and the body that HTML makes. */
async function enml (text, attachments = {}) {
  const { enmlToHtml } = await enexModule()
  const { setBodyFromHtml } = await import('../../../../client/editor/html.js')
  const result = { imported: 0, skipped: [], files: 0 }
  const html = enmlToHtml(text, new Map(Object.entries(attachments)), 'T', result)
  const doc = new Y.Doc()
  setBodyFromHtml(doc, html)
  const body = ProseMirrorNode.fromJSON(schema, yXmlFragmentToProsemirrorJSON(doc.getXmlFragment('body')))
  return { html, skipped: result.skipped, body: body.toJSON() }
}

async function openStore () {
  const sub = `import-${crypto.randomUUID()}`
  store.setCurrentUser({ sub, name: 'Importer', email: 'importer@example.com', email_verified: true })
  await store.openStore(sub)
  return sub
}

const enexModule = () => import('../../../../client/import/enex.js')

/**
 * Exports the notes as the export does for a whole account and imports its Evernote files
 * again, each into a notebook of its own.
 * @param {string[]} ids
 */
async function roundTrip (ids) {
  const { buildExport } = await import('../../../../client/export/export.js')
  const built = await buildExport(ids.map(id => store.notesById.get(id)), 'all')
  const specs = Object.entries(built.entries).filter(([name]) => /^Evernote\/.*\.enex$/.test(name))
    .map(([name, bytes]) => ({ name: name.slice('Evernote/'.length), base64: toBase64(bytes) }))
  return { files: specs.map(spec => spec.name), failures: built.failures, ...await run('enex', specs, 'per-file') }
}

/**
 * A note made in the store from a body's HTML, or a checklist note from its items.
 * @param {{ title: string, html?: string, items?: { text: string, checked: boolean, indent: number }[] }} content
 */
async function makeNote ({ title, html, items }) {
  const { setBodyFromHtml } = await import('../../../../client/editor/html.js')
  const note = store.createNote({
    kind: items ? 'list' : 'note',
    init: doc => {
      doc.getText('title').insert(0, title)
      if (html !== undefined) setBodyFromHtml(doc, html)
      if (items) {
        doc.getArray('items').insert(0, items.map(item => new Y.Map([['id', crypto.randomUUID()], ...Object.entries(item)])))
      }
    }
  })
  return note.id
}

window.importer = { openStore, run, enexTexts, enml, enexModule, roundTrip, makeNote, store, limits: { MAX_BODY_BLOCKS } }
window.pageReady = true
