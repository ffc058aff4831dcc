// The note card: what a list shows of one note, built from its stored preview only, so that no
// document is decoded to draw a list. Search terms are marked on text nodes, never through HTML.

import * as Y from 'yjs'
import {
  canEdit, currentUser, fieldValue, normaliseForSearch, noteTitle, notebooksById, notesById,
  setUserField, transactNote
} from '../store/index.js'
import { fileUrl, isImage } from '../store/files.js'
import { el, icon, iconBtn, initials, opensMenu, when } from './kit.js'
import { colourId } from './colours.js'
import { doors } from './doors.js'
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

// A list of 10,000 cards is built at once, so every fixed piece of a card (its shell, the action
// row with its icons, the pin, the chips' icons) is drawn once with the kit and cloned: a clone
// costs a fraction of building the same nodes call by call. Clones carry no listeners; each card
// has one shared click, key and drag handler that finds what was pressed.
/** @type {Map<string, Node>} */
const templates = new Map()

/**
 * A deep copy of the piece `key`, drawn by `draw` the first time it is asked for.
 * @template {Node} T
 * @param {string} key
 * @param {() => T} draw
 * @returns {T}
 */
function cloneOf (key, draw) {
  let template = templates.get(key)
  if (template === undefined) {
    template = draw()
    templates.set(key, template)
  }
  return /** @type {T} */ (template.cloneNode(true))
}

/** @param {string} name @param {number} size */
const cardIcon = (name, size) => cloneOf('icon ' + name + ' ' + size, () => icon(name, size))

/**
 * An element of the tag and class given, holding `text`, as `el` would make it.
 * @param {string} tag
 * @param {string} className
 * @param {string} text
 * @returns {HTMLElement}
 */
function textPart (tag, className, text) {
  const part = cloneOf(tag + '.' + className, () => el(/** @type {any} */ (tag), { class: className || null }))
  part.textContent = text
  return part
}

/**
 * Like `textPart`, with every search term of `query` marked.
 * @param {string} tag
 * @param {string} className
 * @param {string} text
 * @param {string} query
 */
function markedPart (tag, className, text, query) {
  if (!hasTerms(query)) return textPart(tag, className, text)
  const part = textPart(tag, className, '')
  part.replaceChildren(highlightTerms(text, query))
  return part
}

/** @param {string} query */
const hasTerms = query => query !== '' && query.trim() !== ''

/**
 * Flips one of my per-user flags of the note as the store holds it now.
 * @param {NoteRecord} note
 * @param {'archived' | 'pinned'} name
 */
function flipUserField (note, name) {
  const record = latest(note)
  setUserField(record, name, !fieldValue(record.u, name))
}

/**
 * The card's buttons by their titles, which are unique among a card's controls.
 * @type {Record<string, (button: HTMLElement, note: NoteRecord) => void>}
 */
const BUTTON_ACTIONS = {
  'Remind me': (button, note) => doors.reminderMenu?.(button, latest(note)),
  Colour: (button, note) => colourMenu(button, latest(note)),
  Archive: (button, note) => flipUserField(note, 'archived'),
  Unarchive: (button, note) => flipUserField(note, 'archived'),
  More: (button, note) => noteActionsMenu(button, latest(note)),
  Pin: (button, note) => flipUserField(note, 'pinned'),
  Unpin: (button, note) => flipUserField(note, 'pinned')
}

/**
 * The action row: "Remind me" and "Colour" only when the note can be changed, "Archive" or
 * "Unarchive" and "More"; a binned note has "More" alone.
 * @param {boolean} binned
 * @param {boolean} editable
 * @param {boolean} archived
 */
function actionRow (binned, editable, archived) {
  const key = binned ? 'actions binned' : `actions ${editable} ${archived}`
  return cloneOf(key, () => {
    const title = archived ? 'Unarchive' : 'Archive'
    return el('div', { class: 'card-actions' },
      !binned && editable && iconBtn('bell', 'Remind me', null, { class: 'sm', ...opensMenu('dialog') }),
      !binned && editable && iconBtn('palette', 'Colour', null, { class: 'sm', ...opensMenu('dialog') }),
      !binned && iconBtn(archived ? 'unarchive' : 'archive', title, null, { class: 'sm' }),
      iconBtn('more', 'More', null, { class: 'sm', ...opensMenu() }))
  })
}

