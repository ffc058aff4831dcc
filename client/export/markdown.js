// A note's body as Markdown, from the ProseMirror JSON of its body fragment. The JSON may come
// from anyone the note is shared with, so every field is read as possibly missing or ill-typed.

import { LINK_SCHEMES } from '../editor/extensions.js'
import { encodePath } from './names.js'

/**
 * @typedef {{ type?: string, text?: string, attrs?: Record<string, any>, marks?: { type: string, attrs?: Record<string, any> }[], content?: JsonNode[] }} JsonNode
 * @typedef {Map<string, string>} AttachmentPaths attachment id → path relative to the note's folder
 */

// Characters that may start inline markup or raw HTML, written so that every reader shows them
// as they are: with a backslash where every reader knows the escape (Python-Markdown knows only
// a few), else as a character reference. "&" may begin a reference (at a text's end, with what
// follows), "$" TeX in pandoc's own Markdown, "~" and "^" its subscript and superscript, "|" a
// table cell, ":" the name of an emoji in pandoc's GFM. The GFM readers make a link of an address
// in the text as it stands, escapes and references shown: the ":" of "://" and the "." of "www."
// keep it text, as it is in the note and in every other reader.
const BACKSLASHED = new Set(['\\', '`', '*', '_', '{', '}', '[', ']', '>'])
const REFERENCED = { '<': '&lt;', '&': '&amp;', '$': '&#36;', '~': '&#126;', '^': '&#94;', '|': '&#124;', ':': '&#58;', '.': '&#46;' }
const MARKDOWN_SPECIALS = /[\\`*_{}[\]><$~^|]|&(?=[#A-Za-z0-9]|$)|:(?=\/\/|[0-9]*[a-z_+-][a-z0-9_+-]*:|100:|1234:)|(?<=(?<![A-Za-z0-9])[Ww]{3})\./g
// What a browser strips from an address before it reads its scheme.
// eslint-disable-next-line no-control-regex
const ADDRESS_BLANKS = /[\u0000-\u0020\u00a0\u1680\u180e\u2000-\u2029\u205f\u3000]/g
const SCHEME = /^([a-z][a-z0-9+.-]*):/i
const ALLOWED_SCHEMES = new Set(LINK_SCHEMES)
// What would begin a block at the start of a line, its character to escape last: a heading,
// list item, setext underline, thematic break, definition or line block, or one of pandoc's list
// markers ("a)", "iv.", "(1)", "(@)"). The other markup characters are escaped everywhere already.
const BLOCK_START = /^(?:[#+=:-]|(?:\d{1,9}|[A-Za-z]|[ivxlcdmIVXLCDM]+)[.)](?=\s|$)|\((?=[^)\s]*\)))/
// Escapes of a line's first character that every reader knows.
const LINE_START_REFERENCES = { '=': '&#61;', ':': '&#58;' }
const LINE_BREAK = /\r\n|\r|\n/
const BLANK = /\s/
// The least indent of a nested block under its item.
const SUB_INDENT = 4
const WRAPPERS = { bold: '**', italic: '*', strike: '~~', highlight: '==' }

/** @param {string} character */
const escapeCharacter = character => (BACKSLASHED.has(character) ? '\\' + character : REFERENCED[character])

/** @param {string} text */
const escapeMarkdown = text => text.replace(MARKDOWN_SPECIALS, escapeCharacter)

/** @param {string} character one of BLOCK_START's last characters */
const escapeLineStart = character => LINE_START_REFERENCES[character] ?? '\\' + character

/**
 * A line made to read as text where a block could begin: leading blanks as character references
 * (four would make code) and a first character that opens a block escaped.
 * @param {string} line
 */
const lineSafe = line => line
  .replace(/^[ \t]+/, blanks => [...blanks].map(c => `&#${c.charCodeAt(0)};`).join(''))
  .replace(BLOCK_START, match => match.slice(0, -1) + escapeLineStart(match.slice(-1)))

/** @param {string} text */
const linesSafe = text => text.split('\n').map(lineSafe).join('\n')

/**
 * How many characters at the start of the text, and at its end, are white space. Counted from
 * each end: a pattern that looks for the end of a blank run from every place in it takes time
 * in the square of the run.
 * @param {string} text
 * @returns {[number, number]}
 */
function edgeBlanks (text) {
  let start = 0
  while (start < text.length && BLANK.test(text[start])) start++
  let end = text.length
  while (end > start && BLANK.test(text[end - 1])) end--
  return [start, text.length - end]
}

/**
 * The text without the blanks that end it.
 * @param {string} text
 */
function withoutTrailingBlanks (text) {
  let end = text.length
  while (end > 0 && text[end - 1] === ' ') end--
  return text.slice(0, end)
}

/**
 * The lines of a text joined by blanks, each line's own closing blanks (a hard break's) dropped.
 * @param {string} text
 */
const joinLines = text => text.split('\n').map((line, index, lines) => index < lines.length - 1 ? withoutTrailingBlanks(line) : line).join(' ')

/** @param {unknown} value */
const asText = value => (value == null ? '' : String(value))

/** @param {JsonNode} node */
const childrenOf = node => (Array.isArray(node?.content) ? node.content : [])

/** @param {unknown} value */
export const isChecked = value => value === true || value === 'true'

// A character reference as HTML and every Markdown reader decode it: numeric, or a name, with
// or without its closing semicolon.
const REFERENCE = /&(?:#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[A-Za-z][A-Za-z0-9]*;?)/g
/** @type {Map<string, string>} */
const decodedReferences = new Map()
/** @type {HTMLTextAreaElement | undefined} */
let referenceReader

/**
 * What a reader makes of one character reference. A name is read by the HTML parser itself, in
 * a document of our own where nothing loads (the reference holds no markup, so none is made);
 * with no document at all it reads as ":", so that a name hiding a scheme still shows one.
 * @param {string} reference
 */
function decodeReference (reference) {
  if (reference[1] === '#') {
    const code = reference[2] === 'x' || reference[2] === 'X' ? parseInt(reference.slice(3), 16) : parseInt(reference.slice(2), 10)
    return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : '\ufffd'
  }
  let decoded = decodedReferences.get(reference)
  if (decoded === undefined) {
    if (typeof document === 'undefined') return ':'
    referenceReader ??= document.implementation.createHTMLDocument('').createElement('textarea')
    referenceReader.innerHTML = reference
    decoded = referenceReader.value
    if (decodedReferences.size < 4096) decodedReferences.set(reference, decoded)
  }
  return decoded
}

/**
 * An address as a reader shows it to the browser: character references decoded (again, for a
 * reader that decodes twice), then the blanks and controls a browser drops.
 * @param {string} href
 */
export function readerAddress (href) {
  let text = href
  for (let round = 0; round < 4; round++) {
    const next = text.replace(REFERENCE, decodeReference)
    if (next === text) break
    text = next
  }
  return text.replace(ADDRESS_BLANKS, '')
}

/**
 * Whether a link address may be written as a link: no scheme, or one the editor allows, as any
 * reader will see it.
 * @param {string} href
 */
export function allowedHref (href) {
  const scheme = SCHEME.exec(readerAddress(href))
  return scheme === null || ALLOWED_SCHEMES.has(scheme[1].toLowerCase())
}

/**
 * A code span around a raw text: a fence longer than any run of backticks inside it, and a
 * blank inside each end where the renderer would otherwise take one of the text's own.
 * @param {string} raw
 */
function codeSpan (raw) {
  const fence = '`'.repeat(longestRun(raw, '`') + 1)
  // A reader takes a blank off each end when both ends have one and the text is not all blanks.
  const spaced = raw.startsWith(' ') && raw.endsWith(' ') && /[^ ]/.test(raw)
  const pad = raw.startsWith('`') || raw.endsWith('`') || spaced ? ' ' : ''
  return fence + pad + raw.replace(/\r\n|\r|\n/g, ' ') + pad + fence
}

/**
 * The longest run of one character in a text.
 * @param {string} text
 * @param {string} character
 */
function longestRun (text, character) {
  let longest = 0
  let run = 0
  for (let at = text.indexOf(character); at >= 0; at = text.indexOf(character, at + 1)) {
    run = at > 0 && text[at - 1] === character ? run + 1 : 1
    if (run > longest) longest = run
  }
  return longest
}

/**
 * The inline nodes with every line end inside a text made a hard break.
 * @param {JsonNode[]} nodes
 * @returns {JsonNode[]}
 */
function withBreaks (nodes) {
  return nodes.flatMap(node => {
    if (typeof node?.text !== 'string' || !LINE_BREAK.test(node.text) || node.marks?.some?.(m => m?.type === 'code')) return [node]
    return node.text.split(LINE_BREAK).flatMap((part, index) => [
      ...(index > 0 ? [{ type: 'hardBreak' }] : []), { ...node, text: part }])
  })
}

/**
 * The markers a text node is wrapped in, outermost first: marks listed after a code mark only
 * (the code span replaces what the earlier ones made), a link only when its address may be one.
 * @param {JsonNode} node
 * @returns {{ key: string, open: string, close: string }[]}
 */
function wrappersOf (node) {
  let marks = Array.isArray(node.marks) ? node.marks : []
  const code = marks.findLastIndex(mark => mark?.type === 'code')
  if (code >= 0) marks = marks.slice(code + 1)
  const out = []
  for (const mark of marks) {
    const type = mark?.type
    if (Object.hasOwn(WRAPPERS, type)) {
      out.push({ key: type, open: WRAPPERS[type], close: WRAPPERS[type] })
    } else if (type === 'link') {
      const href = asText(mark.attrs?.href)
      // A disallowed address keeps its text and loses the link.
      if (allowedHref(href)) out.push({ key: 'link ' + href, open: '[', close: '](' + uriText(href, true) + ')' })
    }
  }
  return out
}

/**
 * Code in a table cell. A "|" ends the cell even inside a code span, and the escape that keeps it
 * there reaches the code's text in some readers: such code goes in as an HTML element holding
 * the escaped text (a reader that leaves out raw HTML still shows the text).
 * @param {string} raw
 */
const cellCode = raw => (raw.includes('|') ? '<code>' + escapeMarkdown(raw.replace(/\r\n|\r|\n/g, ' ')) + '</code>' : codeSpan(raw))

/**
 * Inline nodes as Markdown: text escaped and wrapped by its marks, a mark shared by neighbouring
 * nodes opened once, blanks at a mark's edges outside its markers; hard breaks as two blanks and
 * a line feed. Every line may still begin a block: block callers pass it through `linesSafe`.
 * @param {JsonNode[]} nodes
 * @param {boolean} [inCell] whether the text goes into a table cell
 * @returns {string}
 */
export function inlineMarkdown (nodes, inCell = false) {
  let out = ''
  /** @type {{ key: string, open: string, close: string }[]} */
  const open = []
  // Blanks that end the last text; they follow whatever markers close next.
  let trailing = ''
  const closeTo = depth => { while (open.length > depth) out += /** @type {any} */ (open.pop()).close }
  for (const node of withBreaks(Array.isArray(nodes) ? nodes : [])) {
    if (node?.type === 'hardBreak') {
      closeTo(0)
      out += '  \n'
      trailing = ''
      continue
    }
    if (typeof node?.text !== 'string' || node.text === '') continue
    const wrappers = wrappersOf(node)
    const isCode = Array.isArray(node.marks) && node.marks.some(mark => mark?.type === 'code')
    // Emphasis must touch its text: blanks at the edges go outside the markers.
    const [leadLength, trailLength] = isCode ? [0, 0] : edgeBlanks(node.text)
    const lead = node.text.slice(0, leadLength)
    const middle = node.text.slice(leadLength, node.text.length - trailLength)
    const trail = node.text.slice(node.text.length - trailLength)
    let kept = 0
    while (kept < open.length && kept < wrappers.length && open[kept].key === wrappers[kept].key) kept++
    // Blanks alone open nothing; they stay inside the marks they share with what came before.
    closeTo(middle === '' ? Math.min(kept, open.length) : kept)
    out += trailing + lead
    trailing = trail
    if (middle === '') continue
    for (const wrapper of wrappers.slice(kept)) {
      out += wrapper.open
      open.push(wrapper)
    }
    out += isCode ? (inCell ? cellCode : codeSpan)(middle) : escapeMarkdown(middle)
  }
  closeTo(0)
  return out + trailing
}

/**
 * An address as a link target: what a URI may not hold (blanks, controls, quotes, angle
 * brackets, backslashes, characters outside ASCII) percent-encoded as UTF-8, "%" escapes kept;
 * for Markdown also the brackets that would end the link, and "&" as "&amp;", which every
 * reader reads back as "&" (a bare one would begin a reference to some). Elsewhere the caller
 * escapes the "&" for its own markup.
 * @param {string} href
 * @param {boolean} [markdown]
 * @returns {string}
 */
export function uriText (href, markdown = false) {
  const wellFormed = href.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd')
  const pattern = markdown ? /[^A-Za-z0-9\-._~:/?#[\]@!$&'*+,;=%]+/g : /[^A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=%]+/g
  const encode = run => encodeURIComponent(run).replace(/\(/g, '%28').replace(/\)/g, '%29')
  const encoded = wellFormed.replace(pattern, encode).replace(/%(?![0-9A-Fa-f]{2})/g, '%25')
  return markdown ? encoded.replace(/&/g, '&amp;') : encoded
}

/**
 * The block nodes' Markdown, concatenated.
 * @param {JsonNode[]} nodes
 * @param {AttachmentPaths} paths
 */
const blocks = (nodes, paths) => nodes.map(child => nodeMarkdown(child, paths)).join('')

/** @param {JsonNode} node */
const isList = node => ['bulletList', 'orderedList', 'taskList'].includes(/** @type {string} */ (node?.type))

/**
 * A list item's blocks: an empty line between two blocks, none before a nested list, so that the
 * item stays one item and a tight list stays tight.
 * @param {JsonNode} item
 * @param {AttachmentPaths} paths
 */
function itemMarkdown (item, paths) {
  return childrenOf(item).map((child, index) => (index > 0 && !isList(child) ? '\n' : '') + nodeMarkdown(child, paths)).join('')
}

/**
 * A list item's text behind its marker, every later line indented by the marker's width, and by
 * at least four blanks: CommonMark nests a block under its item by the marker's width, and
 * Python-Markdown only by four.
 * @param {string} marker the list marker with its blank ("- ", "12. ")
 * @param {string} text the item's blocks
 * @param {string} [prefix] what follows the marker on the first line only (a task's box)
 */
function listItem (marker, text, prefix = '') {
  const indent = ' '.repeat(Math.max(SUB_INDENT, marker.length))
  const lines = text.replace(/\n$/, '').split('\n')
  return marker + prefix + lines.map((line, index) => (index === 0 || line === '' ? line : indent + line)).join('\n') + '\n'
}

/**
 * @param {JsonNode} list
 * @param {AttachmentPaths} paths
 * @param {(item: JsonNode, index: number) => string} marker
 * @param {(item: JsonNode) => string} [prefix]
 */
function listMarkdown (list, paths, marker, prefix = () => '') {
  return childrenOf(list).map((item, index) => listItem(marker(item, index), itemMarkdown(item, paths), prefix(item))).join('')
}

/**
 * A task line's box.
 * @param {unknown} checked
 */
const taskBox = checked => `[${isChecked(checked) ? 'x' : ' '}] `

/**
 * A table cell's blocks as the lines of its text: a paragraph's or heading's text, each list
 * item behind its bullet, number or box, a code block's text, an attachment's link.
 * @param {JsonNode[]} nodes
 * @param {AttachmentPaths} paths
 * @param {number} depth how deep in lists the blocks stand
 * @returns {{ text: string, item: boolean }[]}
 */
function cellLines (nodes, paths, depth) {
  return nodes.flatMap(node => {
    switch (node?.type) {
      case 'paragraph':
      case 'heading':
        return [{ text: joinLines(inlineMarkdown(childrenOf(node), true)), item: false }]
      case 'codeBlock':
        return [{ text: joinLines(inlineMarkdown([{ type: 'text', text: childrenOf(node).map(child => asText(child?.text)).join('') }], true)), item: false }]
      case 'attachment':
        return [{ text: nodeMarkdown(node, paths).replace(/\n$/, ''), item: false }]
      case 'horizontalRule':
        return []
      case 'bulletList':
      case 'orderedList':
      case 'taskList': {
        // Blanks would fold into one: the depth is shown by no-break spaces.
        const indent = '&#160;'.repeat(SUB_INDENT * depth)
        return childrenOf(node).flatMap((item, index) => {
          const marker = node.type === 'bulletList' ? '• ' : node.type === 'orderedList' ? `${index + 1}. ` : isChecked(item?.attrs?.checked) ? '☑ ' : '☐ '
          const [first, ...rest] = cellLines(childrenOf(item), paths, depth + 1)
          const line = { text: indent + marker + (first?.item ? '' : first?.text ?? ''), item: true }
          return first?.item ? [line, first, ...rest] : [line, ...rest]
        })
      }
      default:
        return cellLines(childrenOf(node), paths, depth)
    }
  })
}

/**
 * A table cell as Markdown on one line. A cell holds no blocks, so its paragraphs run on with a
 * blank between and each list item goes on a line of its own after a break, which every reader
 * shows (a reader that leaves out raw HTML still shows the words).
 * @param {JsonNode} cell
 * @param {AttachmentPaths} paths
 */
function cellMarkdown (cell, paths) {
  const lines = cellLines(childrenOf(cell), paths, 0)
  // No "|" is left raw: text and code write it as a reference, addresses percent-encode it.
  return lines.map((line, index) => (index === 0 ? '' : line.item || lines[index - 1].item ? ' <br>' : ' ') + line.text).join('')
}

/**
 * @param {JsonNode} table
 * @param {AttachmentPaths} paths
 */
function tableMarkdown (table, paths) {
  const rows = childrenOf(table).map(row => childrenOf(row).map(cell => cellMarkdown(cell, paths)))
  if (rows.length === 0) return ''
  const columns = rows.reduce((most, cells) => Math.max(most, cells.length), 0)
  const line = cells => '| ' + Array.from({ length: columns }, (_, i) => cells[i] ?? '').join(' | ') + ' |'
  return [line(rows[0]), '|' + ' --- |'.repeat(columns), ...rows.slice(1).map(line)].join('\n') + '\n'
}

/**
 * A heading's or title's inline text on one line: a line end would end it, and a closing run of
 * "#" would be read as the heading's end. The run is found walking back from the end.
 * @param {string} text the inline Markdown
 */
function oneLine (text) {
  const line = joinLines(text)
  let end = line.length
  while (end > 0 && BLANK.test(line[end - 1])) end--
  let start = end
  while (start > 0 && line[start - 1] === '#') start--
  return line.slice(0, start) + '\\#'.repeat(end - start) + line.slice(end)
}

/**
 * A title as the text of a level-one heading.
 * @param {string} title
 */
export const titleMarkdown = title => oneLine(inlineMarkdown([{ type: 'text', text: title }]))

/**
 * One node of the body as Markdown. Lists indent their items' later lines by the width of
 * their marker; the depth of a node does not change what it writes.
 * @param {JsonNode} node
 * @param {AttachmentPaths} paths
 * @returns {string}
 */
export function nodeMarkdown (node, paths) {
  switch (node?.type) {
    case 'doc': {
      const text = childrenOf(node).map(child => nodeMarkdown(child, paths)).join('\n')
      return text.replace(/\n{3,}/g, '\n\n').trim() + '\n'
    }
    case 'paragraph':
      return linesSafe(inlineMarkdown(childrenOf(node))) + '\n'
    case 'heading': {
      const level = Math.min(6, Math.max(1, Math.floor(Number(node.attrs?.level)) || 1))
      return '#'.repeat(level) + ' ' + oneLine(inlineMarkdown(childrenOf(node))) + '\n'
    }
    case 'blockquote':
      return blocks(childrenOf(node), paths).split('\n')
        .map(line => (line === '' ? '>' : '> ' + line)).join('\n') + '\n'
    case 'codeBlock': {
      const code = childrenOf(node).map(child => asText(child?.text)).join('')
      // A fence longer than any run of backticks inside, which could otherwise close it.
      const fence = '`'.repeat(Math.max(3, longestRun(code, '`') + 1))
      return fence + '\n' + code + '\n' + fence + '\n'
    }
    case 'horizontalRule':
      return '---\n'
    case 'bulletList':
      return listMarkdown(node, paths, () => '- ')
    case 'orderedList':
      return listMarkdown(node, paths, (_, index) => `${index + 1}. `)
    case 'taskList':
      return listMarkdown(node, paths, () => '- ', item => taskBox(item?.attrs?.checked))
    case 'listItem':
    case 'taskItem':
      return itemMarkdown(node, paths)
    case 'table':
      return tableMarkdown(node, paths)
    case 'attachment': {
      const name = asText(node.attrs?.name) || 'file'
      const path = paths.get(asText(node.attrs?.id))
      if (path === undefined) return `(${escapeMarkdown(name)})\n`
      const link = `[${escapeMarkdown(name)}](${encodePath(path)})\n`
      return asText(node.attrs?.mime).startsWith('image/') ? '!' + link : link
    }
    default:
      return blocks(childrenOf(node), paths)
  }
}

/**
 * A checklist's items as Markdown task lines, an indented item nested under the one before it;
 * each text is written as body text is.
 * @param {import('yjs').Doc} doc
 * @returns {string}
 */
export function checklistMarkdown (doc) {
  const items = checklistItems(doc)
  if (items.length === 0) return '\n'
  // An indented first item has no item to nest under: four blanks there would make code.
  return items.map((item, index) => listItem((item.indent !== 0 && index > 0 ? ' '.repeat(SUB_INDENT) : '') + '- ',
    linesSafe(inlineMarkdown([{ type: 'text', text: item.text }])), taskBox(item.checked))).join('')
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
