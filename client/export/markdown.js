// A note's body as Markdown, from the ProseMirror JSON of its body fragment. The JSON may come
// from anyone the note is shared with, so every field is read as possibly missing or ill-typed.

import { LINK_SCHEMES } from '../editor/extensions.js'
import { encodePath } from './names.js'

/**
 * @typedef {{ type?: string, text?: string, attrs?: Record<string, any>, marks?: { type: string, attrs?: Record<string, any> }[], content?: JsonNode[] }} JsonNode
 * @typedef {Map<string, string>} AttachmentPaths attachment id → path relative to the note's folder
 */

const MARKDOWN_SPECIALS = /[*_`[\]]/g
// What a browser strips from an address before it reads its scheme.
// eslint-disable-next-line no-control-regex
const ADDRESS_BLANKS = /[\u0000-\u0020\u00a0\u1680\u180e\u2000-\u2029\u205f\u3000]/g
const SCHEME = /^([a-z][a-z0-9+.-]*):/i
const ALLOWED_SCHEMES = new Set(LINK_SCHEMES)

/** @param {string} text */
const escapeMarkdown = text => text.replace(MARKDOWN_SPECIALS, '\\$&')

/** @param {unknown} value */
const asText = value => (value == null ? '' : String(value))

/** @param {JsonNode} node */
const childrenOf = node => (Array.isArray(node?.content) ? node.content : [])

/** @param {unknown} value */
export const isChecked = value => value === true || value === 'true'

/**
 * Whether a link address may be written as a link: no scheme, or one the editor allows.
 * @param {string} href
 */
export function allowedHref (href) {
  const scheme = SCHEME.exec(href.replace(ADDRESS_BLANKS, ''))
  return scheme === null || ALLOWED_SCHEMES.has(scheme[1].toLowerCase())
}

/**
 * A code span around a raw text: a fence longer than any run of backticks inside it.
 * @param {string} raw
 */
function codeSpan (raw) {
  const longest = Math.max(0, ...(raw.match(/`+/g) ?? []).map(run => run.length))
  const fence = '`'.repeat(longest + 1)
  const pad = raw.startsWith('`') || raw.endsWith('`') ? ' ' : ''
  return fence + pad + raw + pad + fence
}

/**
 * Inline nodes as Markdown: text escaped and wrapped by its marks in their order, hard breaks
 * as two blanks and a line feed.
 * @param {JsonNode[]} nodes
 * @returns {string}
 */
export function inlineMarkdown (nodes) {
  let out = ''
  for (const node of Array.isArray(nodes) ? nodes : []) {
    if (node?.type === 'hardBreak') {
      out += '  \n'
      continue
    }
    if (typeof node?.text !== 'string' || node.text === '') continue
    let text = escapeMarkdown(node.text)
    for (const mark of Array.isArray(node.marks) ? node.marks : []) {
      switch (mark?.type) {
        case 'bold': text = `**${text}**`; break
        case 'italic': text = `*${text}*`; break
        case 'strike': text = `~~${text}~~`; break
        case 'highlight': text = `==${text}==`; break
        case 'code': text = codeSpan(node.text); break
        case 'link': {
          const href = asText(mark.attrs?.href)
          // A disallowed address keeps its text and loses the link.
          if (allowedHref(href)) text = `[${text}](${href.replace(/ /g, '%20').replace(/\(/g, '%28').replace(/\)/g, '%29')})`
          break
        }
        default: break
      }
    }
    out += text
  }
  return out
}

/**
 * The block nodes' Markdown at one depth, concatenated.
 * @param {JsonNode[]} nodes
 * @param {AttachmentPaths} paths
 * @param {number} depth
 */
const blocks = (nodes, paths, depth) => nodes.map(child => nodeMarkdown(child, paths, depth)).join('')

/**
 * A list item's blocks: the first as it is, each later one behind the item's indent.
 * @param {JsonNode} item
 * @param {AttachmentPaths} paths
 * @param {number} depth
 */
function itemMarkdown (item, paths, depth) {
  const indent = '  '.repeat(depth)
  return childrenOf(item).map((child, index) => (index === 0 ? '' : indent) + nodeMarkdown(child, paths, depth)).join('')
}

/**
 * @param {JsonNode} list
 * @param {AttachmentPaths} paths
 * @param {number} depth
 * @param {(item: JsonNode, index: number) => string} marker
 */
