// Evernote export files (ENEX) to notes: each note element becomes a note with its formatting,
// checklists, tags, times, attachments, source address and a future reminder. Loaded on first use.
//
// The export is read as XML, each note's content (ENML) as inert HTML that only reaches the note
// through the editor's schema. Every file is parsed before the first note is made, so the total
// is known from the start; each note then stands on its own in the store.

import { attachmentHtml, escapeHtml, setBodyFromHtml } from '../editor/html.js'
import { md5 } from '../export/md5.js'
import { createNote, createNotebook, scheduleSave, setSharedField, transactNote } from '../store/index.js'
import { fromBase64 } from '../sync/base64.js'
import { importTitle, newImportResult, storeImportedFile, yieldToPage } from './common.js'

/** @typedef {import('./common.js').ImportResult} ImportResult */
/** @typedef {import('../store/files.js').FileInfo} FileInfo */

/**
 * The most text one import reads, all files together (250 MB). Every file is parsed before the
 * first note is written, and past this the page runs out of memory or freezes in the parser.
 */
export const MAX_ENEX_BYTES = 250 * 1024 * 1024

/** The text put where an encrypted passage was. */
export const ENCRYPTED_TEXT = '[Encrypted text from Evernote: not imported]'

const NOT_AN_EXPORT = ': not an Evernote export'
const TOO_LARGE = ': too large to import (all the files of one import together can be up to 250 MB)'

// YYYYMMDDTHHMMSSZ, read as UTC.
const ENEX_TIME = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/

/**
 * The time of an ENEX date text: exactly the form YYYYMMDDTHHMMSSZ around white space, with a
 * month, day, hour, minute and second that exist. Anything else gives nothing.
 * @param {unknown} text
 * @returns {number | undefined} ms since the epoch
 */
export function parseEnexDate (text) {
  const match = ENEX_TIME.exec(String(text ?? '').trim())
  if (!match) return undefined
  const [year, month, day, hours, minutes, seconds] = match.slice(1).map(Number)
  if (month < 1 || month > 12 || hours > 23 || minutes > 59 || seconds > 59) return undefined
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1]
  if (day < 1 || day > days) return undefined
  // Date.UTC would read the years 0 to 99 as 1900 to 1999.
  const date = new Date(0)
  date.setUTCFullYear(year, month - 1, day)
  date.setUTCHours(hours, minutes, seconds, 0)
  return date.getTime()
}

/**
 * Whether the text declares entities before its root element. The engine's XML parser expands
 * them without any limit, so a small file could freeze the page for as long as it likes.
 * Evernote never writes a document type with an internal subset.
 * @param {string} text
 */
export function declaresEntities (text) {
  let at = text.charCodeAt(0) === 0xfeff ? 1 : 0
  for (;;) {
    while (at < text.length && /\s/.test(text[at])) at++
    if (text.startsWith('<?', at)) {
      at = text.indexOf('?>', at)
      if (at < 0) return false
      at += 2
    } else if (text.startsWith('<!--', at)) {
      at = text.indexOf('-->', at + 4)
      if (at < 0) return false
      at += 3
    } else if (text.startsWith('<!', at)) {
      // A document type: read up to its end, past quoted texts and its internal subset, whose
      // declarations may hold quotes, comments and ">" of their own.
      const start = at
      let subset = false
      at += 2
      while (at < text.length) {
        const c = text[at]
        if (c === '"' || c === "'") {
          const end = text.indexOf(c, at + 1)
          if (end < 0) break
          at = end + 1
        } else if (subset && text.startsWith('<!--', at)) {
          const end = text.indexOf('-->', at + 4)
          if (end < 0) break
          at = end + 3
        } else if (c === '[') {
          subset = true
          at++
        } else if (c === ']') {
          subset = false
          at++
        } else if (c === '>' && !subset) {
          break
        } else {
          at++
        }
      }
      if (/<!ENTITY/i.test(text.slice(start, at + 1))) return true
      if (at >= text.length) return false
      at++
    } else {
      return false
    }
  }
}

/**
 * The note elements of an export, or none when the text is not one.
 * @param {string} text
 * @returns {Element[] | undefined}
 */
