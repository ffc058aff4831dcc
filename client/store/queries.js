// The read side of the store: what each view lists and in which order, tags, notebooks, titles
// and the two small checks on records. Everything here reads the maps and stored previews only.

import { currentUser, notebooksById, notesById } from './model.js'
import { normaliseForSearch } from './preview.js'
import { fieldValue } from './registers.js'

/**
 * @typedef {object} NoteView
 * @property {'notes' | 'reminders' | 'notebook' | 'tag' | 'untagged' | 'shared' | 'archive' | 'bin'} kind
 * @property {string} [id] the notebook id or tag text, for those two kinds
 */

/** @typedef {import('./records.js').NoteRecord} NoteRecord */

/**
 * The terms of a search text: normalised and split at white space.
 * @param {string} search
 * @returns {string[]}
 */
export function searchTerms (search) {
  return normaliseForSearch(search ?? '').split(/\s+/).filter(term => term !== '')
}

/** One empty list for the notes without tags, read only: the sidebar asks every note's tags. */
const NO_TAGS = Object.freeze([])

/**
 * @param {NoteRecord} note
 * @returns {readonly string[]}
 */
function tagsOf (note) {
  const tags = fieldValue(note.u, 'tags')
  return Array.isArray(tags) ? tags : NO_TAGS
}

/**
 * The test a note must pass, after the bin and search tests, to be in `view`.
 * @param {NoteView} view
 * @param {boolean} searching
 * @returns {(note: NoteRecord, archived: boolean) => boolean}
 */
function viewTest (view, searching) {
  switch (view.kind) {
    case 'notes':
      return (note, archived) => searching || !archived
    case 'reminders':
      return note => fieldValue(note.f, 'reminder') != null
    case 'notebook':
      return note => fieldValue(note.f, 'notebook') === view.id
    case 'tag':
      return note => tagsOf(note).includes(view.id)
    case 'untagged':
      return note => tagsOf(note).length === 0
    case 'shared': {
      const me = currentUser.sub
      return note => note.owner !== me || (Array.isArray(note.people) && note.people.length > 0)
    }
    case 'archive':
      return (note, archived) => archived
    case 'bin':
      return () => true
    default:
      throw new TypeError(`There is no view of kind "${view.kind}".`)
  }
}

/**
 * Whether every term occurs somewhere in `text`.
 * @param {string} text
 * @param {string[]} terms
 */
function matchesAll (text, terms) {
  // An indexed loop: this runs once per note on every keystroke of a search.
  for (let i = 0; i < terms.length; i++) if (!text.includes(terms[i])) return false
  return true
}

/**
 * A reminder's due time for sorting; one that cannot be read as a date sorts after all others.
 * @param {NoteRecord} note
 */
function reminderTime (note) {
  const reminder = /** @type {{ at?: string } | null} */ (fieldValue(note.f, 'reminder'))
  const time = Date.parse(reminder?.at)
  return Number.isNaN(time) ? Infinity : time
}

/**
 * The notes of `view` that match `search` (empty for none), sorted: reminders by due time,
 * earliest first; every other view by `edited`, latest first. Equal keys keep map order.
 * @param {NoteView} view
 * @param {string} search
 * @returns {NoteRecord[]}
 */
export function queryNotes (view, search) {
  const terms = searchTerms(search)
  const inBin = view.kind === 'bin'
  const inView = viewTest(view, terms.length > 0)
  const byEdited = view.kind === 'reminders' ? null : editedOrder()
  const candidates = byEdited ?? [...notesById.values()]
  const found = terms.length > 0 ? searchMatches(candidates, terms) : candidates
  const kept = []
  for (const note of found) {
    if (Boolean(fieldValue(note.f, 'binned')) !== inBin) continue
    if (inView(note, Boolean(fieldValue(note.u, 'archived')))) kept.push(note)
  }
  if (view.kind === 'reminders') {
    const keyed = kept.map(note => ({ note, time: reminderTime(note) }))
    keyed.sort((a, b) => (a.time === b.time ? 0 : a.time < b.time ? -1 : 1))
    return keyed.map(entry => entry.note)
  }
  // Taken in that order, what passes is already sorted: a stable sort keeps map order among
  // equal times, and so does any selection from its result.
  return byEdited === null ? kept.sort(byEditedDesc) : kept
}

/**
 * Whether a search for `terms` can only find notes a search for `before` found: each earlier term
 * is in one of the new ones, as when the next letter of a word is typed.
 * @param {string[]} before
 * @param {string[]} terms
 */
const narrows = (before, terms) => before.length > 0 && before.every(term => terms.some(now => now.includes(term)))

/**
 * The notes of `listed`, the result of a search for `before`, that a search for `search` finds,
 * in their order, or null when that search is not a narrower one (the whole query is then
 * needed). The caller knows the records have not changed since. When every note is still found,
 * `listed` itself is the answer, so what was worked out from it can be kept.
 * @param {NoteRecord[]} listed
 * @param {string} before
 * @param {string} search
 * @returns {NoteRecord[] | null}
 */
