// Note documents on the service side: Base64 on the wire, checks on pushed updates, and the
// few facts the service reads out of a document. Yjs itself does all merging (V1 encoding).

import * as Y from 'yjs'
import { MAX_BODY_BLOCKS, MAX_BODY_DEPTH, MAX_CHECKLIST_ITEMS, MAX_COLSPAN, MAX_COLWIDTH, MAX_ROWSPAN } from './limits.js'

/** The full update of an empty document. */
export const EMPTY_DOC = new Uint8Array([0, 0])

// A plain character class, not groups of four: a grouped pattern recurses per group in V8 and
// overflows the stack on a document of a few megabytes.
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/

/** Standard Base64 (with padding) to bytes, or null when the text is not exactly that. */
export function fromBase64 (text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !BASE64.test(text)) return null
  return new Uint8Array(Buffer.from(text, 'base64'))
}

/** Bytes to standard Base64. */
export const toBase64 = bytes => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('base64')

/**
 * Reads a V1 update all the way through (every struct and the delete set) without applying it.
 * The update must end at its last byte: junk after a valid update would otherwise be stored and
 * served to every device as it is.
 * @returns {{ empty: boolean, types: number, cells: boolean } | null} null when the bytes are not
 *   exactly one update; else whether it is empty, how many shared types (elements, texts and the
 *   like) it makes, and whether a table cell is among them
 */
export function readUpdate (bytes) {
  const seen = { reader: /** @type {{ pos: number } | null} */ (null) }
  // Yjs takes the decoder type as a parameter; this one only notes the byte reader it was given,
  // so that where the reading stopped can be checked.
  function watchedDecoder (decoder) {
    seen.reader = decoder
    return new Y.UpdateDecoderV1(decoder)
  }
  try {
    const { structs, ds } = Y.decodeUpdateV2(bytes, /** @type {any} */ (watchedDecoder))
    if (seen.reader === null || seen.reader.pos !== bytes.length) return null
    // What `simpleShape` needs, counted while the structs are at hand.
    let types = 0
    let cells = false
    for (const struct of structs) {
      const content = /** @type {any} */ (struct).content
      if (!(content instanceof Y.ContentType)) continue
      types++
      const type = content.type
      if (type instanceof Y.XmlElement && (type.nodeName === 'tableCell' || type.nodeName === 'tableHeader')) cells = true
    }
    return { empty: structs.length === 0 && ds.clients.size === 0, types, cells }
  } catch {
    return null
  }
}

/** Merges updates into one; a single update is returned as it is. */
export const mergeDocuments = updates => (updates.length === 1 ? updates[0] : Y.mergeUpdates(updates))

// Stored documents come from clients: anything read out of them is taken only when it is text, so
// an attribute or entry of another type counts as no text and reading never throws.
const textOrEmpty = value => (typeof value === 'string' ? value : value instanceof Y.Text ? value.toString() : '')

/** The plain text of an XML text node (embeds count as nothing). */
const xmlTextOf = node => node.toDelta().map(op => (typeof op.insert === 'string' ? op.insert : '')).join('')

function firstBodyLine (fragment) {
  const stack = fragment.toArray().reverse()
  while (stack.length > 0) {
    const node = stack.pop()
    if (node instanceof Y.XmlText) {
      const line = xmlTextOf(node).split('\n')[0]
      if (line.trim() !== '') return line
    } else if (node instanceof Y.XmlElement && node.nodeName !== 'attachment') {
      stack.push(...node.toArray().reverse())
    }
  }
  return ''
}

function firstAttachmentName (fragment) {
  for (const node of fragment.createTreeWalker(n => n instanceof Y.XmlElement && n.nodeName === 'attachment')) {
    return textOrEmpty(node.getAttribute('name'))
  }
  return ''
}

// A throwaway document for reading only: a fixed guid spares the random one, which is a large
// share of a push's cost when every pushed note gets one.
const readerDoc = () => new Y.Doc({ guid: 'reader', gc: false })