export function readEnex (text) {
  if (!text.includes('<en-export') || declaresEntities(text)) return undefined
  const xml = new DOMParser().parseFromString(text, 'application/xml')
  // Chromium puts the error first in the root, WebKit inside the partial content it kept.
  if (xml.getElementsByTagNameNS('*', 'parsererror').length > 0) return undefined
  const root = xml.documentElement?.localName === 'en-export'
    ? xml.documentElement
    : xml.getElementsByTagName('en-export')[0]
  if (!root) return undefined
  return [...root.children].filter(child => child.localName === 'note')
}

/** The direct children of `parent` named `name`. */
const childrenNamed = (parent, name) => [...parent.children].filter(child => child.localName === name)
/** The first direct child of `parent` named `name`. */
const childNamed = (parent, name) => parent ? childrenNamed(parent, name)[0] : undefined
/** The first element named `name` anywhere below `parent`. */
const below = (parent, name) => parent ? parent.getElementsByTagName(name)[0] : undefined
/** The text of an element, empty for none. */
const textOf = element => element?.textContent ?? ''

/**
 * The notebook name for a file: its name without ".enex" in any case, else "Evernote".
 * @param {string} fileName
 */
export const notebookName = fileName => String(fileName).replace(/\.enex$/i, '').trim() || 'Evernote'

/**
 * Imports the notes of one or more ENEX files.
 * @param {File[]} files
 * @param {'per-file' | string | null} target a new notebook per file, one notebook's id, or none
 * @param {import('./common.js').ImportProgress} [onProgress]
 * @returns {Promise<ImportResult>}
 */
export async function importEnex (files, target, onProgress = () => {}) {
  const result = newImportResult()
  /** @type {{ name: string, notes: Element[] }[]} */
  const kept = []
  let read = 0
  for (const file of files) {
    const name = String(file.name ?? '')
    if (read + file.size > MAX_ENEX_BYTES) {
      result.skipped.push(name + TOO_LARGE)
      continue
    }
    read += file.size
    const notes = readEnex(await file.text())
    if (notes === undefined) result.skipped.push(name + NOT_AN_EXPORT)
    else kept.push({ name, notes })
  }
  const total = kept.reduce((sum, file) => sum + file.notes.length, 0)
  let done = 0
  for (const file of kept) {
    const notebook = target === 'per-file' ? createNotebook(notebookName(file.name)).id : target
    for (const element of file.notes) {
      done++
      const title = importTitle(textOf(childNamed(element, 'title')))
      onProgress(done, total, title || file.name)
      try {
        await importEnexNote(element, title, notebook, result)
        result.imported++
      } catch (error) {
        result.skipped.push(`${title || 'A note'}: ${error?.message ?? error}`)
      }
      if (done % 10 === 0) await yieldToPage()
    }
  }
  return result
}

/**
 * Makes one note from a note element. Adds to `files` and `skipped`; throws on failure, leaving
 * the note and the attachments stored so far in the store.
 * @param {Element} element
 * @param {string} title
 * @param {string | null} notebook
 * @param {ImportResult} result
 */
