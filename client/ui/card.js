// The note card: what a list shows of one note, built from its stored preview only, so that no
// document is decoded to draw a list. Search terms are marked on text nodes, never through HTML.

import * as Y from 'yjs'
import {
  canEdit, currentUser, fieldValue, normaliseForSearch, noteTitle, notebooksById, notesById,
  setUserField, transactNote
} from '../store/index.js'
import { fileUrl, isImage } from '../store/files.js'
import { el, icon, iconBtn, initials, when } from './kit.js'
import { colourId } from './colours.js'
import { colourMenu, noteActionsMenu } from './menus.js'
import { noteTags } from './tags.js'

/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */

/**
 * @typedef {object} CardOptions
 * @property {string} [query] the search text
 * @property {() => void} [onSelect] run when the card is clicked
 */

/** A card shows at most this many unticked checklist items. */
export const CARD_ITEM_LIMIT = 8
/** A card's text is cut to this many characters before any marking. */
export const CARD_TEXT_LIMIT = 700
/** A card shows at most this many tag chips. */
const CARD_TAG_LIMIT = 4
/** A card shows at most this many file chips. */
const CARD_FILE_LIMIT = 3
/** A card shows at most this many avatars of the people it is shared with. */
const CARD_PEOPLE_LIMIT = 3

const ASCII_RUN = /^[\x00-\x7f]+/

/**
 * The search form of a text with, for every code unit of it, the range of the original text it
 * came from. Normalising is done per character so that lengths that change (a Hangul syllable
 * becoming two or three letters, "ﬁ" becoming "fi", "İ" losing its dot) map back exactly.
 * @param {string} text
 * @returns {{ normal: string, starts: number[], ends: number[] }}
 */
export function searchIndexMap (text) {
  const pieces = []
  const starts = []
  const ends = []
  let index = 0
  while (index < text.length) {
    const ascii = ASCII_RUN.exec(text.slice(index, index + 256))
    if (ascii !== null) {
      // ASCII lowers to one code unit per code unit in every locale, so a run maps one to one.
      const run = ascii[0]
      pieces.push(normaliseForSearch(run))
      for (let k = 0; k < run.length; k++) {
        starts.push(index + k)
        ends.push(index + k + 1)
      }
      index += run.length
      continue
    }
    const size = text.codePointAt(index) > 0xffff ? 2 : 1
    const piece = normaliseForSearch(text.slice(index, index + size))
    if (piece === '') {
      // A combining mark that normalising drops belongs to the letter before it.
      for (let k = ends.length - 1; k >= 0 && ends[k] === index; k--) ends[k] = index + size
    }
    for (let k = 0; k < piece.length; k++) {
      starts.push(index)
      ends.push(index + size)
    }
    pieces.push(piece)
    index += size
  }
  let normal = pieces.join('')
  // Lower-casing in context (a final sigma) or reordering of marks can differ from the per-
  // character form without changing its length; the whole text's form is what terms are
  // compared with, so it is taken whenever the map still fits it.
  const whole = normaliseForSearch(text)
  if (whole !== normal && whole.length === normal.length) normal = whole
  return { normal, starts, ends }
}

/**
 * The text as a fragment in which every occurrence of a search term is inside a "mark"
 * element. Terms are matched in the normalised forms, so "cafe" marks "Café".
 * @param {string} text
 * @param {string} search
 * @returns {Node}
 */
export function highlightTerms (text, search) {
  const terms = normaliseForSearch(search ?? '').split(/\s+/).filter(term => term !== '')
  if (terms.length === 0 || text === '') return document.createTextNode(text)
  const { normal, starts, ends } = searchIndexMap(text)
  const fragment = document.createDocumentFragment()
  let position = 0
  let from = 0
  while (position < normal.length) {
    let found = -1
    let length = 0
    for (const term of terms) {
      const at = normal.indexOf(term, position)
      if (at !== -1 && (found === -1 || at < found)) {
        found = at
        length = term.length
      }
    }
    if (found === -1) break
    const start = starts[found]
    const end = ends[found + length - 1]
    if (start > from) fragment.append(text.slice(from, start))
    fragment.append(el('mark', {}, text.slice(start, end)))
    from = end
    position = found + length
    // A term that ended inside a character's expansion has marked the whole character.
    while (position < normal.length && starts[position] < end) position++
  }
  if (from < text.length) fragment.append(text.slice(from))
  return fragment
}

/**
 * The first `limit` characters of a text, never splitting a surrogate pair.
 * @param {string} text
 * @param {number} limit
 */
