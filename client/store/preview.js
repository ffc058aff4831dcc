// The preview of a note: its title, body text, checklist, files and search text, derived from
// the document once so that lists and search never decode documents.

import * as Y from 'yjs'
import { newNotePreview, newPreviewFile, newPreviewItem } from './records.js'
import { fieldValue } from './registers.js'

/** `preview.text` keeps at most this many UTF-16 code units of the body text. */
export const PREVIEW_TEXT_LIMIT = 3000
/** `preview.items` keeps at most this many checklist items. */
export const PREVIEW_ITEM_LIMIT = 200

const LINE_ENDERS = new Set(['paragraph', 'heading', 'codeBlock', 'horizontalRule', 'tableRow'])
const CELLS = new Set(['tableCell', 'tableHeader'])

// ASCII characters have no decompositions and never take part in reordering marks, so NFKD can
// be applied to the runs between them alone: the same result, without running the (slow)
// normaliser over the plain-ASCII bulk of most notes.
const NON_ASCII_RUN = /[^\x00-\x7f]+/g
const COMBINING_MARKS = /[\u0300-\u036f]/g

/** @param {string} run */
const withoutMarks = run => run.normalize('NFKD').replace(COMBINING_MARKS, '')

/**
 * Search form of a text: locale lower case, NFKD, combining marks U+0300 to U+036F removed, so
 * "café" and "cafe" meet.
 * @param {string} text
 * @returns {string}
 */
export function normaliseForSearch (text) {
  return text.toLocaleLowerCase().replace(NON_ASCII_RUN, withoutMarks)
}

// Y.XmlText's own toString writes formatting as tags; the text type's plain form is wanted, the
// concatenation of its text inserts with embeds counting as nothing.
const plainText = Y.Text.prototype.toString

/** @param {string} text */
function withoutTrailingLineFeeds (text) {
  let end = text.length
  while (end > 0 && text.charCodeAt(end - 1) === 10) end--
  return end === text.length ? text : text.slice(0, end)
}

/** @param {unknown} value */
const asText = value => (value == null ? '' : String(value))

/**
 * The piece of text of a finished element, by its name, from the joined pieces of its children.
 * @param {Y.XmlElement} node
 * @param {string} text
 * @param {string[]} out
 */
function elementPiece (node, text, out) {
  const name = node.nodeName
  if (LINE_ENDERS.has(name)) out.push(text, '\n')
  else if (name === 'listItem') out.push('• ', withoutTrailingLineFeeds(text), '\n')
  else if (name === 'taskItem') {
    const checked = /** @type {unknown} */ (node.getAttribute('checked'))
    out.push(checked === true || checked === 'true' ? '☑ ' : '☐ ', withoutTrailingLineFeeds(text), '\n')
  } else if (CELLS.has(name)) out.push(withoutTrailingLineFeeds(text), '\t')
  else out.push(text)
}

/**
 * Walks the body in document order and answers its text pieces, adding its attachments to
 * `files`. A body comes from anyone the note is shared with and may nest as deeply as they like,
 * so the walk keeps its own stack instead of recursing.
 * @param {Y.XmlFragment} body
 * @param {import('./records.js').PreviewFile[]} files
 * @returns {string[]}
 */
function walkBody (body, files) {
  /** @typedef {{ element: Y.XmlElement | null, children: any[], next: number, out: string[] }} Frame */
  /** @type {Frame[]} */
  const stack = [{ element: null, children: body.toArray(), next: 0, out: [] }]
  for (;;) {
    const frame = stack[stack.length - 1]
    if (frame.next < frame.children.length) {
      const child = frame.children[frame.next++]
      if (child instanceof Y.XmlText) {
        frame.out.push(plainText.call(child))
      } else if (child instanceof Y.XmlElement && child.nodeName === 'attachment') {
        files.push(newPreviewFile(
          asText(child.getAttribute('id')),
          asText(child.getAttribute('name')),
          asText(child.getAttribute('mime'))
        ))
      } else if (child instanceof Y.XmlElement && child.nodeName === 'hardBreak') {
        frame.out.push('\n')
      } else if (child instanceof Y.XmlFragment) {
        // An element, or another node with children, whose pieces join in place.
        stack.push({ element: child instanceof Y.XmlElement ? child : null, children: child.toArray(), next: 0, out: [] })
      }
      continue
    }
    stack.pop()
    if (stack.length === 0) return frame.out
    const parent = stack[stack.length - 1].out
    const text = frame.out.join('')
    if (frame.element === null) parent.push(text)
    else elementPiece(frame.element, text, parent)
  }
}