export async function importEnexNote (element, title, notebook, result) {
  const now = Date.now()
  const created = parseEnexDate(textOf(childNamed(element, 'created'))) ?? now
  const updated = parseEnexDate(textOf(childNamed(element, 'updated'))) ?? created
  const tags = childrenNamed(element, 'tag').map(tag => tag.textContent.trim()).filter(tag => tag !== '')
  const attributes = childNamed(element, 'note-attributes')
  const source = textOf(below(attributes, 'source-url')).trim()
  const reminder = parseEnexDate(textOf(below(attributes, 'reminder-time')))
  // A reminder marked done in Evernote is over, whatever its time says.
  const reminderDone = textOf(below(attributes, 'reminder-done-time')).trim() !== ''

  const note = createNote({ kind: 'note', notebook, tags, created })

  /** @type {Map<string, FileInfo>} attachments by the MD5 of their bytes */
  const attachments = new Map()
  for (const resource of childrenNamed(element, 'resource')) {
    const data = textOf(childNamed(resource, 'data')).replace(/\s+/g, '')
    if (data === '') continue
    let bytes
    try {
      bytes = fromBase64(data)
    } catch {
      result.skipped.push(`${title}: a damaged file`)
      continue
    }
    const hash = md5(bytes)
    // The same bytes twice are one file: both references show it, and none is stored unseen.
    if (attachments.has(hash)) continue
    const mime = textOf(childNamed(resource, 'mime')).trim() || 'application/octet-stream'
    const slash = mime.indexOf('/')
    const name = textOf(below(childNamed(resource, 'resource-attributes'), 'file-name')).trim() ||
      'file.' + (slash >= 0 ? mime.slice(slash + 1) : 'bin')
    const info = await storeImportedFile(note.id, bytes, mime, name, title, result)
    if (info) attachments.set(hash, info)
  }

  const html = enmlToHtml(textOf(childNamed(element, 'content')), attachments, title, result)
  const referenced = new Set([...html.matchAll(/\sid="([0-9a-f-]{36})"/g)].map(match => match[1]))
  const unreferenced = [...attachments.values()].filter(info => !referenced.has(info.id)).map(attachmentHtml).join('')
  const sourceHtml = source === ''
    ? ''
    : `<p>Source: <a href="${escapeHtml(source)}">${escapeHtml(source)}</a></p>`

  transactNote(note, doc => {
    doc.getText('title').insert(0, title)
    setBodyFromHtml(doc, html + unreferenced + sourceHtml)
  })
  if (reminder !== undefined && !reminderDone && reminder > Date.now()) {
    setSharedField(note, 'reminder', { at: new Date(reminder).toISOString(), repeat: 'none' })
  }
  note.edited = updated
  scheduleSave(note)
}

/** Elements that make a block of their own: never inside a paragraph, never a line's end. */
const BLOCKS = new Set([
  'address', 'article', 'aside', 'blockquote', 'details', 'div', 'dl', 'fieldset', 'figure',
  'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'li', 'main', 'nav', 'ol',
  'p', 'pre', 'section', 'table', 'ul'
])
const BLOCK_SELECTOR = [...BLOCKS].join(',')

const isBlock = node => node.nodeType === 1 && BLOCKS.has(node.localName)
const holdsBlock = element => element.querySelector(BLOCK_SELECTOR) !== null
const TODO_STYLE = /--en-todo\s*:\s*true/
const CHECKED_STYLE = /--en-checked\s*:\s*true/

/** Whether the node is white space only, or a comment. */
const isBlank = node => node.nodeType === 8 || (node.nodeType === 3 && node.nodeValue.trim() === '')

/** The element before `node` with only white space between, or none. */
function previousElement (node) {
  let at = node.previousSibling
  while (at && isBlank(at)) at = at.previousSibling
  return at?.nodeType === 1 ? /** @type {Element} */ (at) : undefined
}

/**
 * Moves the nodes into `item`: inside a paragraph when they are inline, as they are when they
 * hold blocks (a paragraph around a block falls apart when the HTML is read again).
 * @param {Element} item
 * @param {Node[]} nodes
 */
function fillItem (item, nodes) {
  if (nodes.some(node => isBlock(node) || (node.nodeType === 1 && holdsBlock(node)))) {
    item.append(...nodes)
    return
  }
  const paragraph = item.ownerDocument.createElement('p')
  paragraph.append(...nodes)
  item.append(paragraph)
}

/**
 * The line of a to-do mark that sits right in the note: the mark and what follows it up to the
 * next mark, line break or block, wrapped in a div of its own. The break goes with the line.
 * @param {Element} todo
 */
function wrapLine (todo) {
  const line = todo.ownerDocument.createElement('div')
  todo.before(line)
  /** @type {Node} */
  let node = todo
  while (node) {
    const next = node.nextSibling
    line.append(node)
    const name = next?.nodeType === 1 ? /** @type {Element} */ (next).localName : ''
    if (!next || isBlock(next) || name === 'en-todo') break
    if (name === 'br') {
      next.remove()
      break
    }
    node = next
  }
  return line
}

