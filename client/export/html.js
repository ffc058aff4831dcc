// A note as a standalone HTML page. The body is written by the editor's own schema, so the page
// holds exactly what the editor shows; it is built in an inert document, where nothing loads or
// runs, and every name or title enters it as text.

import { getSchema } from '@tiptap/core'
import { DOMSerializer, Node as ProseMirrorNode } from '@tiptap/pm/model'
import { editorExtensions } from '../editor/extensions.js'
import { escapeHtml } from '../editor/html.js'
import { guardSchema } from '../editor/limits.js'
import { allowedHref } from './markdown.js'
import { encodePath } from './names.js'

/** @typedef {import('./markdown.js').JsonNode} JsonNode */
/** @typedef {import('./markdown.js').AttachmentPaths} AttachmentPaths */

/**
 * The page's own look, light and dark, close to the editor's: the file is opened without the app,
 * so checklists, quotes, tables and code must read as they did there.
 */
export const PAGE_STYLE = [
  ':root{color-scheme:light dark;--fg:#1f2438;--bg:#fff;--muted:#5a6278;--line:#7f7f7f66;--tint:#7f7f7f24;--link:#1a4fa8;--mark:#fc3}',
  '@media (prefers-color-scheme:dark){:root{--fg:#eef2fa;--bg:#1a2036;--muted:#a3adc6;--link:#8db4f5}}',
  'body{max-width:46rem;margin:0 auto;padding:24px 16px;background:var(--bg);color:var(--fg);',
  'font:16px/1.55 system-ui,-apple-system,"Segoe UI",sans-serif;overflow-wrap:anywhere}',
  'h1{font-size:1.6rem;line-height:1.25}a{color:var(--link)}img{max-width:100%;height:auto}',
  'mark{background:var(--mark);color:#1f2438}hr{border:0;border-top:2px solid var(--line)}',
  'blockquote{margin:1em 0;padding-left:12px;border-left:3px solid var(--muted);color:var(--muted)}',
  'code{padding:1px 4px;border-radius:4px;background:var(--tint);font:0.9em ui-monospace,Menlo,Consolas,monospace}',
  'pre{padding:10px 12px;border-radius:8px;background:var(--tint);white-space:pre-wrap;overflow-x:auto}',
  'pre code{padding:0;background:none}',
  'table{width:100%;border-collapse:collapse;margin:1em 0}th,td{padding:4px 8px;border:1px solid var(--line);vertical-align:top;text-align:left}',
  'th{background:var(--tint)}th p,td p{margin:0}',
  'ul[data-type=taskList],ul.checklist{padding-left:0;list-style:none}',
  'ul[data-type=taskList] ul[data-type=taskList]{padding-left:24px}',
  'li[data-type=taskItem]{display:flex;align-items:flex-start;gap:8px}',
  'li[data-type=taskItem]>label{flex:none;margin-top:0.2em}li[data-type=taskItem]>label input{width:16px;height:16px;margin:0}',
  'li[data-type=taskItem]>div{flex:1 1 auto;min-width:0}li[data-type=taskItem]>div>p{margin:0}',
  'li[data-checked=true]>div>p,ul.checklist li.done{color:var(--muted);text-decoration:line-through}',
  'ul.checklist li{margin:2px 0}ul.checklist li.sub{padding-left:24px}'
].join('')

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
  // A link whose address is refused as readers of the other files see it is no link here either.
  for (const link of container.querySelectorAll('a[href]')) {
    if (!allowedHref(link.getAttribute('href') ?? '')) link.removeAttribute('href')
  }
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
 * @param {{ text: string, checked: boolean, indent?: number }[] | null} items a checklist's items, null for a text note
 * @param {string} body the output of `bodyHtml`
 * @returns {string}
 */
export function notePage (title, items, body) {
  const itemClass = item => [item.checked ? 'done' : '', (item.indent ?? 0) !== 0 ? 'sub' : ''].filter(Boolean).join(' ')
  const list = items === null
    ? ''
    : '<ul class="checklist">' + items.map(item => {
      const cls = itemClass(item)
      return `<li${cls ? ` class="${cls}"` : ''}>${item.checked ? '☑' : '☐'} ${escapeHtml(item.text)}</li>`
    }).join('') + '</ul>'
  return '<!doctype html><html lang="en-GB"><head><meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1"><title>' + escapeHtml(title) +
    '</title><style>' + PAGE_STYLE + '</style></head><body><h1>' + escapeHtml(title) + '</h1>' + list + body + '</body></html>'
}
