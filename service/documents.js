// Note documents on the service side: Base64 on the wire, checks on pushed updates, and the
// few facts the service reads out of a document. Yjs itself does all merging (V1 encoding).

import * as decoding from 'lib0/decoding'
import * as Y from 'yjs'
import {
  MAX_BODY_BLOCKS, MAX_BODY_DEPTH, MAX_BODY_RUNS, MAX_CHECKLIST_ITEMS, MAX_COLSPAN, MAX_COLWIDTH, MAX_ROWSPAN
} from './limits.js'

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
 * @returns {UpdateRead | null} null when the bytes are not exactly one update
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
    let others = 0
    let cells = false
    for (const struct of structs) {
      const content = /** @type {any} */ (struct).content
      if (content === undefined || content instanceof Y.ContentString || content instanceof Y.ContentDeleted) continue
      if (!(content instanceof Y.ContentType)) {
        others++
        continue
      }
      types++
      const type = content.type
      if (type instanceof Y.XmlElement && (type.nodeName === 'tableCell' || type.nodeName === 'tableHeader')) cells = true
    }
    return { empty: structs.length === 0 && ds.clients.size === 0, types, others, cells }
  } catch {
    return null
  }
}

/**
 * What `readUpdate` finds in an update: whether it is empty; how many shared types (elements,
 * texts and the like) it makes, and how many items of other content than text (formats, embeds,
 * values), each of which may start a run of text; and whether a table cell is among the types.
 * @typedef {{ empty: boolean, types: number, others: number, cells: boolean }} UpdateRead
 */

const TOO_MANY_BLOCKS = `This note's body has more than ${MAX_BODY_BLOCKS.toLocaleString('en-GB')} paragraphs and other blocks.`

/**
 * What `bodyProblem` would say of a new note made of these updates, as far as their bytes alone
 * tell: more elements than a body holds. Null when they say nothing against it, and for bytes
 * that are no update (`readUpdate` refuses those). Nothing is merged or applied, nor is a struct
 * made: a million paragraphs took seconds to decode and seven more to apply.
 * @param {Uint8Array[]} updates
 */
export function newNoteProblem (updates) {
  const scans = updates.map(scanUpdate)
  if (scans.some(scan => scan === null)) return null
  const made = scans.reduce((sum, scan) => sum + /** @type {UpdateScan} */ (scan).elements.length / 2, 0)
  if (made <= MAX_BODY_BLOCKS) return null
  // An update may delete what it or another of the push makes; merged, the delete sets are
  // sorted, as the lookup needs.
  const deleted = Y.mergeDeleteSets(scans.map(scan => /** @type {UpdateScan} */ (scan).ds))
  let left = 0
  for (const { elements } of /** @type {UpdateScan[]} */ (scans)) {
    for (let at = 0; at < elements.length; at += 2) {
      if (!Y.isDeleted(deleted, { client: elements[at], clock: elements[at + 1] }) && ++left > MAX_BODY_BLOCKS) return TOO_MANY_BLOCKS
    }
  }
  return null
}

/**
 * The elements a V1 update makes, as client and clock in turn, and its delete set.
 * @typedef {{ elements: number[], ds: any }} UpdateScan
 */

// The content kinds of a V1 struct, as its info byte's low five bits give them.
const GC_STRUCT = 0
const DELETED = 1
const JSON_CONTENT = 2
const BINARY = 3
const STRING = 4
const EMBED = 5
const FORMAT = 6
const TYPE = 7
const ANY = 8
const SUBDOC = 9
const SKIP_STRUCT = 10
// Shared type references: an element's and a hook's carry a name.
const XML_ELEMENT = 3
const XML_HOOK = 5
const LAST_TYPE = 6

/**
 * Reads the structs of a V1 update, as Yjs writes them, without making any: each is passed over
 * but for its clock's length and, for an element, its id; names and values are passed over
 * unread. Null when the bytes are not that form.
 * @param {Uint8Array} bytes
 * @returns {UpdateScan | null}
 */