/**
 * The ENML of a note as HTML for the editor's input. Media become attachment elements by the
 * MD5 of their bytes, encrypted passages a placeholder (with a reason each), to-do marks and
 * styled checklists task lists, leaf divs paragraphs.
 * @param {string} enml
 * @param {Map<string, FileInfo>} attachments
 * @param {string} title for the reasons
 * @param {ImportResult} result
 * @returns {string}
 */
export function enmlToHtml (enml, attachments, title, result) {
  const text = String(enml)
    .replace(/<!DOCTYPE[^>]*>/i, '')
    .replace(/<\?xml[\s\S]*?\?>/i, '')
    // The HTML parser would take what follows a self-closing mark as its content.
    .replace(/<(en-todo|en-media|en-crypt)((?:\s(?:[^>"']|"[^"]*"|'[^']*')*?)?)\s*\/>/gi, '<$1$2></$1>')
  const page = new DOMParser().parseFromString(text, 'text/html')
  const root = page.querySelector('en-note') ?? page.body

  for (const media of [...root.querySelectorAll('en-media')]) {
    const info = attachments.get((media.getAttribute('hash') ?? '').trim().toLowerCase())
    if (!info) {
      media.remove()
      continue
    }
    const div = page.createElement('div')
    div.setAttribute('data-attachment', '')
    div.setAttribute('id', info.id)
    div.setAttribute('name', info.name)
    div.setAttribute('mime', info.mime)
    div.setAttribute('size', String(info.size))
    media.replaceWith(div)
  }

  for (const crypt of [...root.querySelectorAll('en-crypt')]) {
    crypt.replaceWith(page.createTextNode(ENCRYPTED_TEXT))
    result.skipped.push(`${title}: encrypted text left out`)
  }

  // Taken as a list first: a container's other marks are removed as its item is made.
  for (const todo of [...root.querySelectorAll('en-todo')]) {
    if (!root.contains(todo)) continue
    let container = todo.parentElement
    while (container && container !== root && !['div', 'p', 'li'].includes(container.localName)) {
      container = container.parentElement
    }
    if (!container || container === root) {
      container = todo.parentElement === root || !todo.parentElement ? wrapLine(todo) : todo.parentElement
    }
    const item = page.createElement('li')
    item.setAttribute('data-type', 'taskItem')
    item.setAttribute('data-checked', todo.getAttribute('checked') === 'true' ? 'true' : 'false')
    for (const mark of [...container.querySelectorAll('en-todo')]) mark.remove()
    fillItem(item, [...container.childNodes])
    const list = previousElement(container)
    if (list?.getAttribute('data-type') === 'taskList') {
      list.append(item)
      container.remove()
    } else {
      const ul = page.createElement('ul')
      ul.setAttribute('data-type', 'taskList')
      ul.append(item)
      container.replaceWith(ul)
    }
  }

  for (const ul of [...root.querySelectorAll('ul')]) {
    if (!TODO_STYLE.test(ul.getAttribute('style') ?? '')) continue
    ul.setAttribute('data-type', 'taskList')
    for (const child of [...ul.children]) {
      child.setAttribute('data-type', 'taskItem')
      child.setAttribute('data-checked', CHECKED_STYLE.test(child.getAttribute('style') ?? '') ? 'true' : 'false')
      if (child.querySelector('p') === null && !holdsBlock(child)) {
        const paragraph = page.createElement('p')
        paragraph.append(...child.childNodes)
        child.append(paragraph)
      }
    }
  }

  for (const div of [...root.querySelectorAll('div')]) {
    if (div.hasAttribute('data-attachment') || holdsBlock(div)) continue
    const paragraph = page.createElement('p')
    paragraph.append(...div.childNodes)
    div.replaceWith(paragraph)
  }

  // A line break at the end of a block shows no line of its own (Evernote writes an empty line
  // as <div><br/></div>); kept, it would become a break inside the paragraph.
  for (const paragraph of [...root.querySelectorAll('p')]) {
    let last = paragraph.lastChild
    while (last && isBlank(last)) last = last.previousSibling
    if (last?.nodeType === 1 && /** @type {Element} */ (last).localName === 'br') last.remove()
  }

  return root.innerHTML
}
