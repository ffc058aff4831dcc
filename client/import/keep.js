// Google Keep notes from a Takeout zip: one JSON file per note, with its files beside it. Each
// note comes over with its text or checklist, colour, labels as tags, pin, archive and bin,
// files and links. Loaded on first use.

import { strFromU8, unzipSync } from 'fflate'
import * as Y from 'yjs'
import { attachmentHtml, escapeHtml, setBodyFromHtml } from '../editor/html.js'
import { createNote, scheduleSave, transactNote } from '../store/index.js'
import {
  checkBlockCount, checkBodyBounds, checkItemCount, checkNoteSize, fitTags, fitsAttachment, importTitle, newImportResult,
  storeImportedFile, yieldToPage
} from './common.js'

/** @typedef {import('./common.js').ImportResult} ImportResult */

/** The host Takeout is reached at; the settings dialog's help line names it too. */
export const TAKEOUT_HOST = 'takeout.google.com'

export const NO_NOTES = `No Keep notes found in that zip. Download it from ${TAKEOUT_HOST} with Keep selected.`

/**
 * The most the Keep files of one zip may hold once unpacked, by the sizes the zip declares
 * (1 GB). The unpacker sets aside each file's declared size before it inflates it, so a small
 * zip could otherwise ask for far more memory than the page has.
 */
export const MAX_KEEP_BYTES = 1024 * 1024 * 1024

export const TOO_LARGE = 'That zip holds more than 1 GB of Keep files, more than can be imported at once.'

/** Keep colour names to palette ids; any other name is "default". */
export const keepColours = Object.freeze({
  DEFAULT: 'default',
  RED: 'red',
  ORANGE: 'orange',
  YELLOW: 'yellow',
  GREEN: 'green',
  TEAL: 'teal',
  BLUE: 'blue',
  CERULEAN: 'darkblue',
  PURPLE: 'purple',
  PINK: 'pink',
  BROWN: 'brown',
  GRAY: 'grey'
})

/**
 * The palette id of a Keep colour name.
 * @param {unknown} name
 */
export const keepColour = name =>
  typeof name === 'string' && Object.hasOwn(keepColours, name) ? keepColours[name] : 'default'

// The latest time a JavaScript date can hold, in ms either side of the epoch.
const MAX_DATE = 8.64e15

/**
 * A Keep time (microseconds since the epoch, a number or a decimal text) in ms, rounded down;
 * nothing for zero, anything else, or a time no date can hold.
 * @param {unknown} value
 * @returns {number | undefined}
 */
export function keepTime (value) {
  const micros = typeof value === 'number'
    ? value
    : typeof value === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(value) ? Number(value) : NaN
  if (!Number.isFinite(micros) || micros === 0) return undefined
  const ms = Math.floor(micros / 1000)
  return Math.abs(ms) <= MAX_DATE ? ms : undefined
}

/**
 * The name of a zip entry below its last Keep folder, or none when it is in no Keep folder or
 * is a folder itself. Takeout/Keep/x.json and Keep/x.json both give x.json.
 * @param {string} name
 * @returns {string | undefined}
 */
export function keepKey (name) {
  if (name.endsWith('/')) return undefined
  for (let at = name.lastIndexOf('Keep/'); at >= 0; at = at > 0 ? name.lastIndexOf('Keep/', at - 1) : -1) {
    if (at === 0 || name[at - 1] === '/') return name.slice(at + 5)
  }
  return undefined
}

/**
 * Whether a key names a note: a JSON file right in the Keep folder, other than the labels.
 * @param {string} key
 */
export const isNoteKey = key => key.endsWith('.json') && !key.includes('/') && key !== 'Labels.json'

const strictUtf8 = new TextDecoder('utf-8', { fatal: true })

/**
 * A name the zip does not mark as UTF-8: many tools write UTF-8 without saying so, so it is
 * read as UTF-8 when it decodes strictly, else as Latin-1.
 * @param {Uint8Array} bytes
 */
export function entryName (bytes) {
  try {
    return strictUtf8.decode(bytes)
  } catch {
    return strFromU8(bytes, true)
  }
}

/**
 * The Keep files of the zip by their keys, in the zip's order. Throws fflate's error for a zip
 * it cannot read, and a refusal when the files declare more than the cap.
 * @param {Uint8Array} bytes
 * @returns {Map<string, Uint8Array>}
 */
