// Evernote export files (ENEX) to notes: each note element becomes a note with its formatting,
// checklists, tags, times, attachments, source address and a future reminder. Loaded on first use.
//
// The export is read as XML, each note's content (ENML) as inert HTML that only reaches the note
// through the editor's schema. Every file is parsed before the first note is made, so the total
// is known from the start; each note then stands on its own in the store.

import { attachmentHtml, escapeHtml, setBodyFromHtml } from '../editor/html.js'
import { md5 } from '../export/md5.js'
import * as Y from 'yjs'
import { createNote, createNotebook, newId, notesById, scheduleSave, setSharedField, transactNote } from '../store/index.js'
import { fromBase64 } from '../sync/base64.js'
import { MAX_BODY_DEPTH, fitFileName } from '../editor/limits.js'
import { allowedHref } from '../export/markdown.js'
import {
  checkBlockCount, checkBodyBounds, checkNoteSize, fitTags, fitsAttachment, importTitle, newImportResult, storeImportedFile,
  yieldToPage
} from './common.js'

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
const NOT_WELL_FORMED = ': not well-formed XML: '
const INTERNAL_SUBSET = ': refused: its document type declares things of its own (an internal subset), which no Evernote export does'
const TOO_LARGE = ': too large to import (all the files of one import together can be up to 250 MB)'

/**
 * The most attributes one start tag may carry. The elements Evernote writes carry a few each
 * (its document types allow at most about twenty), and the engines' parsers check each new
 * attribute against every one before it, so a tag of a few hundred thousand froze the page.
 */
export const MAX_TAG_ATTRIBUTES = 100

const TOO_MANY_ATTRIBUTES = `refused: one of its tags carries more than ${MAX_TAG_ATTRIBUTES} attributes, which no Evernote export does`

/** The most tasks of Evernote's own one note brings over, in the order they are shown. */
export const MAX_NOTE_TASKS = 1000

/** Elements the HTML parser never gives an end tag: written self-closing, they stay as they are. */
const VOID_ELEMENTS = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'keygen', 'link', 'meta',
  'param', 'source', 'track', 'wbr'])

/** Whether the character code is white space between a tag's parts. */
const isTagSpace = code => code === 32 || code === 9 || code === 10 || code === 12 || code === 13

/**
 * The start tag last read by `readStartTag`: where its name ends, how many attributes it
 * carries, where its self-closing "/" is (-1 for none) and where it ends. Kept here rather than
 * made anew for each tag: a file holds millions of them.
 */
const tag = { nameEnd: 0, attributes: 0, slash: -1, end: 0 }

/**
 * Reads the start tag whose name begins at `at` (just after its "<") into `tag`, as the HTML
 * tokenizer does: a quoted value runs to its closing quote, whatever it holds.
 * @param {string} text
 * @param {number} at
 */
function readStartTag (text, at) {
  const length = text.length
  let code = 0
  while (at < length && !isTagSpace(code = text.charCodeAt(at)) && code !== 47 && code !== 62) at++
  tag.nameEnd = at
  tag.attributes = 0
  tag.slash = -1
  while (at < length) {
    code = text.charCodeAt(at)
    if (isTagSpace(code)) {
      at++
    } else if (code === 62) { // >
      tag.end = at + 1
      return
    } else if (code === 47) { // /
      if (text.charCodeAt(at + 1) === 62) {
        tag.slash = at
        tag.end = at + 2
        return
      }
      at++
    } else {
      tag.attributes++
      at++
      while (at < length && !isTagSpace(code = text.charCodeAt(at)) && code !== 47 && code !== 62 && code !== 61) at++
      while (at < length && isTagSpace(text.charCodeAt(at))) at++
      if (text.charCodeAt(at) !== 61) continue // =
      at++
      while (at < length && isTagSpace(text.charCodeAt(at))) at++
      code = text.charCodeAt(at)
      if (code === 34 || code === 39) { // " '
        const close = text.indexOf(code === 34 ? '"' : "'", at + 1)
        at = close < 0 ? length : close + 1
      } else {
        while (at < length && !isTagSpace(code = text.charCodeAt(at)) && code !== 62) at++
      }
    }
  }
  tag.end = length
}

/** Whether the character code may begin a tag's name. */
const opensName = code => (code >= 97 && code <= 122) || (code >= 65 && code <= 90) || code === 95 || code === 58

/**
 * Calls `visit` with the start of each start tag of the markup, in order, the tag read into
 * `tag`, passing over comments; stops early when `visit` answers true. One pass: every
 * character is read once.
 * @param {string} text
 * @param {(start: number) => boolean | void} visit
 */
function eachStartTag (text, visit) {
  for (let at = text.indexOf('<'); at >= 0; at = text.indexOf('<', at)) {
    const next = text.charCodeAt(at + 1)
    if (next === 33 && text.startsWith('<!--', at)) { // !
      const end = text.indexOf('-->', at + 4)
      if (end < 0) return
      at = end + 3
    } else if (!opensName(next)) {
      at++
    } else {
      readStartTag(text, at + 1)
      if (visit(at)) return
      at = tag.end
    }
  }
}

/**
 * Whether a start tag of the text carries more attributes than `MAX_TAG_ATTRIBUTES`.
 * @param {string} text
 */
export function hasCrowdedTag (text) {
  let crowded = false
  eachStartTag(text, () => {
    crowded = tag.attributes > MAX_TAG_ATTRIBUTES
    return crowded
  })
  return crowded
}

/**
 * ENML with every self-closing element written as a start tag and its end tag. ENML is XML, where
 * <a href="…"/> and <div/> are empty; the HTML parser reads them as left open and gives them
 * everything that follows. Void elements (br, hr) stay as they are: their end tag would make a
 * second one. Throws the refusal for a tag of more attributes than any export writes.
 * @param {string} text
 */
export function closeEmptyElements (text) {
  const parts = []
  let copied = 0
  eachStartTag(text, start => {
    if (tag.attributes > MAX_TAG_ATTRIBUTES) throw new Error(TOO_MANY_ATTRIBUTES)
    if (tag.slash < 0) return
    const name = text.slice(start + 1, tag.nameEnd)
    if (VOID_ELEMENTS.has(name.toLowerCase())) return
    parts.push(text.slice(copied, tag.slash), '></', name, '>')
    copied = tag.end
  })
  parts.push(text.slice(copied))
  return parts.join('')
}