export function scanUpdate (bytes) {
  const decoder = decoding.createDecoder(bytes)
  const varUint = () => decoding.readVarUint(decoder)
  const skipId = () => {
    varUint()
    varUint()
  }
  const skipString = () => {
    const length = varUint()
    decoder.pos += length
    if (decoder.pos > bytes.length) throw new RangeError('past the end')
  }
  try {
    /** @type {number[]} */
    const elements = []
    for (let clients = varUint(); clients > 0; clients--) {
      let structs = varUint()
      const client = varUint()
      let clock = varUint()
      for (; structs > 0; structs--) {
        const info = decoding.readUint8(decoder)
        const kind = info & 31
        if (kind === GC_STRUCT || kind === SKIP_STRUCT) {
          clock += varUint()
          continue
        }
        // Origin and right origin, each an id; without either, the parent (a root's name or an
        // id) and the key in it.
        if (info & 128) skipId()
        if (info & 64) skipId()
        if ((info & 192) === 0) {
          if (varUint() === 1) skipString()
          else skipId()
          if (info & 32) skipString()
        }
        switch (kind) {
          case DELETED:
            clock += varUint()
            break
          case JSON_CONTENT: {
            const length = varUint()
            for (let at = 0; at < length; at++) skipString()
            clock += length
            break
          }
          case STRING:
            // Clocks count UTF-16 units, so a text is read whole.
            clock += decoding.readVarString(decoder).length
            break
          case FORMAT:
            skipString()
            skipString()
            clock++
            break
          case BINARY:
          case EMBED:
            skipString()
            clock++
            break
          case TYPE: {
            const type = varUint()
            if (type > LAST_TYPE) throw new RangeError('not a shared type')
            if (type === XML_ELEMENT || type === XML_HOOK) skipString()
            if (type === XML_ELEMENT) elements.push(client, clock)
            clock++
            break
          }
          case ANY: {
            const length = varUint()
            for (let at = 0; at < length; at++) decoding.readAny(decoder)
            clock += length
            break
          }
          case SUBDOC:
            skipString()
            decoding.readAny(decoder)
            clock++
            break
          default:
            throw new RangeError('not a struct')
        }
      }
    }
    const ds = Y.createDeleteSet()
    for (let clients = varUint(); clients > 0; clients--) {
      const client = varUint()
      const ranges = ds.clients.get(client) ?? []
      for (let deletes = varUint(); deletes > 0; deletes--) ranges.push({ clock: varUint(), len: varUint() })
      if (ranges.length > 0) ds.clients.set(client, ranges)
    }
    return decoder.pos === bytes.length ? { elements, ds } : null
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
 * no table cell, too few shared types to nest past the bound or fill a body past any bound on its
 * blocks, and too few formats and embeds to pass the bound on its runs (a run starts at a text's
 * start, at a change of format or at an embed). Such a document needs no throwaway `Y.Doc` to be
 * checked.
 * @param {UpdateRead[]} reads
 */
export function simpleShape (reads) {
  const types = reads.reduce((sum, read) => sum + read.types, 0)
  const others = reads.reduce((sum, read) => sum + read.others, 0)
  return !reads.some(read => read.cells) && types <= MAX_BODY_DEPTH && types + others <= MAX_BODY_RUNS
}

const TOO_MANY_RUNS = `This note's body has more than ${MAX_BODY_RUNS.toLocaleString('en-GB')} pieces of differently formatted text.`

/**
 * How many runs a text holds, as the editor reads it: each stretch of text of one formatting is
 * a text node of its own, and each embed a node too. Counted over the text's items, without
 * making its delta, and only up to `limit` + 1.
 * @param {Y.XmlText} text
 * @param {number} limit
 */
function runsOf (text, limit) {
  let runs = 0
  // Whether the next text starts a run of its own: at the start, and after a change of format.
  let boundary = true
  for (let item = text._start; item !== null && runs <= limit; item = item.right) {
    if (item.deleted) continue
    const content = item.content
    if (content instanceof Y.ContentFormat) {
      boundary = true
    } else if (content instanceof Y.ContentString) {
      if (boundary) runs++
      boundary = false
    } else {
      runs++
      boundary = true
    }
  }
  return runs
}

/**
 * What the editor cannot show of a document's body, as the sentence a refusal carries, or null
 * when it can show all of it: more than MAX_BODY_BLOCKS elements, more than MAX_BODY_RUNS runs
 * of text, elements nested deeper than MAX_BODY_DEPTH, a checklist of more than
 * MAX_CHECKLIST_ITEMS entries, or a table cell spanning or sized past what a page lays out.
 * Walks without recursion, so no body can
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
    if (body.length > MAX_BODY_BLOCKS) return TOO_MANY_BLOCKS
    /** @type {[any, number][]} */
    const stack = body.toArray().map(node => [node, 1])
    let blocks = 0
    let runs = 0
    while (stack.length > 0) {
      const [node, depth] = /** @type {[any, number]} */ (stack.pop())
      if (node instanceof Y.XmlText) {
        runs += runsOf(node, MAX_BODY_RUNS - runs)
        if (runs > MAX_BODY_RUNS) return TOO_MANY_RUNS
        continue
      }
      if (!(node instanceof Y.XmlElement)) continue
      if (++blocks > MAX_BODY_BLOCKS) return TOO_MANY_BLOCKS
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