export function readKeepZip (bytes) {
  let declared = 0
  const unpacked = unzipSync(bytes, {
    filenameDecoder: entryName,
    filter: file => {
      if (keepKey(file.name) === undefined) return false
      declared += file.originalSize
      if (declared > MAX_KEEP_BYTES) throw new Error(TOO_LARGE)
      return true
    }
  })
  const entries = new Map()
  for (const [name, data] of Object.entries(unpacked)) {
    const key = /** @type {string} */ (keepKey(name))
    if (!entries.has(key)) entries.set(key, data)
  }
  return entries
}

/** A list, or the empty list for anything else. */
const listOf = value => Array.isArray(value) ? value : []

/** A value as text, empty when missing. */
const textOf = value => value == null ? '' : String(value)

/**
 * The bytes of an attachment path: the entry itself, else the same name with .jpg and .jpeg
 * swapped at the end (Takeout names one and stores the other).
 * @param {Map<string, Uint8Array>} entries
 * @param {string} path
 */
function attachmentBytes (entries, path) {
  const found = entries.get(path)
  if (found) return found
  if (path.endsWith('.jpg')) return entries.get(path.slice(0, -4) + '.jpeg')
  if (path.endsWith('.jpeg')) return entries.get(path.slice(0, -5) + '.jpg')
  return undefined
}

/**
 * Imports the notes of a Takeout zip.
 * @param {Blob} file
 * @param {string | null} notebookId
 * @param {import('./common.js').ImportProgress} [onProgress]
 * @returns {Promise<ImportResult>}
 */
export async function importKeep (file, notebookId, onProgress = () => {}) {
  const entries = readKeepZip(new Uint8Array(await file.arrayBuffer()))
  const noteKeys = [...entries.keys()].filter(isNoteKey)
  if (noteKeys.length === 0) throw new Error(NO_NOTES)
  const result = newImportResult()
  let counted = 0
  for (const key of noteKeys) {
    let value
    try {
      value = JSON.parse(strFromU8(/** @type {Uint8Array} */ (entries.get(key))))
    } catch {
      result.skipped.push(`${key}: not a Keep note`)
      continue
    }
    if (typeof value !== 'object' || value === null ||
      !['textContent', 'listContent', 'title'].some(field => Object.hasOwn(value, field))) continue
    counted++
    const title = importTitle(value.title)
    const name = title || key
    onProgress(counted, noteKeys.length, name)
    try {
      await importKeepNote(value, title, name, notebookId, entries, result)
      result.imported++
    } catch (error) {
      result.skipped.push(`${name}: ${error?.message ?? error}`)
    }
    if (counted % 20 === 0) await yieldToPage()
  }
  return result
}

/**
 * A Keep note's plain text as paragraphs, one per line, to be read with every space kept: Keep
 * shows its text as typed, runs of spaces and the spaces that start a line included.
 * @param {string} text
 */
export const keepTextHtml = text => text.split('\n').map(line => `<p>${escapeHtml(line)}</p>`).join('')

/**
 * A Keep note's HTML as the body reads it. Keep writes its text with spaces kept (its own spans
 * say "white-space:pre-wrap"), so spaces are kept throughout.
 * @param {string} html
 */
const keepHtml = html => `<div style="white-space:pre-wrap">${html}</div>`

/** The start of an element that makes a block of the body. */
const BLOCK_TAG = /<(?:p|div|li|h[1-6]|blockquote|pre|hr|tr|td|th)[\s/>]/gi

/**
 * How many times the pattern (global) matches the text.
 * @param {string} text
 * @param {RegExp} pattern
 */
function countMatches (text, pattern) {
  let count = 0
  pattern.lastIndex = 0
  while (pattern.exec(text) !== null) count++
  return count
}

/** Bytes an item of a checklist takes in the note, besides its text: its id, tick and indent. */
const ITEM_BYTES = 128

/**
 * Makes one note from a Keep note's JSON. Adds to `files` and `skipped`; throws on failure. A note
 * too large for the service to take is refused before anything of it is stored.
 * @param {Record<string, any>} keep
 * @param {string} title
 * @param {string} name the title, else the entry's name, for the reasons
 * @param {string | null} notebook
 * @param {Map<string, Uint8Array>} entries
 * @param {ImportResult} result
 */