/**
 * Whether elements in the body nest deeper than `limit`, counting each element on the way down
 * to the deepest one. Walks without recursion and stops as soon as the answer is known.
 * @param {Y.XmlFragment} body
 * @param {number} limit
 */
export function nestsDeeperThan (body, limit) {
  const stack = body.toArray().map(node => /** @type {[any, number]} */ ([node, 1]))
  while (stack.length > 0) {
    const [node, depth] = /** @type {[any, number]} */ (stack.pop())
    if (!(node instanceof Y.XmlElement)) continue
    if (depth > limit) return true
    for (const child of node.toArray()) stack.push([child, depth + 1])
  }
  return false
}

/**
 * Whether the body holds more than `limit` elements (paragraphs, list items, cells and the
 * like). Walks without recursion and stops as soon as the count passes the limit, so a body of a
 * million paragraphs costs no more than one at the limit.
 * @param {Y.XmlFragment} body
 * @param {number} limit
 */
export function holdsMoreBlocksThan (body, limit) {
  if (body.length > limit) return true
  const stack = body.toArray()
  let count = 0
  while (stack.length > 0) {
    const node = stack.pop()
    if (!(node instanceof Y.XmlElement)) continue
    // One by one, not by a node's length: a line of 5,000 breaks has 10,001 children, but only
    // its breaks and itself are elements.
    if (++count > limit) return true
    for (const child of node.toArray()) stack.push(child)
  }
  return false
}

/**
 * How many runs a text holds, as the editor reads it: each stretch of text of one formatting is a
 * text node of its own, and each embed a node too. Counted over the text's items, without making
 * the text's delta, and only up to `limit` + 1.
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
 * Whether the texts of the body hold more than `limit` runs together (see `runsOf`): a paragraph
 * of a few hundred thousand alternately bold and plain words freezes the page for minutes once
 * the editor lays it out. Walks without recursion and stops as soon as the count passes.
 * @param {Y.XmlFragment} body
 * @param {number} limit
 */
export function holdsMoreRunsThan (body, limit) {
  const stack = body.toArray()
  let runs = 0
  while (stack.length > 0) {
    const node = stack.pop()
    if (node instanceof Y.XmlText) {
      runs += runsOf(node, limit - runs)
      if (runs > limit) return true
    } else if (node instanceof Y.XmlElement) {
      for (const child of node.toArray()) stack.push(child)
    }
  }
  return false
}

/**
 * Derives the preview of a note's document. `note` gives the tags for the search text; without
 * it the search text has none.
 * @param {Y.Doc} doc
 * @param {{ u?: import('./registers.js').RegisterMap }} [note]
 * @returns {import('./records.js').NotePreview}
 */
export function computePreview (doc, note) {
  const title = doc.getText('title').toString()
  const files = []
  const pieces = walkBody(doc.getXmlFragment('body'), files)
  const bodyText = pieces.join('').replace(/\n{3,}/g, '\n\n').trim()

  const items = []
  for (const entry of doc.getArray('items')) {
    const isMap = entry instanceof Y.Map
    const indent = Number(isMap ? entry.get('indent') ?? 0 : 0)
    items.push(newPreviewItem(
      asText(isMap ? entry.get('text') : undefined),
      Boolean(isMap && entry.get('checked')),
      Number.isNaN(indent) ? 0 : indent
    ))
  }

  const tags = note ? fieldValue(note.u, 'tags', []) : []
  const tagsText = Array.isArray(tags) ? tags.join(' ') : ''
  const search = normaliseForSearch([
    title,
    bodyText,
    items.map(item => item.text).join(' '),
    tagsText,
    files.map(file => file.name).join(' ')
  ].join(' '))

  return newNotePreview({
    title,
    text: bodyText.length > PREVIEW_TEXT_LIMIT ? bodyText.slice(0, PREVIEW_TEXT_LIMIT) : bodyText,
    items: items.length > PREVIEW_ITEM_LIMIT ? items.slice(0, PREVIEW_ITEM_LIMIT) : items,
    files,
    search
  })
}

/**
 * Whether two previews say the same.
 * @param {import('./records.js').NotePreview} a
 * @param {import('./records.js').NotePreview} b
 */
export function samePreview (a, b) {
  if (a.title !== b.title || a.text !== b.text || a.search !== b.search) return false
  if (a.items.length !== b.items.length || a.files.length !== b.files.length) return false
  for (let i = 0; i < a.items.length; i++) {
    const x = a.items[i]
    const y = b.items[i]
    if (x.text !== y.text || x.checked !== y.checked || x.indent !== y.indent) return false
  }
  for (let i = 0; i < a.files.length; i++) {
    const x = a.files[i]
    const y = b.files[i]
    if (x.id !== y.id || x.name !== y.name || x.mime !== y.mime) return false
  }
  return true
}
