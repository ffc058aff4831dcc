// Export to a zip file: each note as Markdown and as a standalone HTML page with its attachments
// beside them, and for a notebook or the whole account one Evernote file per notebook and an
// index of every note. Everything is read from this device; attachments not here are fetched.

import * as Y from 'yjs'
import { zipSync } from 'fflate'
import { yXmlFragmentToProsemirrorJSON } from '@tiptap/y-tiptap'
import { fieldValue, heldBytes, noteTitle, notebooksById } from '../store/index.js'
import { fileBytes, sizeText } from '../store/files.js'
import { saveFile } from '../platform/shell.js'
import { TOAST_LASTING, toast } from '../ui/kit.js'
import { md5 } from './md5.js'
import { folderName, safeName, uniquePath } from './names.js'
import { allowedHref, checklistItems, checklistMarkdown, nodeMarkdown, titleMarkdown } from './markdown.js'
import { bodyHtml, notePage, renderBody } from './html.js'
import { enexFile, enexNote, enml } from './enex.js'

export { safeName, uniquePath, encodePath } from './names.js'
export { inlineMarkdown, nodeMarkdown, checklistMarkdown } from './markdown.js'
export { bodyHtml } from './html.js'
export { md5 } from './md5.js'

/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */
/** @typedef {import('./markdown.js').JsonNode} JsonNode */
/** @typedef {'single' | 'notebook' | 'all'} ExportMode */

/**
 * The largest zip handed to the shell. Its bytes travel as a JSON array of numbers, about 3.7
 * characters a byte, and the shell takes at most 512 MiB of body.
 */
export const EXPORT_LIMIT = 100 * 1024 * 1024

/**
 * Every entry as a Unix file readable by all: Info-ZIP's unzip reads the names of entries made
 * on MS-DOS, fflate's default, as code page 437 even when they are flagged as UTF-8.
 */
const ZIP_FILE = Object.freeze({ os: 3, attrs: (0o100644 << 16) >>> 0 })

/** The same, stored as it is: deflating a photo or an archive again costs time and saves nothing. */
const ZIP_STORED = Object.freeze({ ...ZIP_FILE, level: /** @type {0} */ (0) })

/** Types whose bytes are compressed already. */
const COMPRESSED_TYPES = new Set([
  'image/jpeg', 'image/jpg', 'image/png', 'image/gif', 'image/webp', 'image/avif', 'image/heic',
  'application/zip', 'application/gzip', 'application/x-7z-compressed', 'application/vnd.rar',
  'audio/mpeg', 'audio/mp4', 'audio/aac', 'audio/ogg', 'video/mp4', 'video/webm'
])

/**
 * The zip of the built entries.
 * @param {Record<string, Uint8Array>} entries
 * @param {Set<string>} [stored] the paths whose bytes go in as they are
 * @returns {Uint8Array}
 */
export function zipEntries (entries, stored = new Set()) {
  /** @type {import('fflate').Zippable} */
  const files = Object.create(null)
  for (const [path, bytes] of Object.entries(entries)) files[path] = [bytes, stored.has(path) ? ZIP_STORED : ZIP_FILE]
  return zipSync(files)
}

/** How long the export works before it lets the page take a turn. */
const SLICE_MS = 12

/**
 * Waits one turn of the page's task queue. A message, not a timer: chained timers are held to
 * 4 ms each, which would add seconds to an export of thousands of notes.
 * @returns {Promise<void>}
 */