export function narrowSearch (listed, before, search) {
  const terms = searchTerms(search)
  if (!narrows(searchTerms(before), terms)) return null
  const found = []
  for (const note of listed) if (matchesAll(note.preview.search, terms)) found.push(note)
  return found.length === listed.length ? listed : found
}

/**
 * The notes of the last search. A search whose terms each hold one of the last terms (the next
 * keystroke of a word) finds its notes among those while the same notes are searched with the
 * same previews: comparing previews by identity costs far less than searching their texts.
 * @type {{ from: NoteRecord[] | null, previews: object[], terms: string[], matches: NoteRecord[] }}
 */
const searchCache = { from: null, previews: [], terms: [], matches: [] }

/**
 * The notes of `notes` whose preview holds every term, in their order.
 * @param {NoteRecord[]} notes
 * @param {string[]} terms
 */
function searchMatches (notes, terms) {
  const narrower = searchCache.from === notes && searchCache.previews.length === notes.length &&
    narrows(searchCache.terms, terms) &&
    notes.every((note, index) => note.preview === searchCache.previews[index])
  const matches = []
  for (const note of narrower ? searchCache.matches : notes) {
    if (matchesAll(note.preview.search, terms)) matches.push(note)
  }
  if (!narrower) {
    searchCache.from = notes
    searchCache.previews = notes.map(note => note.preview)
  }
  searchCache.terms = terms
  searchCache.matches = matches
  return matches
}

/** @param {NoteRecord} a @param {NoteRecord} b */
const byEditedDesc = (a, b) => b.edited - a.edited

/**
 * Every note sorted by `edited`, latest first, equal times in map order, kept from the last
 * query while the map holds the same records in the same order with the same times: sorting
 * 10,000 notes on every search keystroke costs more than checking that.
 * @type {{ records: NoteRecord[], times: number[], sorted: NoteRecord[] }}
 */
const sortCache = { records: [], times: [], sorted: [] }

/**
 * The notes in the order `queryNotes` lists them, or null when a time is not a finite number,
 * whose order a sort leaves to the engine.
 * @returns {NoteRecord[] | null}
 */
function editedOrder () {
  const { records, times } = sortCache
  let same = records.length === notesById.size
  if (same) {
    let index = 0
    for (const note of notesById.values()) {
      if (records[index] !== note || times[index] !== note.edited) { same = false; break }
      index++
    }
  }
  if (same) return sortCache.sorted
  const now = [...notesById.values()]
  const nowTimes = now.map(note => note.edited)
  if (!nowTimes.every(Number.isFinite)) return null
  sortCache.records = now
  sortCache.times = nowTimes
  sortCache.sorted = [...now].sort(byEditedDesc)
  return sortCache.sorted
}

/**
 * The distinct tags of every note not in the bin, archived ones included, in locale order.
 * @returns {string[]}
 */
export function allTags () {
  const tags = new Set()
  for (const note of notesById.values()) {
    if (fieldValue(note.f, 'binned')) continue
    for (const tag of tagsOf(note)) tags.add(tag)
  }
  return [...tags].sort(new Intl.Collator().compare)
}

/**
 * The notebooks not deleted, by name in locale order; equal names keep map order.
 * @returns {import('./records.js').NotebookRecord[]}
 */
export function sortedNotebooks () {
  const compare = new Intl.Collator().compare
  const nameOf = notebook => String(fieldValue(notebook.f, 'name') ?? '')
  return [...notebooksById.values()]
    .filter(notebook => !fieldValue(notebook.f, 'deleted'))
    .map(notebook => ({ notebook, name: nameOf(notebook) }))
    .sort((a, b) => compare(a.name, b.name))
    .map(entry => entry.notebook)
}

/**
 * The name a note is shown under: its title, else the first line of its text, else its first
 * checklist item, else its first file's name, else "Untitled note". Nothing is trimmed.
 * @param {NoteRecord} note
 * @returns {string}
 */
export function noteTitle (note) {
  const preview = note.preview
  if (preview.title !== '') return preview.title
  const lineEnd = preview.text.indexOf('\n')
  const firstLine = lineEnd === -1 ? preview.text : preview.text.slice(0, lineEnd)
  if (firstLine !== '') return firstLine
  if (preview.items.length > 0 && preview.items[0].text !== '') return preview.items[0].text
  if (preview.files.length > 0 && preview.files[0].name !== '') return preview.files[0].name
  return 'Untitled note'
}

/**
 * Whether the current user may change the record: owners and editors may, viewers only read.
 * @param {{ role: string }} record
 */
export const canEdit = record => record.role !== 'viewer'

const blank = text => !/\S/.test(text)

/**
 * Whether a note holds nothing: no title, text or checklist text beyond white space, no files.
 * @param {NoteRecord} note
 */
export function isEmptyNote (note) {
  const preview = note.preview
  return blank(preview.title) &&
    blank(preview.text) &&
    preview.items.every(item => blank(item.text)) &&
    preview.files.length === 0
}
