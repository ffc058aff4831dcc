// What the Evernote and the Google Keep importers share: the result record, titles as the title
// field holds them, what a note and its files may hold for the service to take them, and the
// pause that lets progress be drawn.

import * as Y from 'yjs'
import { addFile, sizeText } from '../store/files.js'
import { bodyFromHtml, setBodyFromHtml } from '../editor/html.js'
import {
  MAX_BODY_BLOCKS, MAX_BODY_RUNS, MAX_CHECKLIST_ITEMS, MAX_NOTE_BYTES, MAX_REGISTER_BYTES, countBody, fitFileName
} from '../editor/limits.js'
import { maxAttachmentBytes, oversizeText } from '../editor/panel-body.js'

/**
 * @typedef {object} ImportResult
 * @property {number} imported notes made
 * @property {string[]} skipped what did not come over, with a reason each, in the order met
 * @property {number} files attachments stored
 */

/**
 * Called once per note before it is imported.
 * @typedef {(done: number, total: number, name: string) => void} ImportProgress
 */

/** @returns {ImportResult} */
export const newImportResult = () => ({ imported: 0, skipped: [], files: 0 })

/**
 * Called with the reason of each file refused whole, as it is also added to `skipped`: a report
 * puts these first.
 * @typedef {(reason: string) => void} ImportRefusal
 */

/**
 * A title as the title field keeps it: trimmed, each run of line breaks and tabs one space.
 * Exports wrap titles in new lines, and a line feed in a title breaks cards and file names.
 * @param {unknown} text
 */
export const importTitle = text => String(text ?? '').replace(/[\r\n\t]+/g, ' ').trim()

/** One turn of the page's event loop, so that progress is drawn and input answered. */
export const yieldToPage = () => new Promise(resolve => setTimeout(resolve, 0))

/**
 * Whether bytes are within the editor's attachment limit.
 * @param {Uint8Array} bytes
 */
export const fitsAttachment = bytes => bytes.length <= maxAttachmentBytes

/**
 * The refusal of a note too large for the service to take.
 * @param {number} bytes what it would take, or at least
 */
export const tooLargeText = bytes =>
  `too large to sync (${megabytes(bytes, Math.ceil)}; a note can hold up to ${megabytes(MAX_NOTE_BYTES, Math.floor)})`

/**
 * A size near the note bound, to a tenth of a megabyte, rounded the way that keeps a note over
 * the bound reading over it.
 * @param {number} bytes
 * @param {(x: number) => number} round
 */
const megabytes = (bytes, round) => `${(round(bytes / 104_857.6) / 10).toFixed(1)} MB`

/**
 * Throws the refusal when a body would hold more blocks than the editor opens (the service
 * refuses such a body too). Counted before anything is built: building a million paragraphs
 * froze the page for most of a minute only to be refused.
 * @param {number} blocks the body's blocks, or at least
 */
export function checkBlockCount (blocks) {
  if (blocks > MAX_BODY_BLOCKS) {
    throw new Error(`too many lines and blocks to open (${blocks}; a note can hold up to ${MAX_BODY_BLOCKS})`)
  }
}

/**
 * Throws the refusal when the body the HTML makes would hold more blocks or runs of text than the
 * editor opens (the service refuses it too): counted on the body as it is built, before anything
 * is stored. The count of tags before it misses what the body makes of them (a list, a line
 * break, the paragraph of each item), so a note that passed it could still be refused for good.
 * @param {string} html
 * @param {{ keepSpaces?: boolean }} [options] as the body will be written
 * @param {number} [more] elements added after the HTML is counted (the files stored meanwhile)
 */
export function checkBodyBounds (html, options = {}, more = 0) {
  const { blocks, runs } = countBody(bodyFromHtml(html, options))
  checkBlockCount(blocks + more)
  if (runs > MAX_BODY_RUNS) {
    throw new Error(`too many pieces of differently formatted text to open (${runs}; a note can hold up to ${MAX_BODY_RUNS})`)
  }
}

