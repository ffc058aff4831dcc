// What the Evernote and the Google Keep importers share: the result record, titles as the title
// field holds them, the attachment size rule and the pause that lets progress be drawn.

import { addFile } from '../store/files.js'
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
 * A title as the title field keeps it: trimmed, each run of line breaks and tabs one space.
 * Exports wrap titles in new lines, and a line feed in a title breaks cards and file names.
 * @param {unknown} text
 */
export const importTitle = text => String(text ?? '').replace(/[\r\n\t]+/g, ' ').trim()

/** One turn of the page's event loop, so that progress is drawn and input answered. */
export const yieldToPage = () => new Promise(resolve => setTimeout(resolve, 0))

/**
 * Stores the bytes as an attachment of the note, unless they are over the editor's limit: the
 * service would refuse them at every sync. Adds a reason for a refused file.
 * @param {string} noteId
 * @param {Uint8Array} bytes
 * @param {string} mime
 * @param {string} name
 * @param {string} title the note's title, for the reason
 * @param {ImportResult} result
 * @returns {Promise<import('../store/files.js').FileInfo | undefined>}
 */
export async function storeImportedFile (noteId, bytes, mime, name, title, result) {
  if (bytes.length > maxAttachmentBytes) {
    result.skipped.push(`${title}: ${oversizeText([name])}`)
    return undefined
  }
  // Bytes from the decoder and the unzipper own plain (never shared) buffers.
  const info = await addFile(noteId, new Blob([/** @type {Uint8Array<ArrayBuffer>} */ (bytes)], { type: mime }), name)
  result.files++
  return info
}