async function importKeepNote (keep, title, name, notebook, entries, result) {
  const list = listOf(keep.listContent)
  const checklist = list.length > 0
  checkItemCount(list.length)
  const sourceHtml = textOf(keep.textContentHtml)
  const plainText = textOf(keep.textContent)
  // A line of plain text is a paragraph; HTML makes a block of each of its block elements.
  const textBlocks = checklist ? 0 : sourceHtml !== '' ? countMatches(sourceHtml, BLOCK_TAG) : countMatches(plainText, /\n/g) + 1
  checkBlockCount(textBlocks + listOf(keep.attachments).length + listOf(keep.annotations).length)

  const files = []
  /** @type {string[]} */
  const skipped = []
  for (const attachment of listOf(keep.attachments)) {
    const path = textOf(attachment?.filePath)
    const bytes = attachmentBytes(entries, path)
    if (bytes) files.push({ name: path, mime: textOf(attachment.mimetype) || 'application/octet-stream', bytes })
    else skipped.push(`${name}: a file (${path}) wasn't in the zip`)
  }
  const items = list.map(entry => ({ text: textOf(entry?.text), checked: Boolean(entry?.isChecked) }))
  const now = Date.now()
  const created = (keep.createdTimestampUsec == null
    ? keepTime(keep.userEditedTimestampUsec)
    : keepTime(keep.createdTimestampUsec)) ?? now
  const edited = keepTime(keep.userEditedTimestampUsec) ?? created
  const tags = fitTags(listOf(keep.labels).map(label => textOf(label?.name)), name, skipped)

  const links = listOf(keep.annotations)
    .map(annotation => ({ url: textOf(annotation?.url), title: textOf(annotation?.title) }))
    .filter(link => link.url !== '')
    .map(link => `<p><a href="${escapeHtml(link.url)}">${escapeHtml(link.title || link.url)}</a></p>`)
    .join('')
  const text = checklist ? '' : sourceHtml !== '' ? keepHtml(sourceHtml) : keepTextHtml(plainText)
  // The files are told apart from the text by their size alone: their place is a few bytes each.
  const itemsLength = items.reduce((sum, item) => sum + item.text.length, 0)
  const textLength = checklist ? itemsLength : sourceHtml !== '' ? 0 : plainText.length
  const fillItems = doc => writeItems(doc, items)
  // Each file that is stored is one element more, after the text.
  const stored = files.filter(kept => fitsAttachment(kept.bytes)).length
  if (!checklist) checkBodyBounds(text + links, { keepSpaces: sourceHtml === '' }, stored)
  else if (links !== '') checkBodyBounds(links, {}, stored)
  else checkBlockCount(stored)
  checkNoteSize(title, text + links, textLength, fillItems, itemsLength * 3 + items.length * ITEM_BYTES)

  const note = createNote({
    kind: checklist ? 'list' : 'note',
    notebook,
    colour: keepColour(keep.color),
    tags,
    pinned: Boolean(keep.isPinned),
    archived: Boolean(keep.isArchived),
    binned: Boolean(keep.isTrashed),
    created
  })
  result.skipped.push(...skipped)

  let filesHtml = ''
  for (const kept of files) {
    const info = await storeImportedFile(note.id, kept.bytes, kept.mime, kept.name, name, result)
    if (info) filesHtml += attachmentHtml(info)
  }

  transactNote(note, doc => {
    doc.getText('title').insert(0, title)
    if (checklist) {
      fillItems(doc)
      if (filesHtml !== '' || links !== '') setBodyFromHtml(doc, filesHtml + links)
    } else {
      // What is written here has no white space between its blocks, so every space is kept.
      setBodyFromHtml(doc, text + filesHtml + links, { keepSpaces: sourceHtml === '' })
    }
  })
  note.edited = edited
  scheduleSave(note)
}

/**
 * Writes a checklist's items at the start of the note's items, each with a new id.
 * @param {Y.Doc} doc
 * @param {{ text: string, checked: boolean }[]} items
 */
function writeItems (doc, items) {
  doc.getArray('items').insert(0, items.map(item => new Y.Map([
    ['id', crypto.randomUUID()], ['text', item.text], ['checked', item.checked], ['indent', 0]
  ])))
}