function cutText (text, limit) {
  if (text.length <= limit) return text
  const last = text.charCodeAt(limit - 1)
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit)
}

/**
 * Flips the checked flag of the checklist item at `position` of the note's items list.
 * @param {NoteRecord} note
 * @param {number} position
 */
export function toggleItem (note, position) {
  transactNote(note, doc => {
    const items = doc.getArray('items')
    if (position < 0 || position >= items.length) return
    const entry = items.get(position)
    if (entry instanceof Y.Map) entry.set('checked', !entry.get('checked'))
  })
}

// Icons and icon buttons are drawn once and cloned: a list of 10,000 cards holds 40,000 of them,
// and a clone costs a fraction of drawing the path again.
/** @type {Map<string, Element>} */
const iconTemplates = new Map()
/** @type {Map<string, HTMLElement>} */
const buttonTemplates = new Map()

/**
 * @param {string} name
 * @param {number} size
 * @returns {Element}
 */
function cardIcon (name, size) {
  const key = name + ' ' + size
  let template = iconTemplates.get(key)
  if (template === undefined) {
    template = icon(name, size)
    iconTemplates.set(key, template)
  }
  return /** @type {Element} */ (template.cloneNode(true))
}

/**
 * An `iconBtn` of the card, cloned from one drawn for the same icon, title and class.
 * @param {string} name
 * @param {string} title
 * @param {(event: MouseEvent) => void} onClick
 * @param {string} className
 * @returns {HTMLElement}
 */
function cardButton (name, title, onClick, className) {
  const key = name + ' ' + title + ' ' + className
  let template = buttonTemplates.get(key)
  if (template === undefined) {
    template = iconBtn(name, title, null, { class: className })
    buttonTemplates.set(key, template)
  }
  const button = /** @type {HTMLElement} */ (template.cloneNode(true))
  button.addEventListener('click', onClick)
  return button
}

/**
 * A click handler that keeps the click from reaching the card and hands the pressed element on.
 * @param {(target: HTMLElement) => void} action
 */
const onOwn = action => event => {
  event.stopPropagation()
  action(/** @type {HTMLElement} */ (event.currentTarget))
}

/**
 * The record as the store holds it now, for actions pressed on a card built earlier.
 * @param {NoteRecord} note
 */
const latest = note => notesById.get(note.id) ?? note

/**
 * @param {NoteRecord} note
 * @param {string} query
 * @param {boolean} tickable
 */
function checklistParts (note, query, tickable) {
  const unticked = []
  let ticked = 0
  note.preview.items.forEach((item, position) => {
    if (item.checked) ticked++
    else unticked.push({ item, position })
  })
  const parts = []
  if (unticked.length > 0) {
    parts.push(el('ul', { class: 'card-items' }, unticked.slice(0, CARD_ITEM_LIMIT).map(({ item, position }) =>
      el('li', { class: item.indent !== 0 && 'indented' },
        tickable
          ? el('input', {
            type: 'checkbox',
            'aria-label': 'Tick ' + item.text,
            onclick: event => {
              event.stopPropagation()
              toggleItem(latest(note), position)
            }
          })
          : el('span', { class: 'box' }),
        el('span', {}, highlightTerms(item.text, query))))))
  }
  if (unticked.length > CARD_ITEM_LIMIT) {
    parts.push(el('div', { class: 'card-more muted small' }, `+ ${unticked.length - CARD_ITEM_LIMIT} more`))
  }
  if (ticked > 0) {
    parts.push(el('div', { class: 'card-more muted small' }, `${ticked} ticked item${ticked === 1 ? '' : 's'}`))
  }
  return parts
}

/** @param {NoteRecord} note */
function chipsOf (note) {
  const chips = []
  const reminder = /** @type {{ at?: unknown } | null | undefined} */ (fieldValue(note.f, 'reminder'))
  if (reminder != null && typeof reminder.at === 'string') {
    // The reminder box comes with the reminders; until then the chip only shows the time.
    const past = Date.parse(reminder.at) < Date.now()
    chips.push(el('span', { class: past ? 'chip past' : 'chip' }, cardIcon('clock', 14), when(reminder.at)))
  }
  const notebookId = /** @type {string | null} */ (fieldValue(note.f, 'notebook', null))
  const notebook = notebookId == null ? undefined : notebooksById.get(notebookId)
  if (notebook !== undefined && !location.hash.startsWith('#/notebook/')) {
    chips.push(el('span', { class: 'chip' }, cardIcon('book', 14), String(fieldValue(notebook.f, 'name') ?? '')))
  }
  for (const tag of noteTags(note).slice(0, CARD_TAG_LIMIT)) {
    chips.push(el('a', { class: 'chip', href: '#/tag/' + encodeURIComponent(tag), onclick: event => event.stopPropagation() }, tag))
  }
  const others = (note.people ?? []).filter(person => person.sub !== currentUser.sub)
  if (others.length > 0) {
    chips.push(el('span', { class: 'avatars', title: 'Shared with ' + others.map(person => person.name || person.email).join(', ') },
      others.slice(0, CARD_PEOPLE_LIMIT).map(person => el('span', { class: 'avatar xs' }, initials(person.name, person.email)))))
  }
  if (note.role === 'viewer') chips.push(el('span', { class: 'chip' }, cardIcon('eye', 14), 'View only'))
  return chips
}

