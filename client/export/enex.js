// Evernote export files. Their readers are strict XML parsers, so every note's content is
// written as well-formed XML of the Evernote markup's own elements, and every text loses what
// XML 1.0 forbids: one such character would make the whole notebook's file unreadable.

import { toBase64Bytes } from '../sync/base64.js'
import { allowedHref, uriText } from './markdown.js'

const NOTE_DOCTYPE = '<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd">'
const EXPORT_DOCTYPE = '<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">'
const XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
const HIGHLIGHT_STYLE = 'background-color: rgb(255, 239, 158);'

// Control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF and
// surrogates without their other half.
// eslint-disable-next-line no-control-regex
const NOT_XML = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' }

/**
 * A text as XML content or attribute value: characters XML cannot hold dropped, the five
 * entities escaped.
 * @param {unknown} text
 * @returns {string}
 */
export function xmlText (text) {
  return String(text ?? '').replace(NOT_XML, '').replace(/[&<>"']/g, character => ENTITIES[character])
}

/**
 * A moment as Evernote writes it, YYYYMMDDTHHMMSSZ in UTC.
 * @param {string} iso ISO 8601 text in UTC
 */
export const enexTime = iso => iso.replace(/[-:]/g, '').replace(/\.\d+/, '')

// Elements the Evernote markup allows, kept as they are (their attributes are not).
const KEPT = new Set([
  'p', 'div', 'span', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'code', 'ul', 'ol',
  'li', 'strong', 'b', 'em', 'i', 's', 'strike', 'u', 'sub', 'sup', 'del', 'ins', 'table',
  'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'a'
])
const VOID = new Set(['br', 'hr'])
// Elements left out with everything inside them: form controls, the table's column sizes and
// anything that could run or load.
const DROPPED = new Set([
  'input', 'label', 'button', 'select', 'textarea', 'form', 'colgroup', 'col', 'script', 'style',
  'iframe', 'object', 'embed', 'img', 'svg', 'math', 'template', 'link', 'meta'
])
const NUMBER = /^\d{1,4}$/

/**
 * @typedef {{ hash: string, mime: string }} MediaRef what an attachment's en-media needs
 * @typedef {{ text: string, checked: boolean, indent?: number }} TodoItem
 */

/**
 * The kept attributes of an element as XML text.
 * @param {Element} element
 * @param {string} name
 */
function attributesOf (element, name) {
  const out = []
  if (name === 'a') {
    const href = element.getAttribute('href') ?? ''
    if (href !== '' && allowedHref(href)) out.push(` href="${xmlText(uriText(href))}"`)
  } else if (name === 'td' || name === 'th') {
    for (const key of ['colspan', 'rowspan']) {
      const value = element.getAttribute(key) ?? ''
      if (NUMBER.test(value) && value !== '1') out.push(` ${key}="${value}"`)
    }
  } else if (name === 'ol') {
    const start = element.getAttribute('start') ?? ''
    if (NUMBER.test(start) && start !== '1') out.push(` start="${start}"`)
  }
  return out.join('')
}

/** @param {boolean} checked */
const todo = checked => `<en-todo checked="${checked ? 'true' : 'false'}"/>`

/**
 * @param {Node} node
 * @param {Map<string, MediaRef>} media
 * @returns {string}
 */
function nodeEnml (node, media) {
  if (node.nodeType === 3) return xmlText(node.nodeValue)
  if (node.nodeType !== 1) return ''
  const element = /** @type {Element} */ (node)
  const name = element.localName
  if (element.hasAttribute('data-attachment')) {
    const ref = media.get(element.getAttribute('id') ?? '')
    if (ref === undefined) return `<div>(${xmlText(element.getAttribute('name') || 'file')})</div>`
    return `<div><en-media hash="${xmlText(ref.hash)}" type="${xmlText(ref.mime)}"/></div>`
  }
  if (element.getAttribute('data-type') === 'taskItem') return taskItemEnml(element, media)
  if (element.getAttribute('data-type') === 'taskList') {
    return nests(element) ? nestedChecklistEnml(element, media) : childrenEnml(element, media)
  }
  if (DROPPED.has(name)) return ''
  if (VOID.has(name)) return `<${name}/>`
  const inner = childrenEnml(element, media)
  if (name === 'mark') return `<span style="${HIGHLIGHT_STYLE}">${inner}</span>`
  if (!KEPT.has(name)) return inner
  return `<${name}${attributesOf(element, name)}>${inner}</${name}>`
}

/**
 * @param {Element} parent
 * @param {Map<string, MediaRef>} media
 */
const childrenEnml = (parent, media) => [...parent.childNodes].map(child => nodeEnml(child, media)).join('')

/**
 * A task item as a line with its tick box, its first paragraph beside the box and any further
 * blocks (a nested list) after it.
 * @param {Element} item
 * @param {Map<string, MediaRef>} media
 */
function taskItemEnml (item, media) {
  const box = todo(item.getAttribute('data-checked') === 'true')
  const content = [...item.children].find(child => child.localName === 'div')
  const blocks = content ? [...content.childNodes] : []
  const first = blocks[0]
  if (first !== undefined && first.nodeType === 1 && /** @type {Element} */ (first).localName === 'p') {
    return `<div>${box}${childrenEnml(/** @type {Element} */ (first), media)}</div>` +
      blocks.slice(1).map(block => nodeEnml(block, media)).join('')
  }
  return `<div>${box}</div>` + blocks.map(block => nodeEnml(block, media)).join('')
}

/** The blocks of a rendered task item: its content, after the tick box. */
const itemBlocks = item => [...([...item.children].find(child => child.localName === 'div')?.childNodes ?? [])]

/**
 * Whether any item of the task list holds more than its line (a nested list, a second
 * paragraph): written as lines with tick boxes, those would come after the list, flat.
 * @param {Element} list
 */
const nests = list => [...list.children].some(item => itemBlocks(item).some((block, index) =>
  index > 0 || block.nodeType !== 1 || /** @type {Element} */ (block).localName !== 'p'))

const CHECKLIST_STYLE = '--en-todo:true;'
/** @param {boolean} checked */
const checkedStyle = checked => `--en-checked:${checked ? 'true' : 'false'};`
/** A line of a checklist item; an empty one as Evernote writes an empty line. */
const lineEnml = inner => `<div>${inner === '' ? '<br/>' : inner}</div>`

/**
 * A task list as Evernote writes a checklist that nests: a list styled as a checklist whose
 * items are styled ticked or not, each holding its line and then the lists nested under it.
 * @param {Element} list
 * @param {Map<string, MediaRef>} media
 */
function nestedChecklistEnml (list, media) {
  const items = [...list.children].map(item => {
    const blocks = itemBlocks(item)
    const first = blocks[0]
    const opens = first !== undefined && first.nodeType === 1 && /** @type {Element} */ (first).localName === 'p'
    const rest = opens ? blocks.slice(1) : blocks
    const inner = rest.map(block => {
      const element = /** @type {Element} */ (block)
      return block.nodeType === 1 && element.getAttribute('data-type') === 'taskList'
        ? nestedChecklistEnml(element, media)
        : nodeEnml(block, media)
    }).join('')
    const line = lineEnml(opens ? childrenEnml(/** @type {Element} */ (first), media) : '')
    return `<li style="${checkedStyle(item.getAttribute('data-checked') === 'true')}">${line}${inner}</li>`
  })
  return `<ul style="${CHECKLIST_STYLE}">${items.join('')}</ul>`
}

/**
 * A checklist note's items: as lines with tick boxes, or, where some are indented, as a nested
 * checklist with each run of indented items under the item before it.
 * @param {TodoItem[]} items
 */
function itemsEnml (items) {
  if (!items.some((item, index) => index > 0 && (item.indent ?? 0) > 0)) {
    return items.map(item => `<div>${todo(item.checked)}${xmlText(item.text)}</div>`).join('')
  }
  const li = item => `<li style="${checkedStyle(item.checked)}">${lineEnml(xmlText(item.text))}`
  const out = []
  for (let at = 0; at < items.length;) {
    const item = items[at++]
    const under = []
    while (at < items.length && (items[at].indent ?? 0) > 0) under.push(items[at++])
    const nested = under.length === 0 ? '' : `<ul style="${CHECKLIST_STYLE}">${under.map(sub => li(sub) + '</li>').join('')}</ul>`
    out.push(li(item) + nested + '</li>')
  }
  return `<ul style="${CHECKLIST_STYLE}">${out.join('')}</ul>`
}

/**
 * The content of one note in the Evernote markup: a checklist's items as ticked lines, then the
 * rendered body with each fetched attachment as an en-media of its real type.
 * @param {TodoItem[] | null} items
 * @param {Element} body the rendered body (see `renderBody`), attachments still in place
 * @param {Map<string, MediaRef>} media attachment id → its resource's hash and type
 * @param {Node | null} [leftOut] a block of the body not written (the source line, which the
 *   note's attributes carry)
 * @returns {string}
 */
export function enml (items, body, media, leftOut = null) {
  const list = itemsEnml(items ?? [])
  const blocks = [...body.childNodes].filter(child => child !== leftOut).map(child => nodeEnml(child, media)).join('')
  return XML_DECLARATION + NOTE_DOCTYPE + '<en-note>' + list + blocks + '</en-note>'
}

/**
 * @typedef {object} EnexResource
 * @property {Uint8Array} bytes
 * @property {string} mime
 * @property {string} name
 */

/**
 * A note's attributes element: its source address and its reminder, in the order Evernote's
 * format has them; nothing when it has neither. Evernote counts a note among its reminders by
 * the reminder's order, which it sets to when the reminder was made: here the note's edit time.
 * @param {string} source
 * @param {string | null} reminder the reminder's time as ISO text
 * @param {string} edited ISO text
 */
function attributesEnml (source, reminder, edited) {
  if (source === '' && reminder === null) return ''
  const order = reminder === null ? '' : '<reminder-order>' + Date.parse(edited) + '</reminder-order><reminder-time>' + enexTime(reminder) + '</reminder-time>'
  return '<note-attributes>' + (source === '' ? '' : '<source-url>' + xmlText(source) + '</source-url>') + order + '</note-attributes>'
}

/**
 * One note element of an Evernote file, as its texts with each resource's Base64 between them as
 * bytes: a notebook's resources run to tens of megabytes, which are not made into text only to
 * be encoded again.
 * @param {{ title: string, content: string, created: string, edited: string, tags: string[], resources: EnexResource[], source?: string, reminder?: string | null }} note
 *   `content` from `enml`, times as ISO text; `source` the note's source address, `reminder` the
 *   time of its reminder
 * @returns {(string | Uint8Array)[]} texts and the ASCII bytes of Base64, in order
 */
export function enexNote ({ title, content, created, edited, tags, resources, source = '', reminder = null }) {
  const parts = []
  let text = '<note><title>' + xmlText(title) + '</title>' +
    // The markup never holds "]]>" (">" is always escaped), but a section end must never slip in.
    '<content><![CDATA[' + content.replace(/]]>/g, ']]&gt;') + ']]></content>' +
    '<created>' + enexTime(created) + '</created><updated>' + enexTime(edited) + '</updated>' +
    tags.map(tag => '<tag>' + xmlText(tag) + '</tag>').join('') +
    attributesEnml(source, reminder, edited)
  for (const resource of resources) {
    parts.push(text + '<resource><data encoding="base64">', toBase64Bytes(resource.bytes))
    text = '</data>' +
      '<mime>' + xmlText(resource.mime || 'application/octet-stream') + '</mime>' +
      '<resource-attributes><file-name>' + xmlText(resource.name) + '</file-name></resource-attributes></resource>'
  }
  parts.push(text + '</note>')
  return parts
}

/**
 * A whole Evernote file of note elements, as its UTF-8 bytes.
 * @param {(string | Uint8Array)[][]} notes the outputs of `enexNote`
 * @param {string} now ISO text of the export's time
 * @returns {Uint8Array}
 */
export function enexFile (notes, now) {
  const encoder = new TextEncoder()
  const head = XML_DECLARATION + '\n' + EXPORT_DOCTYPE + '\n' +
    `<en-export export-date="${enexTime(now)}" application="Tessik Notes" version="1">`
  /** @type {Uint8Array[]} */
  const parts = [encoder.encode(head)]
  for (const note of notes) {
    for (const part of note) parts.push(typeof part === 'string' ? encoder.encode(part) : part)
  }
  parts.push(encoder.encode('</en-export>\n'))
  const out = new Uint8Array(parts.reduce((size, part) => size + part.length, 0))
  let at = 0
  for (const part of parts) {
    out.set(part, at)
    at += part.length
  }
  return out
}
