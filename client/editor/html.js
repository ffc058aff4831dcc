// Bodies from HTML, and the small HTML writers the importers use to build that HTML. Outside HTML
// is parsed inert (a parser document, never the live page) and only into the body's schema, so
// scripts, event attributes, styles and disallowed link schemes do not survive it.

import { elementFromString } from '@tiptap/core'
import { DOMParser as SchemaParser, Node as ProseMirrorNode } from '@tiptap/pm/model'
import { prosemirrorToYXmlFragment } from '@tiptap/y-tiptap'
import { editorSchema } from './schema.js'

/**
 * Replaces the content of the document's `body` fragment by the body read from the HTML, in one
 * transaction of the document. Existing children are updated, replaced or removed to match.
 * Elements the schema has no rule for keep their text and lose their meaning.
 * @param {import('yjs').Doc} document
 * @param {string} [html] empty or missing reads as one empty paragraph
 */
export function setBodyFromHtml (document, html) {
  const { schema } = editorSchema()
  const dom = elementFromString(html ? String(html) : '<p></p>')
  const json = SchemaParser.fromSchema(schema).parse(dom).toJSON()
  const body = ProseMirrorNode.fromJSON(schema, json)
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