/**
 * Throws the refusal when a checklist would hold more entries than the editor opens (the service
 * refuses such a checklist too).
 * @param {number} items
 */
export function checkItemCount (items) {
  if (items > MAX_CHECKLIST_ITEMS) {
    throw new Error(`too many checklist items to open (${items}; a checklist can hold up to ${MAX_CHECKLIST_ITEMS})`)
  }
}

/** Most bytes a note's document takes for each character of its HTML, with any markup. */
const BYTES_PER_HTML_CHAR = 24

/**
 * Throws the refusal when a note of this title and body would pass what the service takes at
 * sync: pushed, it would be refused at every run. A note far inside the bound, as nearly every
 * note is, is passed by its length alone; one near it is built once aside and measured.
 * @param {string} title
 * @param {string} html the body
 * @param {number} textLength the length of the body's text, where known: each character takes
 *   a byte at least, so past the bound the note is refused without being built
 * @param {(doc: Y.Doc) => void} [fill] writes anything else the note holds (a checklist's items)
 * @param {number} [extra] the most bytes that takes
 */
export function checkNoteSize (title, html, textLength, fill = () => {}, extra = 0) {
  const least = title.length + textLength
  if (least > MAX_NOTE_BYTES) throw new Error(tooLargeText(least))
  if (title.length * 3 + html.length * BYTES_PER_HTML_CHAR + extra <= MAX_NOTE_BYTES) return
  const doc = new Y.Doc()
  try {
    doc.transact(() => {
      doc.getText('title').insert(0, title)
      setBodyFromHtml(doc, html)
      fill(doc)
    })
    const bytes = Y.encodeStateAsUpdate(doc).byteLength
    if (bytes > MAX_NOTE_BYTES) throw new Error(tooLargeText(bytes))
  } finally {
    doc.destroy()
  }
}

/**
 * Tags as a note can hold them: trimmed, empty ones dropped, and as many as the service takes in
 * one field, in order; a reason names how many were left out.
 * @param {unknown[]} tags
 * @param {string} title for the reason
 * @param {string[]} skipped
 * @returns {string[]}
 */
export function fitTags (tags, title, skipped) {
  const kept = []
  // The brackets of the list.
  let length = 2
  for (const tag of tags.map(value => String(value ?? '').trim()).filter(value => value !== '')) {
    const more = JSON.stringify(tag).length + (kept.length > 0 ? 1 : 0)
    if (length + more > MAX_REGISTER_BYTES) continue
    kept.push(tag)
    length += more
  }
  const left = tags.filter(value => String(value ?? '').trim() !== '').length - kept.length
  if (left > 0) {
    skipped.push(`${title}: ${left} ${left === 1 ? 'tag' : 'tags'} left out (a note's tags can take up to ${sizeText(MAX_REGISTER_BYTES)})`)
  }
  return kept
}

/**
 * Stores the bytes as an attachment of the note, unless they are over the editor's limit: the
 * service would refuse them at every sync, as it would a name past its length, which is cut.
 * Adds a reason for a refused file.
 * @param {string} noteId
 * @param {Uint8Array} bytes
 * @param {string} mime
 * @param {string} name
 * @param {string} title the note's title, for the reason
 * @param {ImportResult} result
 * @returns {Promise<import('../store/files.js').FileInfo | undefined>}
 */
export async function storeImportedFile (noteId, bytes, mime, name, title, result) {
  if (!fitsAttachment(bytes)) {
    result.skipped.push(`${title}: ${oversizeText([name])}`)
    return undefined
  }
  // Bytes from the decoder and the unzipper own plain (never shared) buffers.
  const blob = new Blob([/** @type {Uint8Array<ArrayBuffer>} */ (bytes)], { type: mime })
  const info = await addFile(noteId, blob, fitFileName(name))
  result.files++
  return info
}