/** @param {boolean} pinned */
const pinButton = pinned => cloneOf('pin ' + pinned, () =>
  iconBtn('pin', pinned ? 'Unpin' : 'Pin', null, { class: pinned ? 'card-pin sm on' : 'card-pin sm' }))

/**
 * @typedef {object} CardState
 * @property {NoteRecord} note the record the card was built from
 * @property {CardOptions} options
 * @property {number[]} positions the item position of each checkbox, in order
 */

/** @type {WeakMap<Element, CardState>} */
const cardStates = new WeakMap()

/**
 * A click anywhere on a card: on one of its controls it does that control's work and goes no
 * further, as if the control had its own handler that stopped it; elsewhere it selects the card.
 * @this {HTMLElement}
 * @param {MouseEvent} event
 */
function onCardClick (event) {
  const card = /** @type {HTMLElement} */ (event.currentTarget)
  const state = cardStates.get(card)
  if (state === undefined) return
  const target = /** @type {Element | null} */ (event.target instanceof Element ? event.target : null)
  const control = target?.closest('button, input, a')
  if (control == null || !card.contains(control)) {
    state.options.onSelect?.()
    return
  }
  event.stopPropagation()
  if (control.tagName === 'INPUT') {
    const boxes = [...card.querySelectorAll('.card-items input')]
    const position = state.positions[boxes.indexOf(control)]
    if (position !== undefined) toggleItem(latest(state.note), position)
  } else if (control.tagName === 'BUTTON') {
    // The reminder chip is the one button chip; it opens the reminder box like the bell.
    const title = control.classList.contains('chip') ? 'Remind me' : control.getAttribute('title') ?? ''
    if (Object.hasOwn(BUTTON_ACTIONS, title)) BUTTON_ACTIONS[title](/** @type {HTMLElement} */ (control), state.note)
  }
  // A tag chip is a plain link: the browser follows it.
}

/**
 * Enter or space on the card itself (not on a control inside it) opens the note.
 * @param {KeyboardEvent} event
 */
function onCardKey (event) {
  if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return
  event.preventDefault()
  location.hash = '#/note/' + /** @type {HTMLElement} */ (event.currentTarget).dataset.id
}

/** @param {DragEvent} event */
function onCardDrag (event) {
  if (event.dataTransfer === null) return
  const card = /** @type {HTMLElement} */ (event.currentTarget)
  event.dataTransfer.setData('text/x-note', card.dataset.id ?? '')
  event.dataTransfer.effectAllowed = 'move'
  // Marked while dragged: the list keeps a dragged card in the page however far it scrolls.
  card.classList.add('dragging')
}

/** @param {DragEvent} event */
function onCardDragEnd (event) {
  /** @type {HTMLElement} */ (event.currentTarget).classList.remove('dragging')
}

/**
 * The record as the store holds it now, for actions pressed on a card built earlier.
 * @param {NoteRecord} note
 */
const latest = note => notesById.get(note.id) ?? note

/**
 * The checklist part of a card: the first unticked items, then the counts of the rest.
 * @param {NoteRecord} note
 * @param {string} query
 * @param {boolean} tickable
 * @param {number[]} positions filled with the item position of each checkbox made
 * @returns {HTMLElement[]}
 */