function nextTurn () {
  return new Promise(resolve => {
    if (typeof MessageChannel !== 'function') {
      setTimeout(resolve, 0)
      return
    }
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}

/**
 * A moment as ISO text; a time that is not one (a bad record) reads as the epoch.
 * @param {unknown} ms
 */
function isoOf (ms) {
  const date = new Date(typeof ms === 'number' ? ms : NaN)
  return Number.isNaN(date.getTime()) ? new Date(0).toISOString() : date.toISOString()
}

const LEADING_WHITE = /^\s+/

/** @param {unknown} text */
const yamlString = text => JSON.stringify(String(text))
  // YAML refuses the first ones raw, where JSON lets them through; the markup characters would be
  // live to a Markdown renderer that does not know front matter.
  .replace(/[\u007f-\u009f\u2028\u2029\ufffe\uffff<>&[\]]/g, c => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'))

/**
 * The title as the front matter's value. Readers that know front matter read the title as
 * Markdown (pandoc renders it as the page's heading), and those that do not read the whole line
 * as Markdown: a title that Markdown would read as markup is written as the heading's escaped
 * text, single-quoted so that YAML keeps its backslashes and the line keeps them too. What YAML
 * may not hold raw goes in as numeric character references.
 * @param {string} title
 */
function yamlTitle (title) {
  // A reader of the front matter reads four leading columns as code, and then none of the front
  // matter as such: leading white space is one blank, which it trims as it would the rest.
  const shown = title.replace(LEADING_WHITE, ' ')
  const markdown = titleMarkdown(shown)
  if (markdown === shown) return yamlString(shown)
  // eslint-disable-next-line no-control-regex
  const printable = markdown.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u2028\u2029\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g,
    c => `&#${c.charCodeAt(0)};`)
  return "'" + printable.replace(/'/g, "''") + "'"
}

/**
 * The note's tags as a list of texts.
 * @param {NoteRecord} note
 * @returns {string[]}
 */
function tagsOf (note) {
  const tags = fieldValue(note.u, 'tags', [])
  return Array.isArray(tags) ? tags.filter(tag => typeof tag === 'string') : []
}

/**
 * The name of the note's notebook as the export shows it.
 * @param {NoteRecord} note
 */
function notebookNameOf (note) {
  const id = fieldValue(note.f, 'notebook', null)
  if (id == null) return 'Notes'
  const notebook = notebooksById.get(String(id))
  const name = notebook === undefined ? '' : String(fieldValue(notebook.f, 'name') ?? '')
  return name === '' ? 'Notebook' : name
}

/**
 * A new document holding the note's state, and the ProseMirror JSON of its body. A body the
 * conversion cannot read (a peer may write anything) reads as empty; the caller destroys `doc`.
 * @param {NoteRecord} note
 * @returns {{ doc: Y.Doc, json: JsonNode }}
 */
export function loadBody (note) {
  // The note's own id as the document's: a new random one costs more than a small note's body.
  const doc = new Y.Doc({ guid: note.id })
  Y.applyUpdate(doc, heldBytes(note.state))
  /** @type {JsonNode} */
  let json
  try {
    const read = yXmlFragmentToProsemirrorJSON(doc.getXmlFragment('body'))
    // Text straight in the body (which only a peer's own client could write) reads as a list.
    json = { type: 'doc', content: /** @type {JsonNode[]} */ (read.content.flat()) }
  } catch {
    json = { type: 'doc', content: [] }
  }
  return { doc, json }
}

/**
 * An attachment's bytes, or none when they are neither here nor fetchable. Sync rewrites an
 * attachment's record when it uploads it, and WebKit may then drop the file behind a Blob read
 * from the old record ("The object can not be found here."): the attachment store keeps such
 * writes waiting while the bytes are read, reads a copy that fails afresh, and fetches one that
 * keeps failing; a file that is nowhere counts as missing rather than ending the export.
 * @param {string} id
 * @returns {Promise<{ bytes: Uint8Array, type: string } | undefined>}
 */
export async function attachmentBytes (id) {
  return fileBytes(id).catch(() => undefined)
}

/**
 * The attachments of a body in document order, each once.
 * @param {JsonNode} json
 * @returns {{ id: string, name: string, mime: string }[]}
 */
function attachmentsOf (json) {
  const found = new Map()
  const walk = node => {
    if (node?.type === 'attachment') {
      const id = String(node.attrs?.id ?? '')
      if (!found.has(id)) found.set(id, { id, name: String(node.attrs?.name ?? ''), mime: String(node.attrs?.mime ?? '') })
      return
    }
    if (Array.isArray(node?.content)) node.content.forEach(walk)
  }
  walk(json)
  return [...found.values()]
}

/** What the Evernote import writes before a note's source address. */
const SOURCE_LEAD = 'Source: '

/**
 * The note's source address: the address of a last paragraph made only of "Source: " and a link
 * that shows its own address, as the Evernote import writes the source of a clipped page.
 * @param {JsonNode} json
 */
function sourceOf (json) {
  const last = json.content?.at(-1)
  const [lead, link, ...rest] = Array.isArray(last?.content) ? last.content : []
  if (last?.type !== 'paragraph' || rest.length > 0 || lead?.text !== SOURCE_LEAD || (lead.marks ?? []).length > 0) return ''
  const marks = Array.isArray(link?.marks) ? link.marks : []
  const href = marks.length === 1 && marks[0]?.type === 'link' ? marks[0].attrs?.href : undefined
  return typeof href === 'string' && href !== '' && href === link.text && allowedHref(href) ? href : ''
}

/**
 * The time of the note's reminder as ISO text, or null when it has none that reads as a time
 * Evernote's format can write (years 0 to 9999).
 * @param {NoteRecord} note
 */
function reminderTimeOf (note) {
  const reminder = /** @type {any} */ (fieldValue(note.f, 'reminder', null))
  const time = typeof reminder?.at === 'string' ? Date.parse(reminder.at) : NaN
  if (!Number.isFinite(time)) return null
  const iso = new Date(time).toISOString()
  return /^\d{4}-/.test(iso) ? iso : null
}

/**
 * The note's Markdown file.
 * @param {{ title: string, created: string, edited: string, tags: string[], checklist: string, body: string }} parts
 */
function markdownFile ({ title, created, edited, tags, checklist, body }) {
  const front = ['---', 'title: ' + yamlTitle(title), 'created: ' + created, 'edited: ' + edited]
  if (tags.length > 0) front.push('tags: [' + tags.map(yamlString).join(',') + ']')
  front.push('---', '')
  // An empty line after the checklist, or the body's first paragraph would join its last item.
  const gap = checklist !== '' && checklist !== '\n' && body.trim() !== '' ? '\n' : ''
  return front.join('\n') + '\n' + '# ' + titleMarkdown(title) + '\n\n' + checklist + gap + body
}

/**
 * @typedef {object} BuiltExport
 * @property {Record<string, Uint8Array>} entries the zip's entries in order (a table without prototype)
 * @property {string} name the zip's file name
 * @property {number} failures attachments neither here nor fetchable
 * @property {Set<string>} stored the paths of attachments compressed already, for `zipEntries`
 */

/**
 * Builds every entry of the zip, in order: per note its attachments, its Markdown and its HTML;
 * then, outside "single" mode, the Evernote files and the index.
 * @param {NoteRecord[]} notes
 * @param {ExportMode} mode
 * @param {string} [notebookName]
 * @param {Date} [now]
 * @param {(done: number, total: number) => void} [onProgress] told between slices of notes
 * @returns {Promise<BuiltExport>}
 */
export async function buildExport (notes, mode, notebookName = '', now = new Date(), onProgress = () => {}) {
  const encoder = new TextEncoder()
  /** @type {Record<string, Uint8Array>} */
  const entries = Object.create(null)
  const used = new Set()
  // Keyed by notebook id (null for notes in none): two notebooks of one name get a file each.
  /** @type {Map<string | null, { name: string, notes: (string | Uint8Array)[][] }>} */
  const enexByNotebook = new Map()
  const index = []
  /** @type {Set<string>} */
  const stored = new Set()
  let failures = 0
  let firstTitle = ''
  // One note alone gets no Evernote file, so its markup and digests are not made.
  const withEnex = mode !== 'single'
  let sliceStart = performance.now()
  let done = 0

  for (const note of notes) {
    const notebook = notebookNameOf(note)
    const notebookId = fieldValue(note.f, 'notebook', null)
    const enexKey = notebookId == null ? null : String(notebookId)
    const folder = mode === 'single' ? '' : folderName(notebook) + '/'
    const { doc, json } = loadBody(note)
    try {
      const title = doc.getText('title').toString() || noteTitle(note)
      if (firstTitle === '') firstTitle = title
      const base = uniquePath(folder + safeName(title), used)

      /** @type {Map<string, string>} */
      const paths = new Map()
      const media = new Map()
      const resources = []
      for (const file of attachmentsOf(json)) {
        const read = await attachmentBytes(file.id)
        if (read === undefined) {
          failures++
          continue
        }
        const bytes = read.bytes
        const path = uniquePath(folder + 'files/' + safeName(file.name || 'file'), used)
        entries[path] = bytes
        const mime = file.mime || read.type || 'application/octet-stream'
        if (COMPRESSED_TYPES.has(mime)) stored.add(path)
        paths.set(file.id, path.slice(folder.length))
        if (withEnex) {
          media.set(file.id, { hash: md5(bytes), mime })
          resources.push({ bytes, mime, name: file.name || 'file' })
        }
      }

      const isList = fieldValue(note.f, 'kind') === 'list'
      const items = isList ? checklistItems(doc) : null
      const created = isoOf(note.created)
      const edited = isoOf(note.edited)
      const tags = tagsOf(note)
      entries[base + '.md'] = encoder.encode(markdownFile({
        title, created, edited, tags, checklist: isList ? checklistMarkdown(doc) : '', body: nodeMarkdown(json, paths)
      }))

      const rendered = renderBody(json)
      if (withEnex) {
        // The note's attributes carry its source, which the import writes as the body's last line
        // again; the Evernote markup reads the attachments before the page replaces them.
        const source = sourceOf(json)
        const content = enml(items, rendered, media, source === '' ? null : rendered.lastChild)
        if (!enexByNotebook.has(enexKey)) enexByNotebook.set(enexKey, { name: notebook, notes: [] })
        enexByNotebook.get(enexKey)?.notes.push(enexNote({ title, content, created, edited, tags, resources, source, reminder: reminderTimeOf(note) }))
      }
      entries[base + '.html'] = encoder.encode(notePage(title, items, bodyHtml(json, paths, rendered)))

      /** @type {Record<string, unknown>} */
      const entry = { id: note.id, title, file: base + '.md', notebook }
      if ('kind' in note.f) entry.kind = fieldValue(note.f, 'kind')
      if ('colour' in note.f) entry.colour = fieldValue(note.f, 'colour')
      Object.assign(entry, {
        tags,
        pinned: Boolean(fieldValue(note.u, 'pinned')),
        archived: Boolean(fieldValue(note.u, 'archived')),
        binned: Boolean(fieldValue(note.f, 'binned')),
        reminder: fieldValue(note.f, 'reminder', null) ?? null,
        created,
        edited
      })
      index.push(entry)
    } finally {
      doc.destroy()
    }
    done++
    // The page stays responsive between slices of notes, without a turn for every note.
    if (performance.now() - sliceStart >= SLICE_MS) {
      onProgress(done, notes.length)
      await nextTurn()
      sliceStart = performance.now()
    }
  }

  if (withEnex) {
    const at = now.toISOString()
    for (const { name, notes: list } of enexByNotebook.values()) {
      // Two notebooks whose names meet once made safe must not share one file.
      entries[uniquePath('Evernote/' + safeName(name) + '.enex', used)] = enexFile(list, at)
    }
    entries[uniquePath('notes.json', used)] = encoder.encode(JSON.stringify(index, null, 2))
  }

  const date = now.toISOString().slice(0, 10)
  const name = mode === 'single'
    ? safeName(firstTitle) + '.zip'
    : mode === 'notebook' ? `${safeName(notebookName)} ${date}.zip` : `Tessik Notes ${date}.zip`
  return { entries, name, failures, stored }
}

/** @param {unknown} error */
const messageOf = error => (error instanceof Error ? error.message : String(error))

/**
 * Exports the notes to a zip file the user saves: one note ("single"), a notebook's notes
 * ("notebook", with its name) or every note ("all"). Shows its own messages, above any open
 * dialog: its progress while it works, where the file went once saved, and a failure until the
 * user closes it. Never rejects.
 * @param {NoteRecord[]} notes
 * @param {ExportMode} mode
 * @param {string} [notebookName]
 * @returns {Promise<void>}
 */
export async function exportNotes (notes, mode, notebookName = '') {
  const count = Array.isArray(notes) ? notes.length : 0
  if (count === 0) {
    toast("There's nothing to export.")
    return
  }
  const progress = toast(`Exporting ${count} note${count === 1 ? '' : 's'}…`, null, TOAST_LASTING)
  const fail = message => {
    progress.close()
    toast(message, null, TOAST_LASTING)
  }
  let built
  let zip
  try {
    built = await buildExport(notes, mode, notebookName, new Date(), done => progress.say(`Exporting notes… ${done} of ${count}`))
    progress.say('Making the zip file…')
    zip = zipEntries(built.entries, built.stored)
  } catch (error) {
    fail("Couldn't export: " + messageOf(error))
    return
  }
  if (zip.length > EXPORT_LIMIT) {
    fail(`The export is ${sizeText(zip.length)}, more than the ${sizeText(EXPORT_LIMIT)} that can be saved at once. Try exporting notebook by notebook.`)
    return
  }
  progress.say('Choose where to save the export.')
  let saved
  try {
    saved = await saveFile(built.name, zip, 'application/zip')
  } catch (error) {
    fail("Couldn't save the export: " + messageOf(error))
    return
  }
  progress.close()
  // The shell answers where it wrote the file, and nothing when the dialog was cancelled.
  if (typeof saved === 'string' && saved !== '') toast(`Saved the export to ${saved}.`)
  else if (saved === true) toast(`Saved the export as “${built.name}”.`)
  const failures = built.failures
  if (failures > 0) {
    const one = failures === 1
    toast(`${failures} file${one ? " wasn't" : "s weren't"} on this device and couldn't be fetched, so ${one ? "it's" : "they're"} not in the export. Try again online.`, null, TOAST_LASTING)
  }
}