/** Why a note nested deeper than a body can be is refused. */
const TOO_DEEP = `nested too deeply to open (a note can nest up to ${MAX_BODY_DEPTH} levels)`

/**
 * Whether the elements of the markup nest deeper than `limit`, by its tags alone: each start tag
 * opens a level unless it is void or self-closing, each end tag closes one. Read before the HTML
 * parser sees it: Chromium took 35 s to parse 100,000 nested divs, and keeps only the innermost
 * item of a checklist nested 255 levels. One pass, every character read once.
 * @param {string} text
 * @param {number} limit
 */
export function tagsNestDeeperThan (text, limit) {
  let depth = 0
  for (let at = text.indexOf('<'); at >= 0; at = text.indexOf('<', at)) {
    const next = text.charCodeAt(at + 1)
    if (next === 33 && text.startsWith('<!--', at)) { // !
      const end = text.indexOf('-->', at + 4)
      if (end < 0) return false
      at = end + 3
    } else if (next === 47) { // /
      if (depth > 0) depth--
      at += 2
    } else if (!opensName(next)) {
      at++
    } else {
      readStartTag(text, at + 1)
      if (tag.slash < 0 && !VOID_ELEMENTS.has(text.slice(at + 1, tag.nameEnd).toLowerCase()) && ++depth > limit) return true
      at = tag.end
    }
  }
  return false
}

/**
 * Throws the refusal of a note whose content nests deeper than a body can: below its root
 * (en-note), `MAX_BODY_DEPTH` levels.
 * @param {string} enml
 */
export function checkEnmlDepth (enml) {
  if (tagsNestDeeperThan(enml, MAX_BODY_DEPTH + 1)) throw new Error(TOO_DEEP)
}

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
 * Whether the document type of the text has an internal subset: a "[" after its name and its
 * optional SYSTEM or PUBLIC literals. Entities are declared there, and the engine's XML parser
 * expands them without any limit, so a small file could make notes of any size or freeze the
 * page. No Evernote export has one, so the subset is refused whatever it holds, without looking
 * for where it ends. Only the prolog is read: comments and processing instructions are passed over
 * whole, and the first thing after them decides.
 * @param {string} text
 */