function checklistParts (note, query, tickable, positions) {
  const items = note.preview.items
  let unticked = 0
  let ticked = 0
  /** @type {HTMLElement | null} */
  let list = null
  for (let position = 0; position < items.length; position++) {
    const item = items[position]
    if (item.checked) {
      ticked++
      continue
    }
    unticked++
    if (unticked > CARD_ITEM_LIMIT) continue
    // Named roles, because WebKit takes a list without its markers for no list at all.
    if (list === null) list = cloneOf('list ul', () => el('ul', { class: 'card-items', role: 'list' }))
    const row = cloneOf(item.indent !== 0 ? 'list li indented' : 'list li', () =>
      el('li', { class: item.indent !== 0 ? 'indented' : null, role: 'listitem' }))
    if (tickable) {
      const box = cloneOf('checkbox', () => el('input', { type: 'checkbox' }))
      box.setAttribute('aria-label', 'Tick ' + item.text)
      positions.push(position)
      row.appendChild(box)
    } else {
      // A square that cannot be ticked still says that it is not ticked.
      row.appendChild(cloneOf('list box', () => el('span', {
        class: 'box', role: 'checkbox', 'aria-checked': 'false', 'aria-disabled': 'true', 'aria-label': 'Done'
      })))
    }
    row.appendChild(markedPart('span', '', item.text, query))
    list.appendChild(row)
  }
  const parts = list === null ? [] : [list]
  if (unticked > CARD_ITEM_LIMIT) parts.push(textPart('div', 'card-more muted small', `+ ${unticked - CARD_ITEM_LIMIT} more`))
  if (ticked > 0) parts.push(textPart('div', 'card-more muted small', `${ticked} ticked item${ticked === 1 ? '' : 's'}`))
  return parts
}

/**
 * A chip with a small icon before its text.
 * @param {string} className
 * @param {string} iconName
 * @param {string} text
 */
function iconChip (className, iconName, text) {
  const chip = textPart('span', className, '')
  // The text in a box of its own: only a box can be cut with an ellipsis inside the chip.
  chip.append(cardIcon(iconName, 14), textPart('span', 'chip-text', text))
  return chip
}

/** Below this many pixels on either side an image is no picture (a spacer, a tracking dot). */
const COVER_MIN_SIDE = 8
/** Narrower than this, a cover is shown at its own size rather than blown up to the card's. */
const COVER_FULL_WIDTH = 120

/**
 * Once the cover has loaded: a tiny image is taken off the card rather than stretched into a
 * blank block, and a small one keeps its own size.
 * @param {Event} event
 */
function fitCover (event) {
  const image = /** @type {HTMLImageElement} */ (event.currentTarget)
  if (image.naturalWidth < COVER_MIN_SIDE || image.naturalHeight < COVER_MIN_SIDE) image.remove()
  else image.classList.toggle('small', image.naturalWidth < COVER_FULL_WIDTH)
}

/**
 * The time text of the note's reminder, or null when it has none.
 * @param {NoteRecord} note
 */
function reminderAt (note) {
  const reminder = /** @type {{ at?: unknown } | null | undefined} */ (fieldValue(note.f, 'reminder'))
  return reminder != null && typeof reminder.at === 'string' ? reminder.at : null
}

/**
 * Whether the note's reminder time has passed, which its chip shows: part of what a card is
 * built from, so the card is redrawn when the time passes.
 * @param {NoteRecord} note
 */
export function reminderPast (note) {
  const at = reminderAt(note)
  return at !== null && Date.parse(at) < Date.now()
}

/**
 * What the reminder chip shows, whether past and its day-relative text ("Today, 20:00"): part
 * of what a card is built from, so the card is redrawn when the time passes or the day turns.
 * @param {NoteRecord} note
 * @returns {string}
 */
export function reminderFace (note) {
  const at = reminderAt(note)
  return at === null ? '' : (reminderPast(note) ? 'past ' : '') + when(at)
}

