// Bodies from HTML, and the small HTML writers the importers use to build that HTML. Outside HTML
// is parsed inert (a parser document, never the live page) and only into the body's schema, so
// scripts, event attributes, styles and disallowed link schemes do not survive it.

import { DOMParser as SchemaParser, Node as ProseMirrorNode } from '@tiptap/pm/model'
import { prosemirrorToYXmlFragment } from '@tiptap/y-tiptap'
import { MAX_BODY_DEPTH } from './limits.js'
import { editorSchema } from './schema.js'

/** @typedef {{ type: string, content?: BodyJson[], [key: string]: unknown }} BodyJson */

/**
 * The HTML as an element of an inert document, every text node as the parser made it. The
 * editor library's own reader deletes text nodes that are only a line break between elements,
 * which ran words together ("Hello\nworld" between two spans) and joined the lines of code; the
 * schema's parser already reads white space as HTML does: one space in running text, none
 * between blocks, all of it in code.
 * @param {string} html
 */
function bodyElement (html) {
  // The wrapper keeps leading and trailing white space in the body.
  return new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body
}

/** How many levels a node and what it holds take: text takes none, any other node one. */
function heightOf (json) {
  if (json.type === 'text') return 0
  let below = 0
  for (const child of json.content ?? []) below = Math.max(below, heightOf(child))
  return below + 1
}

/**
 * The text blocks and atoms of a node, in order, each whole: what is left of a container that
 * cannot nest any deeper.
 * @param {import('@tiptap/pm/model').Schema} schema
 * @param {BodyJson} json
 * @param {BodyJson[]} into
 */
function leavesOf (schema, json, into = []) {
  const type = schema.nodes[json.type]
  if (type.isTextblock || type.isAtom) into.push(json)
  else for (const child of json.content ?? []) leavesOf(schema, child, into)
  return into
}

/**
 * A node at `depth` (a body's own blocks are at 1) as the nodes to put in its place, so that
 * nothing nests deeper than the editor can show and the service stores. A container in a place
 * that takes any block (a quote, a list, a table) and that would pass the bound gives way to its
 * text blocks, close enough above the bound that each still has room for its line breaks.
 * Containers take a block place at least every third level (table, row, cell), so every branch
 * meets one in time.
 * @param {import('@tiptap/pm/model').Schema} schema
 * @param {BodyJson} json
 * @param {number} depth
 * @param {boolean} inBlockPlace whether the parent takes any block here
 * @returns {BodyJson[]}
 */
function fitDepth (schema, json, depth, inBlockPlace) {
  if (depth + heightOf(json) - 1 <= MAX_BODY_DEPTH) return [json]
  const type = schema.nodes[json.type]
  if (type.isTextblock || type.isLeaf) return [json]
  if (inBlockPlace && depth >= MAX_BODY_DEPTH - 3) return leavesOf(schema, json)
  const holdsBlocks = type.contentMatch.matchType(schema.nodes.paragraph) !== null
  const content = (json.content ?? []).flatMap(child => fitDepth(schema, child, depth + 1, holdsBlocks))
  return [{ ...json, content: content.length > 0 ? content : [{ type: 'paragraph' }] }]
}

/**
 * The body `setBodyFromHtml` writes for the HTML, as the editor's document node: each node of it
 * but text becomes an element of the note's body, each text node a run of its text.
 * @param {string} [html]
 * @param {{ keepSpaces?: boolean }} [options] as for `setBodyFromHtml`
 */
export function bodyFromHtml (html, options = {}) {
  const { schema } = editorSchema()
  const dom = bodyElement(html ? String(html) : '<p></p>')
  const parsed = SchemaParser.fromSchema(schema)
    .parse(dom, options.keepSpaces ? { preserveWhitespace: 'full' } : {}).toJSON()
  // The body's own blocks sit at depth 1 below the document.
  const json = { ...parsed, content: (parsed.content ?? []).flatMap(child => fitDepth(schema, child, 1, true)) }
  return ProseMirrorNode.fromJSON(schema, json)
}

/**
 * Replaces the content of the document's `body` fragment by the body read from the HTML, in one
 * transaction of the document. Existing children are updated, replaced or removed to match.
 * Elements the schema has no rule for keep their text and lose their meaning. What nests deeper
 * than the editor's bound is flattened to its text blocks there, so the note can be shown and
 * synced.
 * @param {import('yjs').Doc} document
 * @param {string} [html] empty or missing reads as one empty paragraph
 * @param {{ keepSpaces?: boolean }} [options] keepSpaces: every space and tab is text, none
 *   collapsed or dropped at a line's ends (for plain text laid out as paragraphs; white space
 *   between blocks would become text too)
 */
export function setBodyFromHtml (document, html, options = {}) {
  const body = bodyFromHtml(html, options)
  // The binding reads the fragment before it writes; one outer transaction makes both one.
  document.transact(() => {
    prosemirrorToYXmlFragment(body, document.getXmlFragment('body'))
  })
}

/**
 * Escapes a text for HTML content or a double-quoted attribute value. Ampersands go first, so an
 * entity already in the text is escaped once more; apostrophes stay as they are.
 * @param {string|number} text
 * @returns {string}
 */
export function escapeHtml (text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
}

/**
 * Plain text as paragraphs, one per line. Only line feeds split; carriage returns stay in the
 * text. The empty text gives one empty paragraph.
 * @param {string} text
 * @returns {string}
 */
export function textToHtml (text) {
  return String(text).split('\n').map(line => `<p>${escapeHtml(line)}</p>`).join('')
}

/**
 * One attachment as HTML, read back by `setBodyFromHtml` as an attachment node with the same
 * attributes (the size as a number).
 * @param {{ id: string, name: string, mime: string, size: number|string }} info a FileInfo or AttachmentAttrs
 * @returns {string}
 */
export function attachmentHtml (info) {
  // The size is escaped too: from a document it may be any text, and escaping leaves numbers
  // and decimal texts exactly as they are.
  return `<div data-attachment="" id="${escapeHtml(info.id)}" name="${escapeHtml(info.name)}"` +
    ` mime="${escapeHtml(info.mime)}" size="${escapeHtml(info.size)}"></div>`
}
