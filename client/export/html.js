// A note as a standalone HTML page. The body is written by the editor's own schema, so the page
// holds exactly what the editor shows; it is built in an inert document, where nothing loads or
// runs, and every name or title enters it as text.

import { getSchema } from '@tiptap/core'
import { DOMSerializer, Node as ProseMirrorNode } from '@tiptap/pm/model'
import { editorExtensions } from '../editor/extensions.js'
import { escapeHtml } from '../editor/html.js'
import { guardSchema } from '../editor/limits.js'
import { encodePath } from './names.js'

/** @typedef {import('./markdown.js').JsonNode} JsonNode */
/** @typedef {import('./markdown.js').AttachmentPaths} AttachmentPaths */

/** @type {import('@tiptap/pm/model').Schema | undefined} */
let schema
/** @type {Document | undefined} */
let inert

/** The body schema, made once: building it for every note would cost more than the note. */
function bodySchema () {
  if (schema === undefined) {
    schema = getSchema(editorExtensions())
    // Table cells as the editor shows them, whatever spans a peer wrote.
    guardSchema(schema)
  }
  return schema
}

/** A document of our own for building markup; it has no window, so nothing in it loads. */
function inertDocument () {
  inert ??= document.implementation.createHTMLDocument('')
  return inert
}

/** @param {JsonNode} node */
function plainTextOf (node) {
  if (typeof node?.text === 'string') return node.text
  return (Array.isArray(node?.content) ? node.content : []).map(plainTextOf).join(node?.type === 'doc' ? '\n' : '')
}

/**
 * The body rendered by the schema into an element of the inert document. A body the schema
 * refuses (a peer may write any structure) keeps its text as paragraphs instead.
 * @param {JsonNode} json
 * @returns {HTMLElement}
 */
export function renderBody (json) {
  const container = inertDocument().createElement('div')
  try {
    const node = ProseMirrorNode.fromJSON(bodySchema(), json)
    container.append(DOMSerializer.fromSchema(bodySchema()).serializeFragment(node.content, { document: inertDocument() }))
  } catch {
    for (const line of plainTextOf(json).split('\n')) {
      const paragraph = inertDocument().createElement('p')
      paragraph.textContent = line
      container.append(paragraph)
    }
  }
  return container
}

/**
 * The attachment elements of a rendered body, each with what the export needs of it.
 * @param {Element} container
 */
export function renderedAttachments (container) {
  return [...container.querySelectorAll('div[data-attachment]')].map(element => ({
    element,
    id: element.getAttribute('id') ?? '',
    name: element.getAttribute('name') || 'file',
    mime: element.getAttribute('mime') ?? ''
  }))
}

/**
 * The body as HTML: the editor's own HTML with each attachment as an image, a link to its file
 * or, when its bytes are not in the export, its name in brackets.
 * @param {JsonNode} json
 * @param {AttachmentPaths} paths
 * @param {HTMLElement} [container] the body already rendered by `renderBody`; it is changed
 * @returns {string}
 */
export function bodyHtml (json, paths, container = renderBody(json)) {
  const doc = container.ownerDocument
  for (const { element, id, name, mime } of renderedAttachments(container)) {
    const paragraph = doc.createElement('p')
    const path = paths.get(id)
    if (path === undefined) {
      paragraph.textContent = `(${name})`
    } else if (mime.startsWith('image/')) {
      const image = doc.createElement('img')
      image.setAttribute('src', encodePath(path))
      image.setAttribute('alt', name)
      paragraph.append(image)
    } else {
      const link = doc.createElement('a')
      link.setAttribute('href', encodePath(path))
      link.textContent = name
      paragraph.append(link)
    }
    element.replaceWith(paragraph)
  }
  return container.innerHTML
}

/**
 * The standalone page of one note, on one line.
 * @param {string} title
 * @param {{ text: string, checked: boolean }[] | null} items a checklist's items, null for a text note
 * @param {string} body the output of `bodyHtml`
 * @returns {string}
 */
export function notePage (title, items, body) {
  const list = items === null
    ? ''
    : '<ul>' + items.map(item => `<li>${item.checked ? '☑' : '☐'} ${escapeHtml(item.text)}</li>`).join('') + '</ul>'
  return '<!doctype html><html lang="en-GB"><head><meta charset="utf-8"><title>' + escapeHtml(title) +
    '</title></head><body><h1>' + escapeHtml(title) + '</h1>' + list + body + '</body></html>'
}