/** @param {NoteRecord} note */
function chipsOf (note) {
  const chips = []
  const at = reminderAt(note)
  if (at !== null) {
    const className = reminderPast(note) ? 'chip past' : 'chip'
    // Those who can change the note open the reminder box from the chip.
    const chip = canEdit(note)
      ? cloneOf('button.' + className, () => el('button', { type: 'button', class: className }))
      : textPart('span', className, '')
    chip.append(cardIcon('clock', 14), when(at))
    chips.push(chip)
  }
  const notebookId = /** @type {string | null} */ (fieldValue(note.f, 'notebook', null))
  const notebook = notebookId == null ? undefined : notebooksById.get(notebookId)
  if (notebook !== undefined && !location.hash.startsWith('#/notebook/')) {
    chips.push(iconChip('chip', 'book', String(fieldValue(notebook.f, 'name') ?? '')))
  }
  const tags = noteTags(note)
  for (let index = 0; index < tags.length && index < CARD_TAG_LIMIT; index++) {
    const chip = textPart('a', 'chip', tags[index])
    chip.setAttribute('href', '#/tag/' + encodeURIComponent(tags[index]))
    chips.push(chip)
  }
  const people = note.people ?? []
  const others = people.length === 0 ? people : people.filter(person => person.sub !== currentUser.sub)
  if (others.length > 0) {
    chips.push(el('span', { class: 'avatars', title: 'Shared with ' + others.map(person => person.name || person.email).join(', ') },
      others.slice(0, CARD_PEOPLE_LIMIT).map(person => el('span', { class: 'avatar xs' }, initials(person.name, person.email)))))
  }
  if (note.role === 'viewer') chips.push(iconChip('chip', 'eye', 'View only'))
  return chips
}

/**
 * Builds the card of a note: cover image, title, checklist or text, files, chips, actions and
 * the pin. Clicking it runs `onSelect`; Enter or space on it opens the note. The card is the
 * caller's; it holds no reference back to any list.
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
  /** @type {number[]} */
  const positions = []

  const inner = textPart('div', 'card-in', '')
  const files = preview.files
  const cover = files.length === 0 ? undefined : files.find(file => isImage(file.mime))
  if (cover !== undefined) {
    const image = /** @type {HTMLImageElement} */ (cloneOf('cover', () => el('img', { class: 'card-img', alt: '', loading: 'lazy' })))
    image.addEventListener('load', fitCover)
    fileUrl(cover.id).then(url => {
      if (url) image.src = url
      else image.remove()
    }, () => image.remove())
    inner.appendChild(image)
  }
  if (preview.title !== '') inner.appendChild(markedPart('div', 'card-title', preview.title, query))
  if (isList) inner.append(...checklistParts(note, query, editable && !binned, positions))
  else if (preview.text !== '') inner.appendChild(markedPart('div', 'card-text', cutText(preview.text, CARD_TEXT_LIMIT), query))
  const otherFiles = cover === undefined ? files : files.filter(file => file !== cover)
  if (otherFiles.length > 0) {
    const chips = textPart('div', 'card-files', '')
    for (const file of otherFiles.slice(0, CARD_FILE_LIMIT)) chips.appendChild(iconChip('chip', isImage(file.mime) ? 'image' : 'file', file.name))
    inner.appendChild(chips)
  }
  if (preview.title === '' && preview.text === '' && preview.items.length === 0 && files.length === 0) {
    inner.appendChild(textPart('div', 'card-text muted', 'Empty note'))
  }
  const chips = chipsOf(note)
  if (chips.length > 0) {
    const row = textPart('div', 'card-chips', '')
    row.append(...chips)
    inner.appendChild(row)
  }

  const card = cloneOf('card', () => el('article', { class: 'card', tabindex: '0' }))
  card.setAttribute('data-colour', colourId(fieldValue(note.f, 'colour')))
  card.setAttribute('data-id', note.id)
  card.setAttribute('aria-label', noteTitle(note))
  if (!binned) card.appendChild(pinButton(pinned))
  card.appendChild(inner)
  card.appendChild(actionRow(binned, editable, archived))
  cardStates.set(card, { note, options, positions })
  card.addEventListener('click', onCardClick)
  card.addEventListener('keydown', onCardKey)
  if (!binned && editable) {
    card.draggable = true
    card.addEventListener('dragstart', onCardDrag)
    card.addEventListener('dragend', onCardDragEnd)
  }
  return card
}