export function hasInternalSubset (text) {
  let at = text.charCodeAt(0) === 0xfeff ? 1 : 0
  const skipSpace = () => {
    while (at < text.length && /\s/.test(text[at])) at++
  }
  for (;;) {
    skipSpace()
    if (text.startsWith('<?', at)) {
      at = text.indexOf('?>', at + 2)
      if (at < 0) return false
      at += 2
    } else if (text.startsWith('<!--', at)) {
      at = text.indexOf('-->', at + 4)
      if (at < 0) return false
      at += 3
    } else break
  }
  if (text.slice(at, at + 9).toUpperCase() !== '<!DOCTYPE') return false
  at += 9
  skipSpace()
  while (at < text.length && !/[\s[>]/.test(text[at])) at++
  skipSpace()
  const keyword = text.slice(at, at + 6).toUpperCase()
  if (keyword === 'SYSTEM' || keyword === 'PUBLIC') {
    at += 6
    for (let literals = keyword === 'PUBLIC' ? 2 : 1; literals > 0; literals--) {
      skipSpace()
      const quote = text[at]
      if (quote !== '"' && quote !== "'") break
      const end = text.indexOf(quote, at + 1)
      // An unended literal: the parser refuses the file anyway, but nothing here says so.
      if (end < 0) return true
      at = end + 1
    }
    skipSpace()
  }
  // Anything but the end of the document type is taken as a subset.
  return text[at] !== '>'
}

/**
 * The parser's own words for why the text is not well-formed XML. Chromium and WebKit put them
 * between a heading and a closing line of their own; other engines write one text.
 * @param {Element} error the parsererror element
 */
function parserReason (error) {
  const parts = [...error.children].filter(child => child.localName !== 'h3').map(child => child.textContent ?? '')
  const reason = (parts.length > 0 ? parts.join(' ') : error.textContent ?? '').replace(/\s+/g, ' ').trim().replace(/:$/, '')
  return reason === '' ? 'the parser gave no reason' : reason.slice(0, MAX_REASON)
}

/** The longest parser message a reason carries. */
const MAX_REASON = 300

/**
 * The note elements of an export, or the reason the text is not one.
 * @param {string} text
 * @returns {{ notes: Element[] } | { reason: string }}
 */
export function readEnex (text) {
  if (!text.includes('<en-export')) return { reason: NOT_AN_EXPORT }
  if (hasInternalSubset(text)) return { reason: INTERNAL_SUBSET }
  if (hasCrowdedTag(text)) return { reason: ': ' + TOO_MANY_ATTRIBUTES }
  const xml = new DOMParser().parseFromString(text, 'application/xml')
  // Chromium puts the error first in the root, WebKit inside the partial content it kept.
  const error = xml.getElementsByTagNameNS('*', 'parsererror')[0]
  if (error) return { reason: NOT_WELL_FORMED + parserReason(error) }
  const root = xml.documentElement?.localName === 'en-export'
    ? xml.documentElement
    : xml.getElementsByTagName('en-export')[0]
  if (!root) return { reason: NOT_AN_EXPORT }
  return { notes: [...root.children].filter(child => child.localName === 'note') }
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
 * @param {import('./common.js').ImportRefusal} [onRefused] told of each file refused whole
 * @returns {Promise<ImportResult>}
 */
export async function importEnex (files, target, onProgress = () => {}, onRefused = () => {}) {
  const result = newImportResult()
  const refuse = reason => {
    result.skipped.push(reason)
    onRefused(reason)
  }
  /** @type {{ name: string, notes: Element[] }[]} */
  const kept = []
  let read = 0
  for (const file of files) {
    const name = String(file.name ?? '')
    if (read + file.size > MAX_ENEX_BYTES) {
      refuse(name + TOO_LARGE)
      continue
    }
    read += file.size
    const parsed = readEnex(await file.text())
    if ('reason' in parsed) refuse(name + parsed.reason)
    else kept.push({ name, notes: parsed.notes })
  }
  const total = kept.reduce((sum, file) => sum + file.notes.length, 0)
  const links = noteLinker(kept.flatMap(file => file.notes))
  let done = 0
  for (const file of kept) {
    const notebook = target === 'per-file' ? createNotebook(notebookName(file.name)).id : target
    for (const element of file.notes) {
      done++
      const title = importTitle(textOf(childNamed(element, 'title')))
      onProgress(done, total, title || file.name)
      try {
        await importEnexNote(element, title, notebook, result, links.linksOf(element))
        result.imported++
      } catch (error) {
        result.skipped.push(`${title || 'A note'}: ${error?.message ?? error}`)
      }
      if (done % 10 === 0) await yieldToPage()
    }
  }
  links.unlinkMissing(result.skipped)
  return result
}

/**
 * @typedef {object} NoteLinks how one note of an import links to the others
 * @property {string} id the id its note is made with
 * @property {(guid: string, text: string) => string | undefined} find the id of the note of the
 *   import that a note link names, by the GUID in its address or by its text (the note's title)
 * @property {Set<string>} targets the ids it links to, filled as its body is read
 * @property {string} title its title, for a reason
 */

/** The text of a title or a link as the two are compared: each run of white space one space. */
const linkKey = text => text.replace(/\s+/g, ' ').trim()

/**
 * Links between the notes of one import. Every note's id is chosen before the first is made, so
 * a link can point at a note further on; once all are made, links to a note that was not made
 * (refused, or failed before it was stored) lose their address, with a reason, as other note
 * links that lead out of the import do.
 * @param {Element[]} elements every note element of the import, in order
 */
function noteLinker (elements) {
  /** @type {Map<string, string | null>} ids by title; null for a title two notes share */
  const byTitle = new Map()
  /** @type {Map<string, string>} ids by the GUID an export may give its notes */
  const byGuid = new Map()
  /** @type {Map<Element, NoteLinks>} */
  const notes = new Map()
  const find = (guid, text) => byGuid.get(guid.toLowerCase()) ?? byTitle.get(linkKey(text)) ?? undefined
  for (const element of elements) {
    const id = newId()
    const key = linkKey(textOf(childNamed(element, 'title')))
    if (key !== '') byTitle.set(key, byTitle.has(key) ? null : id)
    const guid = textOf(childNamed(element, 'guid')).trim().toLowerCase()
    if (guid !== '' && !byGuid.has(guid)) byGuid.set(guid, id)
    notes.set(element, { id, find, targets: new Set(), title: importTitle(textOf(childNamed(element, 'title'))) })
  }
  return {
    /** @param {Element} element */
    linksOf: element => /** @type {NoteLinks} */ (notes.get(element)),
    /** @param {string[]} skipped */
    unlinkMissing (skipped) {
      const missing = new Set([...notes.values()].map(links => links.id).filter(id => !notesById.has(id)))
      if (missing.size === 0) return
      for (const links of notes.values()) {
        const note = notesById.get(links.id)
        const lost = [...links.targets].filter(id => missing.has(id))
        if (!note || lost.length === 0) continue
        const edited = note.edited
        let count = 0
        transactNote(note, doc => {
          count = unlinkBody(doc.getXmlFragment('body'), new Set(lost.map(id => NOTE_ROUTE + id)))
        })
        note.edited = edited
        if (count > 0) skipped.push(noteLinksReason(links.title, count))
      }
    }
  }
}

/**
 * @typedef {object} EnexTask one task of Evernote's own, kept beside the note's content
 * @property {string} title
 * @property {boolean} done
 * @property {string} group the task group it is shown in, where the content has a placeholder
 * @property {string} weight its place in the group, compared as text
 * @property {number | undefined} due
 * @property {boolean} dateOnly whether the due date has no time of day
 * @property {boolean} flagged
 * @property {number | undefined | null} reminder its reminder's time; null for one without a time
 */

/**
 * The tasks of a note element, in the order they are shown: by the place of their group's
 * placeholder in the content (groups without one last), then by their sort weight.
 * @param {Element} element
 * @param {string[]} groups the task groups in the order the content places them
 * @returns {EnexTask[]}
 */
export function enexTasks (element, groups) {
  // Each key is worked out once: a file may hold tens of thousands of tasks in as many groups.
  /** @type {Map<string, number>} */
  const places = new Map()
  groups.forEach((group, at) => {
    if (!places.has(group)) places.set(group, at)
  })
  const keyed = childrenNamed(element, 'task').map(task => {
    /** @type {Map<string, Element>} */
    const fields = new Map()
    for (const child of task.children) if (!fields.has(child.localName)) fields.set(child.localName, child)
    const field = name => textOf(fields.get(name)).trim()
    const reminder = fields.get('reminder')
    const group = field('taskGroupNoteLevelID')
    /** @type {EnexTask} */
    const read = {
      title: importTitle(field('title')),
      done: field('taskStatus').toLowerCase() === 'completed',
      group,
      weight: field('sortWeight'),
      due: parseEnexDate(field('dueDate')),
      dateOnly: field('dueDateUIOption') === 'date_only',
      flagged: field('taskFlag').toLowerCase() === 'true',
      reminder: reminder ? parseEnexDate(textOf(childNamed(reminder, 'reminderDate'))) ?? null : undefined
    }
    return { place: places.get(group) ?? groups.length, task: read }
  })
  // Sorting is stable: tasks of one place and weight keep the order of the export.
  keyed.sort((a, b) => a.place - b.place || (a.task.weight < b.task.weight ? -1 : a.task.weight > b.task.weight ? 1 : 0))
  return keyed.map(entry => entry.task)
}

/** A time as reasons show it: the date, and the time of day in UTC unless it has none. */
const reasonTime = (ms, dateOnly) => {
  const iso = new Date(ms).toISOString()
  return dateOnly ? iso.slice(0, 10) : `${iso.slice(0, 10)} ${iso.slice(11, 16)} UTC`
}

/**
 * The tasks as one task list, and a reason for each thing of a task that a task item cannot
 * hold: its due date, its flag and its reminder.
 * @param {EnexTask[]} tasks
 * @param {string} title the note's title, for the reasons
 * @param {string[]} skipped
 */
function tasksHtml (tasks, title, skipped) {
  if (tasks.length === 0) return ''
  const items = tasks.map(task => {
    const name = task.title === '' ? 'an untitled task' : `the task "${task.title}"`
    if (task.due !== undefined) skipped.push(`${title}: the due date of ${name} (${reasonTime(task.due, task.dateOnly)}) left out`)
    if (task.flagged) skipped.push(`${title}: the flag of ${name} left out`)
    if (task.reminder !== undefined) {
      const when = task.reminder === null ? '' : ` (${reasonTime(task.reminder, false)})`
      skipped.push(`${title}: the reminder of ${name}${when} left out`)
    }
    return `<li data-type="taskItem" data-checked="${task.done}"><p>${escapeHtml(task.title)}</p></li>`
  })
  return `<ul data-type="taskList">${items.join('')}</ul>`
}

/**
 * Where `enmlToHtml` leaves each task group's place: an empty list named by a text no content
 * can guess, with the group's index in the groups placed.
 */
const TASK_PLACE = 'tasks-' + newId() + '-'
const TASK_PLACES = new RegExp(`<ul data-task-place="${TASK_PLACE}(\\d+)"></ul>`, 'g')

/**
 * The body with each group's tasks as a task list where the group's placeholder stood, and the
 * tasks of groups placed nowhere in one list at the end. Reasons come in the tasks' order.
 * @param {string} html from `enmlToHtml`
 * @param {EnexTask[]} tasks in the order they are shown, so each group's tasks come together
 * @param {string[]} groups the groups placed, in order
 * @param {string} title
 * @param {string[]} skipped
 */
function placeTasks (html, tasks, groups, title, skipped) {
  const places = new Map(groups.map((group, at) => [group, at]))
  /** @type {Map<number, EnexTask[]>} */
  const byPlace = new Map()
  for (const task of tasks) {
    const place = places.get(task.group) ?? -1
    const run = byPlace.get(place)
    if (run) run.push(task)
    else byPlace.set(place, [task])
  }
  // Split at the places: the text between them, each place's index after it.
  const parts = html.split(TASK_PLACES)
  const found = new Set(parts.filter((_, at) => at % 2 === 1).map(Number))
  // A group whose place was lost (a placeholder inside a code block) goes with the unplaced.
  const unplaced = [...byPlace].filter(([place]) => !found.has(place)).flatMap(([, run]) => run)
  const lists = new Map([...byPlace].filter(([place]) => found.has(place)).map(([place, run]) => [place, tasksHtml(run, title, skipped)]))
  const rest = tasksHtml(unplaced, title, skipped)
  return parts.map((part, at) => at % 2 === 0 ? part : lists.get(Number(part)) ?? '').join('') + rest
}

/** An attachment id, as the body's attachment elements carry it. */
const ATTACHMENT_ID = /\sid="([0-9a-f-]{36})"/g

/** The address a link to a note of this app has: its route. */
const NOTE_ROUTE = '#/note/'

/**
 * Takes the address off every link of the body to one of the addresses, keeping its text.
 * @param {Y.XmlFragment | Y.XmlElement} parent
 * @param {Set<string>} hrefs
 * @returns {number} how many links to them there were
 */
function unlinkBody (parent, hrefs) {
  let count = 0
  for (const child of parent.toArray()) {
    if (child instanceof Y.XmlText) {
      let at = 0
      /** @type {[number, number][]} */
      const unlink = []
      for (const part of child.toDelta()) {
        const length = typeof part.insert === 'string' ? part.insert.length : 1
        const last = unlink.at(-1)
        // One link over text of other marks is several stretches in a row.
        if (hrefs.has(part.attributes?.link?.href)) {
          if (last && last[0] + last[1] === at) last[1] += length
          else unlink.push([at, length])
        }
        at += length
      }
      for (const [index, length] of unlink) child.format(index, length, { link: null })
      count += unlink.length
    } else if (child instanceof Y.XmlElement) {
      count += unlinkBody(child, hrefs)
    }
  }
  return count
}

/**
 * Makes one note from a note element. Adds to `files` and `skipped`; throws on failure, leaving
 * the note and the attachments stored so far in the store. A note too large for the service to
 * take is refused before anything of it is stored.
 * @param {Element} element
 * @param {string} title
 * @param {string | null} notebook
 * @param {ImportResult} result
 * @param {NoteLinks} [links] the note's id and links to the other notes of its import
 */
export async function importEnexNote (element, title, notebook, result, links = undefined) {
  const now = Date.now()
  const created = parseEnexDate(textOf(childNamed(element, 'created'))) ?? now
  const updated = parseEnexDate(textOf(childNamed(element, 'updated'))) ?? created
  const attributes = childNamed(element, 'note-attributes')
  const source = textOf(below(attributes, 'source-url')).trim()
  const reminder = parseEnexDate(textOf(below(attributes, 'reminder-time')))
  // A reminder marked done in Evernote is over, whatever its time says.
  const reminderDone = textOf(below(attributes, 'reminder-done-time')).trim() !== ''
  // What this note has to say, kept apart until the note is known to fit.
  const noted = newImportResult()
  const tags = fitTags(childrenNamed(element, 'tag').map(tag => tag.textContent ?? ''), title, noted.skipped)

  /** @type {{ hash: string, bytes: Uint8Array, mime: string, name: string }[]} */
  const resources = []
  for (const resource of childrenNamed(element, 'resource')) {
    const data = textOf(childNamed(resource, 'data')).replace(/\s+/g, '')
    if (data === '') continue
    let bytes
    try {
      bytes = fromBase64(data)
    } catch {
      noted.skipped.push(`${title}: a damaged file`)
      continue
    }
    const hash = md5(bytes)
    // The same bytes twice are one file: both references show it, and none is stored unseen.
    if (resources.some(kept => kept.hash === hash)) continue
    const mime = textOf(childNamed(resource, 'mime')).trim() || 'application/octet-stream'
    const slash = mime.indexOf('/')
    const name = textOf(below(childNamed(resource, 'resource-attributes'), 'file-name')).trim() ||
      'file.' + (slash >= 0 ? mime.slice(slash + 1) : 'bin')
    resources.push({ hash, bytes, mime, name: fitFileName(name) })
  }

  // The body is written with stand-in ids, the real ones known only once the files are stored.
  /** @type {Map<string, FileInfo>} attachments by the MD5 of their bytes */
  const attachments = new Map()
  for (const { hash, bytes, mime, name } of resources) {
    if (fitsAttachment(bytes)) attachments.set(hash, { id: crypto.randomUUID(), name, mime, size: bytes.length })
  }
  /** @type {string[]} */
  const groups = []
  const read = { textLength: 0, blocks: 0 }
  checkEnmlDepth(textOf(childNamed(element, 'content')))
  const html = enmlToHtml(textOf(childNamed(element, 'content')), attachments, title, noted, groups, read, links)
  checkBlockCount(read.blocks)
  const referenced = new Set([...html.matchAll(ATTACHMENT_ID)].map(match => match[1]))
  const unreferenced = [...attachments.values()].filter(info => !referenced.has(info.id)).map(attachmentHtml).join('')
  const sourceHtml = source === ''
    ? ''
    : `<p>Source: <a href="${escapeHtml(source)}">${escapeHtml(source)}</a></p>`
  const tasks = enexTasks(element, groups)
  if (tasks.length > MAX_NOTE_TASKS) await yieldToPage()
  const withTasks = placeTasks(html, tasks.slice(0, MAX_NOTE_TASKS), groups, title, noted.skipped)
  if (tasks.length > MAX_NOTE_TASKS) {
    noted.skipped.push(`${title}: ${tasks.length - MAX_NOTE_TASKS} tasks left out (a note can take up to ${MAX_NOTE_TASKS} tasks)`)
  }
  let body = withTasks + unreferenced + sourceHtml
  checkBodyBounds(body)
  checkNoteSize(title, body, read.textLength)

  const note = createNote({ kind: 'note', notebook, tags, created, id: links?.id })
  // One reason a passage can make a list too long to spread into a call.
  for (const reason of noted.skipped) result.skipped.push(reason)
  for (const { hash, bytes, mime, name } of resources) {
    const info = await storeImportedFile(note.id, bytes, mime, name, title, result)
    const standIn = attachments.get(hash)
    if (info && standIn) body = body.split(standIn.id).join(info.id)
  }

  transactNote(note, doc => {
    doc.getText('title').insert(0, title)
    setBodyFromHtml(doc, body)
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

/** Elements of running text that Evernote colours the background of to highlight. */
const INLINE = new Set(['a', 'abbr', 'b', 'big', 'cite', 'del', 'em', 'font', 'i', 'ins', 'q', 's', 'small', 'span',
  'strike', 'strong', 'sub', 'sup', 'u'])

const isBlock = node => node.nodeType === 1 && BLOCKS.has(node.localName)
const holdsBlock = element => element.querySelector(BLOCK_SELECTOR) !== null
const TODO_STYLE = /--en-todo\s*:\s*true/
const CHECKED_STYLE = /--en-checked\s*:\s*true/
// Evernote 10 writes the first of each; older apps a single dash.
const TASK_GROUP_STYLE = /--en-task-group\s*:\s*true/
const TASK_GROUP_ID = /--en-id\s*:\s*([^;]+)/
const CODE_STYLE = /(?:^|[\s;])--?en-codeblock\s*:\s*true/
const LANGUAGE_STYLE = /--?en-syntaxLanguage\s*:\s*([\w+#.-]{1,32})/
const HIGHLIGHT_STYLE = /--en-highlight\s*:\s*(?!none\b|false\b)[^;\s]|-evernote-highlight\s*:\s*true/
/**
 * The colours Evernote's highlighter paints, as the engine reads a background colour: the older
 * apps' yellow, and Evernote 10's (which this app's own export writes too). A web page's grey
 * buttons and counters have backgrounds of their own, and are no highlight.
 */
const HIGHLIGHT_COLOURS = new Set(['rgb(255,250,165)', 'rgb(255,239,158)'])
const isHighlightColour = background => HIGHLIGHT_COLOURS.has(background.replace(/\s+/g, '').toLowerCase())

/**
 * Moves every child of `from` to the end of `to`, one at a time: spread into one call, the
 * children of a line of 200,000 runs of text overflowed the stack.
 * @param {Node} to
 * @param {Node} from
 */
function appendChildren (to, from) {
  while (from.firstChild !== null) to.appendChild(from.firstChild)
}

/** Whether the node is white space only, or a comment. */
const isBlank = node => node.nodeType === 8 || (node.nodeType === 3 && node.nodeValue.trim() === '')

/** The element before `node` with only white space between, or none. */
function previousElement (node) {
  let at = node.previousSibling
  while (at && isBlank(at)) at = at.previousSibling
  return at?.nodeType === 1 ? /** @type {Element} */ (at) : undefined
}

/**
 * Moves the nodes into `item`: each run of inline nodes and each line (a div or p of no blocks)
 * as a paragraph of its own, other blocks (and what holds them) as they are, since a paragraph
 * around a block falls apart when the HTML is read again.
 * @param {Element} item
 * @param {Node[]} nodes
 */
function fillItem (item, nodes) {
  /** @type {Element | null} */
  let paragraph = null
  for (const node of nodes) {
    const name = node.nodeType === 1 ? /** @type {Element} */ (node).localName : ''
    if ((name === 'div' || name === 'p') && !holdsBlock(/** @type {Element} */ (node))) {
      // A line of its own: its own paragraph.
      const line = item.ownerDocument.createElement('p')
      appendChildren(line, node)
      item.append(line)
      paragraph = null
    } else if (isBlock(node) || (node.nodeType === 1 && holdsBlock(/** @type {Element} */ (node)))) {
      item.append(node)
      paragraph = null
    } else if (paragraph !== null || !isBlank(node)) {
      if (paragraph === null) {
        paragraph = item.ownerDocument.createElement('p')
        item.append(paragraph)
      }
      paragraph.append(node)
    }
  }
  if (item.firstElementChild?.localName !== 'p') item.prepend(item.ownerDocument.createElement('p'))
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

/** The nearest line that holds the node: a div, p or li below `root`, or none. */
function lineOf (node, root) {
  for (let at = node.parentElement; at && at !== root; at = at.parentElement) {
    if (['div', 'p', 'li'].includes(at.localName)) return at
  }
  return undefined
}

/**
 * The line a to-do mark makes an item of, or none for a mark outside any line. A line that opens
 * a list item is that item, so the item is not left empty before its own checklist.
 * @param {Element} todo
 * @param {Element} root
 */
function todoLine (todo, root) {
  let line = lineOf(todo, root)
  while (line && line.localName !== 'li' && line.parentElement?.localName === 'li' && !hasContentBefore(line)) {
    line = line.parentElement
  }
  return line
}

/** Whether anything but white space comes before the node in its parent. */
function hasContentBefore (node) {
  for (let at = node.previousSibling; at; at = at.previousSibling) if (!isBlank(at)) return true
  return false
}

/**
 * Splits each list that holds task items into runs, in order: the task items as task lists, the
 * others as lists of the list's own kind, a numbered one going on with the number it had.
 * @param {Element} root
 */
function splitMixedLists (root) {
  for (const list of [...root.querySelectorAll('ul, ol')]) {
    if (list.getAttribute('data-type') === 'taskList') continue
    const items = [...list.children].filter(child => child.localName === 'li')
    if (!items.some(isTaskItem)) continue
    const page = list.ownerDocument
    const runs = []
    let count = Number.parseInt(list.getAttribute('start') ?? '1', 10)
    if (!Number.isFinite(count)) count = 1
    for (const item of items) {
      const task = isTaskItem(item)
      let run = runs.at(-1)
      if (!run || run.task !== task) {
        const element = page.createElement(task ? 'ul' : list.localName)
        if (task) element.setAttribute('data-type', 'taskList')
        else if (list.localName === 'ol' && count !== 1) element.setAttribute('start', String(count))
        run = { task, element }
        runs.push(run)
      }
      run.element.append(item)
      count++
    }
    for (const run of runs) list.before(run.element)
    list.remove()
  }
}

const isTaskItem = element => element.getAttribute('data-type') === 'taskItem'

/**
 * The text of a code block as Evernote lays it out: each of its lines a div (an empty line holds
 * a line break), or lines broken by <br>.
 * @param {Node} node
 * @param {string[]} out
 */
function codeText (node, out = []) {
  for (const child of node.childNodes) {
    if (child.nodeType === 3) out.push(child.nodeValue ?? '')
    else if (child.nodeType !== 1) continue
    else if (/** @type {Element} */ (child).localName === 'br') out.push('\n')
    else if (isBlock(child)) {
      const before = out.join('')
      if (before !== '' && !before.endsWith('\n')) out.push('\n')
      codeText(child, out)
      if (!out.join('').endsWith('\n')) out.push('\n')
    } else codeText(child, out)
  }
  return out
}

/** Whether the element is a bulleted or numbered list. */
const isList = node => node.nodeType === 1 && (node.localName === 'ul' || node.localName === 'ol')

/**
 * Puts each sub-list that opens a list item (or stands right in a list) under the item before it,
 * as Evernote shows an indented item: the item that held only the sub-list goes, and the list
 * keeps its kind and numbering. With no item before, the sub-list stays in an item of its own,
 * which then opens with an empty paragraph.
 * @param {Element} root
 */
function nestLeadingSubLists (root) {
  for (const list of [...root.querySelectorAll('ul, ol')]) {
    for (const child of [...list.children]) {
      const owner = previousElement(child)
      if (isList(child)) {
        if (owner?.localName === 'li') {
          owner.append(child)
        } else {
          // Indented more than one level at once: an item of its own, opening with an empty
          // paragraph, keeps each level.
          const item = root.ownerDocument.createElement('li')
          child.replaceWith(item)
          item.append(root.ownerDocument.createElement('p'), child)
        }
        continue
      }
      if (child.localName !== 'li') continue
      /** @type {Node[]} */
      const leading = []
      for (const node of child.childNodes) {
        if (isList(node)) leading.push(node)
        else if (!isBlank(node)) break
      }
      if (leading.length === 0) continue
      if (owner?.localName !== 'li') {
        // An item's first block is a paragraph: without one, the list would fall apart.
        child.prepend(root.ownerDocument.createElement('p'))
        continue
      }
      for (const node of leading) owner.append(node)
      if ([...child.childNodes].every(isBlank)) child.remove()
    }
  }
}

/**
 * Empty divs, which show nothing of their own: one between words still ends a line, so it
 * becomes a line break there; anywhere else it goes.
 * @param {Element} root
 */
function dropEmptyDivs (root) {
  for (const div of [...root.querySelectorAll('div')]) {
    if (div.hasChildNodes() || div.hasAttribute('data-attachment')) continue
    const inline = node => node !== null && !isBlank(node) && !isBlock(node)
    if (inline(div.previousSibling) && inline(div.nextSibling)) div.replaceWith(root.ownerDocument.createElement('br'))
    else div.remove()
  }
}

/**
 * @typedef {object} LostThings what a note's content holds that the body cannot
 * @property {number} pictures pictures by address, in the page or from elsewhere
 * @property {number} pictureLinks links that hold only pictures
 * @property {number} noteLinks links to other Evernote notes
 * @property {number} otherLinks links whose address the editor refuses
 * @property {Set<string>} schemes the refused addresses' schemes
 */

/**
 * A link to another Evernote note: evernote:///view/… as the apps write it, or the web forms
 * current versions write, each with the note's GUID where the form has one.
 */
const NOTE_LINKS = [
  /^\s*evernote:\/\/\/view\/[^/]*\/[^/]*\/([^/?#]+)/i,
  /^\s*https?:\/\/(?:www\.)?evernote\.com\/shard\/[^/]+\/nl\/[^/]+\/([^/?#]+)/i,
  /^\s*https?:\/\/share\.evernote\.com\/note\/([^/?#]+)/i,
  /^\s*evernote:/i
]

/**
 * The reason for note links kept as text.
 * @param {string} title
 * @param {number} count
 */
const noteLinksReason = (title, count) =>
  `${title}: ${count === 1 ? '1 link to another note was' : `${count} links to other notes were`} kept as text`

/**
 * Points each link to another Evernote note at the note of the same import that it names, by
 * the GUID in its address or else by its text (Evernote writes the note's title); a link to a
 * note outside the import, which only Evernote can follow, keeps its text and loses its address.
 * A link without text is left as it is (a link around a picture).
 * @param {Element} root
 * @param {NoteLinks | undefined} links
 * @returns {number} how many links lost their address
 */
function linkNotes (root, links) {
  let unlinked = 0
  for (const link of root.querySelectorAll('a[href]')) {
    const href = link.getAttribute('href') ?? ''
    const form = NOTE_LINKS.map(pattern => pattern.exec(href)).find(match => match !== null)
    const text = link.textContent ?? ''
    if (!form || text.trim() === '') continue
    const id = links?.find(safeDecode(form[1] ?? ''), text)
    if (id !== undefined && links) {
      link.setAttribute('href', NOTE_ROUTE + id)
      links.targets.add(id)
    } else {
      link.removeAttribute('href')
      unlinked++
    }
  }
  return unlinked
}

/** A part of an address with its escapes decoded, or as it is when they are broken. */
function safeDecode (text) {
  try {
    return decodeURIComponent(text)
  } catch {
    return text
  }
}

/** Whether the element is a link the body keeps. */
const isKeptLink = node => node.nodeType === 1 && /** @type {Element} */ (node).localName === 'a' &&
  /** @type {Element} */ (node).hasAttribute('href') && allowedHref(/** @type {Element} */ (node).getAttribute('href') ?? '')

/** Whether the node is, or holds, a link the body keeps. */
const holdsKeptLink = node => isKeptLink(node) ||
  (node.nodeType === 1 && [.../** @type {Element} */ (node).querySelectorAll('a[href]')].some(isKeptLink))

/**
 * Inline code around or inside a link gives way to the link: the code mark takes no other mark,
 * and the address matters more than the style. Code inside a link is unwrapped; code around
 * links keeps its style on the parts outside them.
 * @param {Element} root
 */
function keepLinksOverCode (root) {
  for (const code of [...root.querySelectorAll('code')]) {
    if (code.closest('pre')) continue
    let inLink = false
    for (let at = code.parentElement; at && at !== root; at = at.parentElement) if (isKeptLink(at)) inLink = true
    if (inLink) {
      code.replaceWith(...code.childNodes)
      continue
    }
    if (!holdsKeptLink(code)) continue
    const parts = []
    /** @type {Element | null} */
    let run = null
    for (const node of [...code.childNodes]) {
      if (holdsKeptLink(node)) {
        parts.push(node)
        run = null
      } else {
        if (run === null) {
          run = root.ownerDocument.createElement('code')
          parts.push(run)
        }
        run.append(node)
      }
    }
    code.replaceWith(...parts)
  }
}

/** Table parts that visibility collapse takes out whole, as display none does. */
const COLLAPSING = new Set(['tr', 'tbody', 'thead', 'tfoot', 'col', 'colgroup'])

/**
 * How the source hides the element, if it does: display none ('display'), or visibility hidden
 * at no size ('visibility': a web clip's tooltips), which neither Evernote nor a browser shows.
 * @param {Element} element
 * @returns {'display' | 'visibility' | undefined}
 */
function hiddenBy (element) {
  const style = /** @type {HTMLElement} */ (element).style
  if (!style) return undefined
  if (style.display === 'none' || (style.visibility === 'collapse' && COLLAPSING.has(element.localName))) return 'display'
  if (style.visibility !== 'hidden' && style.visibility !== 'collapse') return undefined
  const unsized = [style.width, style.height, style.maxWidth, style.maxHeight, style.fontSize].some(size => /^0(?:\.0*)?[a-z%]*$/i.test(size))
  return unsized ? 'visibility' : undefined
}

/**
 * Leaves out what the source hides. What shows all the same comes out of it: Evernote's
 * placeholders for its tasks, whatever their style, for their tasks to take their place, and
 * under visibility hidden what is made visible again.
 * @param {Element} root
 */
function dropHidden (root) {
  for (const element of [...root.querySelectorAll('[style]')]) {
    if (!root.contains(element)) continue
    const hidden = hiddenBy(element)
    if (hidden === undefined || TASK_GROUP_STYLE.test(element.getAttribute('style') ?? '')) continue
    /** @type {Element[]} */
    const kept = []
    // In document order, so an element inside one kept comes right after it.
    for (const inner of element.querySelectorAll('[style]')) {
      if (kept.at(-1)?.contains(inner)) continue
      if (TASK_GROUP_STYLE.test(inner.getAttribute('style') ?? '') ||
        (hidden === 'visibility' && /** @type {HTMLElement} */ (inner).style?.visibility === 'visible')) kept.push(inner)
    }
    element.replaceWith(...kept)
  }
}
const SCHEME_OF = /^\s*([a-z][a-z0-9+.-]{0,31}):/i

/**
 * Counts what the editor would drop without a word: pictures, and links it cannot hold. Read
 * before the content is rearranged, while every link and picture is where the note had it.
 * @param {Element} root
 * @returns {LostThings}
 */
function lostThings (root) {
  const lost = { pictures: root.querySelectorAll('img').length, pictureLinks: 0, noteLinks: 0, otherLinks: 0, schemes: new Set() }
  for (const link of root.querySelectorAll('a[href]')) {
    if ((link.textContent ?? '').trim() === '') {
      if (link.querySelector('img, en-media, [data-attachment]')) lost.pictureLinks++
      continue
    }
    const href = link.getAttribute('href') ?? ''
    if (!allowedHref(href)) {
      lost.otherLinks++
      const scheme = SCHEME_OF.exec(href)?.[1]
      lost.schemes.add(scheme ? scheme.toLowerCase() + ':' : 'other')
    }
  }
  return lost
}

/** "a and b", "a, b and c". */
const listed = words => words.length < 2 ? words.join('') : words.slice(0, -1).join(', ') + ' and ' + words.at(-1)

/**
 * One reason for each kind of thing lost, as the list of what couldn't come over says it.
 * @param {LostThings} lost
 * @param {string} title
 */
function lostReasons (lost, title) {
  const reasons = []
  const { pictures, pictureLinks, noteLinks, otherLinks } = lost
  if (pictures > 0) {
    reasons.push(`${title}: ${pictures} ${pictures === 1 ? 'picture' : 'pictures'} in the page couldn't come over`)
  }
  if (pictureLinks > 0) {
    reasons.push(`${title}: the ${pictureLinks === 1 ? 'link around 1 picture' : `links around ${pictureLinks} pictures`} couldn't come over`)
  }
  if (noteLinks > 0) reasons.push(noteLinksReason(title, noteLinks))
  if (otherLinks > 0) {
    // A few schemes by name; a file may hold any number of them.
    const named = [...lost.schemes].filter(scheme => scheme !== 'other').sort().slice(0, 3)
    const kinds = named.length === 0
      ? `${otherLinks === 1 ? 'an address' : 'addresses'} that can't be opened here`
      : `${otherLinks === 1 ? 'a ' : ''}${listed(named.length < lost.schemes.size ? [...named, 'other'] : named)} ${otherLinks === 1 ? 'address' : 'addresses'}`
    reasons.push(`${title}: ${otherLinks === 1 ? `1 link to ${kinds} was` : `${otherLinks} links to ${kinds} were`} kept as text`)
  }
  return reasons
}

/**
 * The ENML of a note as HTML for the editor's input. What the source hides goes, media become
 * attachment elements by the MD5 of their bytes, links to other notes lead to the notes of the
 * import they name (or keep only their text), inline code gives way to the links around or in
 * it, encrypted passages a placeholder (with a reason each), Evernote's placeholders for its
 * tasks an empty list each that the group's tasks take the place of (their groups are listed in
 * `groups`), code blocks code blocks, highlights the highlight mark, to-do marks and styled
 * checklists task lists, leaf divs paragraphs.
 * @param {string} enml
 * @param {Map<string, FileInfo>} attachments
 * @param {string} title for the reasons
 * @param {ImportResult} result
 * @param {string[]} [groups] the task groups placed, in order
 * @param {{ textLength?: number, blocks?: number }} [read] gets the length of the note's text and
 *   how many blocks it makes at least
 * @param {NoteLinks} [links] the notes of the same import that links to other notes may lead to
 * @returns {string}
 */
export function enmlToHtml (enml, attachments, title, result, groups = [], read = {}, links = undefined) {
  const text = closeEmptyElements(String(enml)
    .replace(/<!DOCTYPE[^>]*>/i, '')
    .replace(/<\?xml[\s\S]*?\?>/i, ''))
  const page = new DOMParser().parseFromString(text, 'text/html')
  const root = page.querySelector('en-note') ?? page.body
  const styled = pattern => [...root.querySelectorAll('[style]')].filter(element => pattern.test(element.getAttribute('style') ?? ''))

  dropHidden(root)
  nestLeadingSubLists(root)
  const unlinked = linkNotes(root, links)
  const lost = lostThings(root)
  lost.noteLinks = unlinked
  keepLinksOverCode(root)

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

  // "Content not supported": what Evernote writes where its tasks show. Each group's tasks take
  // the place of its first placeholder.
  const placed = new Set(groups)
  for (const placeholder of styled(TASK_GROUP_STYLE)) {
    if (!root.contains(placeholder)) continue
    const group = TASK_GROUP_ID.exec(placeholder.getAttribute('style') ?? '')?.[1].trim() ?? ''
    if (placed.has(group)) {
      placeholder.remove()
      continue
    }
    groups.push(group)
    placed.add(group)
    const place = page.createElement('ul')
    place.setAttribute('data-task-place', TASK_PLACE + (groups.length - 1))
    placeholder.replaceWith(place)
  }
  dropEmptyDivs(root)

  for (const block of styled(CODE_STYLE)) {
    if (!root.contains(block)) continue
    const code = page.createElement('code')
    const language = LANGUAGE_STYLE.exec(block.getAttribute('style') ?? '')?.[1]
    if (language) code.className = 'language-' + language
    code.textContent = codeText(block).join('').replace(/\n$/, '')
    const pre = page.createElement('pre')
    pre.append(code)
    block.replaceWith(pre)
  }

  // Taken as a list first: a container's other marks are removed as its item is made.
  for (const todo of [...root.querySelectorAll('en-todo')]) {
    if (!root.contains(todo)) continue
    const container = todoLine(todo, root) ??
      (todo.parentElement === root || !todo.parentElement ? wrapLine(todo) : todo.parentElement)
    const item = page.createElement('li')
    item.setAttribute('data-type', 'taskItem')
    item.setAttribute('data-checked', todo.getAttribute('checked') === 'true' ? 'true' : 'false')
    // The marks of this line; a list nested in it keeps its own.
    for (const mark of [...container.querySelectorAll('en-todo')]) {
      const line = todoLine(mark, root)
      if (line === undefined || line === container) mark.remove()
    }
    fillItem(item, [...container.childNodes])
    if (container.localName === 'li') {
      container.replaceWith(item)
      continue
    }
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

  // Styled checklists, bulleted or numbered: a task list has no numbers, but keeps every tick.
  for (const styledList of [...root.querySelectorAll('ul, ol')]) {
    if (!TODO_STYLE.test(styledList.getAttribute('style') ?? '')) continue
    let ul = styledList
    if (styledList.localName === 'ol') {
      ul = page.createElement('ul')
      appendChildren(ul, styledList)
      styledList.replaceWith(ul)
    }
    ul.setAttribute('data-type', 'taskList')
    for (const child of [...ul.children]) {
      child.setAttribute('data-type', 'taskItem')
      child.setAttribute('data-checked', CHECKED_STYLE.test(child.getAttribute('style') ?? '') ? 'true' : 'false')
      if (child.querySelector('p') === null && !holdsBlock(child)) {
        const paragraph = page.createElement('p')
        appendChildren(paragraph, child)
        child.append(paragraph)
      }
    }
  }
  splitMixedLists(root)

  for (const element of styled(/./)) {
    if (!INLINE.has(element.localName)) continue
    const style = element.getAttribute('style') ?? ''
    const background = /** @type {HTMLElement} */ (element).style?.backgroundColor ?? ''
    if (!HIGHLIGHT_STYLE.test(style) && !isHighlightColour(background)) continue
    const mark = page.createElement('mark')
    appendChildren(mark, element)
    element.append(mark)
  }

  for (const div of [...root.querySelectorAll('div')]) {
    if (div.hasAttribute('data-attachment') || holdsBlock(div)) continue
    const paragraph = page.createElement('p')
    appendChildren(paragraph, div)
    div.replaceWith(paragraph)
  }

  // The HTML parser takes a line break right after <pre> as no text, and the body's parser reads
  // this HTML again: in a code element the break that opens the block is kept.
  for (const pre of [...root.querySelectorAll('pre')]) {
    const first = pre.firstChild
    if (first?.nodeType !== 3 || !first.nodeValue?.startsWith('\n')) continue
    const code = page.createElement('code')
    pre.prepend(code)
    code.append(first)
  }

  // A line break at the end of a block shows no line of its own (Evernote writes an empty line
  // as <div><br/></div>); kept, it would become a break inside the paragraph.
  for (const paragraph of [...root.querySelectorAll('p')]) {
    let last = paragraph.lastChild
    while (last && isBlank(last)) last = last.previousSibling
    if (last?.nodeType === 1 && /** @type {Element} */ (last).localName === 'br') last.remove()
  }

  read.textLength = root.textContent?.length ?? 0
  // Each of these is a block of the body at least.
  read.blocks = root.querySelectorAll('p, h1, h2, h3, h4, h5, h6, pre, hr, li, td, th, [data-attachment]').length
  result.skipped.push(...lostReasons(lost, title))
  return root.innerHTML
}