/**
 * Builds the card of a note: cover image, title, checklist or text, files, chips, actions and
 * the pin. Clicking it runs `onSelect`; Enter or space on it opens the note.
 * @param {NoteRecord} note
 * @param {CardOptions} [options]
 * @returns {HTMLElement}
 */
export function noteCard (note, options = {}) {
  const query = options.query ?? ''
  const preview = note.preview
  const binned = Boolean(fieldValue(note.f, 'binned'))
  const editable = canEdit(note)
  const archived = Boolean(fieldValue(note.u, 'archived'))
  const pinned = Boolean(fieldValue(note.u, 'pinned'))
  const isList = fieldValue(note.f, 'kind') === 'list'

  const content = []
  const cover = preview.files.find(file => isImage(file.mime))
  if (cover !== undefined) {
    const image = /** @type {HTMLImageElement} */ (el('img', { class: 'card-img', alt: '', loading: 'lazy' }))
    fileUrl(cover.id).then(url => {
      if (url) image.src = url
      else image.remove()
    }, () => image.remove())
    content.push(image)
  }
  if (preview.title !== '') content.push(el('div', { class: 'card-title' }, highlightTerms(preview.title, query)))
  if (isList) content.push(...checklistParts(note, query, editable && !binned))
  else if (preview.text !== '') content.push(el('div', { class: 'card-text' }, highlightTerms(cutText(preview.text, CARD_TEXT_LIMIT), query)))
  const otherFiles = preview.files.filter(file => file !== cover)
  if (otherFiles.length > 0) {
    content.push(el('div', { class: 'card-files' }, otherFiles.slice(0, CARD_FILE_LIMIT).map(file =>
      el('span', { class: 'chip' }, cardIcon(isImage(file.mime) ? 'image' : 'file', 14), file.name))))
  }
  if (preview.title === '' && preview.text === '' && preview.items.length === 0 && preview.files.length === 0) {
    content.push(el('div', { class: 'card-text muted' }, 'Empty note'))
  }
  const chips = chipsOf(note)
  if (chips.length > 0) content.push(el('div', { class: 'card-chips' }, chips))

  const actions = el('div', { class: 'card-actions' },
    !binned && editable && cardButton('palette', 'Colour', onOwn(anchor => colourMenu(anchor, latest(note))), 'sm'),
    !binned && cardButton(archived ? 'unarchive' : 'archive', archived ? 'Unarchive' : 'Archive',
      onOwn(() => {
        const record = latest(note)
        setUserField(record, 'archived', !fieldValue(record.u, 'archived'))
      }), 'sm'),
    cardButton('more', 'More', onOwn(anchor => noteActionsMenu(anchor, latest(note))), 'sm'))

  const pin = !binned && cardButton('pin', pinned ? 'Unpin' : 'Pin', onOwn(() => {
    const record = latest(note)
    setUserField(record, 'pinned', !fieldValue(record.u, 'pinned'))
  }), pinned ? 'card-pin sm on' : 'card-pin sm')

  const card = el('article', {
    class: 'card',
    tabindex: '0',
    'data-colour': colourId(fieldValue(note.f, 'colour')),
    'data-id': note.id,
    'aria-label': noteTitle(note),
    onclick: () => options.onSelect?.(),
    onkeydown: event => {
      if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return
      event.preventDefault()
      location.hash = '#/note/' + note.id
    }
  }, pin, el('div', { class: 'card-in' }, content), actions)

  if (!binned && editable) {
    card.draggable = true
    card.addEventListener('dragstart', event => {
      event.dataTransfer.setData('text/x-note', note.id)
      event.dataTransfer.effectAllowed = 'move'
    })
  }
  return card
}