function readTitle (doc) {
  const ydoc = readerDoc()
  try {
    Y.applyUpdate(ydoc, doc)
    const title = ydoc.getText('title').toString()
    if (title !== '') return title
    const body = ydoc.getXmlFragment('body')
    const line = firstBodyLine(body)
    if (line !== '') return line
    const items = ydoc.getArray('items')
    if (items.length > 0) {
      const first = items.get(0)
      const plain = first instanceof Y.Map ? textOrEmpty(first.get('text')) : ''
      if (plain !== '') return plain
    }
    return firstAttachmentName(body)
  } finally {
    ydoc.destroy()
  }
}

/**
 * The name a note goes by, as the client shows it: the title, else the first line of the body,
 * else the first checklist entry, else the first attachment's name; "" when all are empty. A
 * document whose shape cannot be read at all also goes by "": this feeds reminders and
 * invitations, which must go out whatever a client stored.
 */
export function documentTitle (doc) {
  try {
    return readTitle(doc)
  } catch {
    return ''
  }
}

/**
 * Whether a document made only of updates read as these can hold nothing `bodyProblem` refuses:
 * no table cell, and too few shared types to nest past the bound or fill a body past any bound
 * on its blocks. Such a document needs no throwaway `Y.Doc` to be checked.
 * @param {{ types: number, cells: boolean }[]} reads
 */
export const simpleShape = reads =>
  !reads.some(read => read.cells) && reads.reduce((sum, read) => sum + read.types, 0) <= MAX_BODY_DEPTH

/**
 * What the editor cannot show of a document's body, as the sentence a refusal carries, or null
 * when it can show all of it: more than MAX_BODY_BLOCKS elements, elements nested deeper than
 * MAX_BODY_DEPTH, a checklist of more than MAX_CHECKLIST_ITEMS entries, or a table cell
 * spanning or sized past what a page lays out. Walks without recursion, so no body can
 * overflow the stack here either; a document that cannot be read counts as sound, since the
 * update checks already refuse what is not an update.
 * @param {Uint8Array} doc
 * @returns {string | null}
 */
export function bodyProblem (doc) {
  const ydoc = readerDoc()
  try {
    Y.applyUpdate(ydoc, doc)
    if (ydoc.getArray('items').length > MAX_CHECKLIST_ITEMS) {
      return `This note's checklist has more than ${MAX_CHECKLIST_ITEMS.toLocaleString('en-GB')} items.`
    }
    const body = ydoc.getXmlFragment('body')
    const tooMany = `This note's body has more than ${MAX_BODY_BLOCKS.toLocaleString('en-GB')} paragraphs and other blocks.`
    if (body.length > MAX_BODY_BLOCKS) return tooMany
    /** @type {[any, number][]} */
    const stack = body.toArray().map(node => [node, 1])
    let blocks = 0
    while (stack.length > 0) {
      const [node, depth] = /** @type {[any, number]} */ (stack.pop())
      if (!(node instanceof Y.XmlElement)) continue
      if (++blocks > MAX_BODY_BLOCKS) return tooMany
      if (depth > MAX_BODY_DEPTH) return `This note's body nests deeper than ${MAX_BODY_DEPTH} levels.`
      if (node.nodeName === 'tableCell' || node.nodeName === 'tableHeader') {
        const problem = cellProblem(node)
        if (problem) return problem
      }
      for (const child of node.toArray()) stack.push([child, depth + 1])
    }
    return null
  } catch {
    return null
  } finally {
    ydoc.destroy()
  }
}

function cellProblem (cell) {
  const colspan = cell.getAttribute('colspan')
  const rowspan = cell.getAttribute('rowspan')
  const colwidth = cell.getAttribute('colwidth')
  if (typeof colspan === 'number' && colspan > MAX_COLSPAN) return `A table cell may span at most ${MAX_COLSPAN} columns.`
  if (typeof rowspan === 'number' && rowspan > MAX_ROWSPAN) return `A table cell may span at most ${MAX_ROWSPAN} rows.`
  if (Array.isArray(colwidth) &&
      (colwidth.length > MAX_COLSPAN || colwidth.some(width => typeof width === 'number' && width > MAX_COLWIDTH))) {
    return `A table column may be at most ${MAX_COLWIDTH} pixels wide.`
  }
  return null
}