function listMarkdown (list, paths, depth, marker) {
  const indent = '  '.repeat(depth)
  return childrenOf(list)
    .map((item, index) => indent + marker(item, index) + itemMarkdown(item, paths, depth + 1).replace(/^\s+/, ''))
    .join('')
}

/** @param {JsonNode} table */
function tableMarkdown (table) {
  const rows = childrenOf(table).map(row => childrenOf(row).map(cell =>
    childrenOf(cell).map(block => inlineMarkdown(childrenOf(block))).join(' ')
      // A line end would end the row.
      .replace(/ *\n/g, ' ')
      .replace(/\|/g, '\\|')))
  if (rows.length === 0) return ''
  const columns = Math.max(...rows.map(cells => cells.length))
  const line = cells => '| ' + Array.from({ length: columns }, (_, i) => cells[i] ?? '').join(' | ') + ' |'
  return [line(rows[0]), '|' + ' --- |'.repeat(columns), ...rows.slice(1).map(line)].join('\n') + '\n'
}

/**
 * One node of the body as Markdown; `depth` is the list nesting, two blanks of indent a level.
 * @param {JsonNode} node
 * @param {AttachmentPaths} paths
 * @param {number} [depth]
 * @returns {string}
 */
export function nodeMarkdown (node, paths, depth = 0) {
  switch (node?.type) {
    case 'doc': {
      const text = childrenOf(node).map(child => nodeMarkdown(child, paths, 0)).join('\n')
      return text.replace(/\n{3,}/g, '\n\n').trim() + '\n'
    }
    case 'paragraph':
      return inlineMarkdown(childrenOf(node)) + '\n'
    case 'heading': {
      const level = Math.min(6, Math.max(1, Math.floor(Number(node.attrs?.level)) || 1))
      return '#'.repeat(level) + ' ' + inlineMarkdown(childrenOf(node)) + '\n'
    }
    case 'blockquote':
      return blocks(childrenOf(node), paths, 0).split('\n')
        .map(line => (line === '' ? '>' : '> ' + line)).join('\n') + '\n'
    case 'codeBlock':
      return '```\n' + childrenOf(node).map(child => asText(child?.text)).join('') + '\n```\n'
    case 'horizontalRule':
      return '---\n'
    case 'bulletList':
      return listMarkdown(node, paths, depth, () => '- ')
    case 'orderedList':
      return listMarkdown(node, paths, depth, (_, index) => `${index + 1}. `)
    case 'taskList':
      return listMarkdown(node, paths, depth, item => `- [${isChecked(item?.attrs?.checked) ? 'x' : ' '}] `)
    case 'listItem':
    case 'taskItem':
      return itemMarkdown(node, paths, depth)
    case 'table':
      return tableMarkdown(node)
    case 'attachment': {
      const name = asText(node.attrs?.name) || 'file'
      const path = paths.get(asText(node.attrs?.id))
      if (path === undefined) return `(${escapeMarkdown(name)})\n`
      const link = `[${escapeMarkdown(name)}](${encodePath(path)})\n`
      return asText(node.attrs?.mime).startsWith('image/') ? '!' + link : link
    }
    default:
      return blocks(childrenOf(node), paths, depth)
  }
}

/**
 * A checklist's items as Markdown task lines, one level of indent shown.
 * @param {import('yjs').Doc} doc
 * @returns {string}
 */
export function checklistMarkdown (doc) {
  return checklistItems(doc)
    .map(item => (item.indent !== 0 ? '  ' : '') + `- [${item.checked ? 'x' : ' '}] ` + item.text)
    .join('\n') + '\n'
}

/**
 * The checklist items of a document as plain records; entries that are not maps read as empty.
 * @param {import('yjs').Doc} doc
 * @returns {{ text: string, checked: boolean, indent: number }[]}
 */
export function checklistItems (doc) {
  return doc.getArray('items').toArray().map(entry => {
    const map = /** @type {any} */ (entry)
    const get = key => (typeof map?.get === 'function' ? map.get(key) : undefined)
    const indent = Number(get('indent') ?? 0)
    return { text: asText(get('text')), checked: Boolean(get('checked')), indent: Number.isFinite(indent) ? indent : 0 }
  })
}
