// The main area of the app shell: the head of the current view, the composer, the hints, the
// note cards (pinned first) and the empty state; with the creation of notes and notebooks, the
// notebook's options menu and emptying the bin. It shares the shell's state in `ui`.
//
// The main area is redrawn on every store change, search keystroke and route, so the head and
// every card are kept and reused until their signature changes, and the cards' containers are
// patched in place rather than rebuilt, so that one changed note touches one card.

import * as Y from 'yjs'
import { DEFAULT_NOTEBOOK_KEY } from '../keys.js'
import {
  createNote, createNotebook, currentUser, fieldValue, notebooksById,
  narrowSearch, notesById, queryNotes, setNotebookField, setSharedField, storeGeneration, transactNote
} from '../store/index.js'
import { addFile, fitFileName } from '../store/files.js'
import { apiRequest } from '../sync/api.js'
import { deleteNoteForGood } from '../sync/deletions.js'
import { syncNow } from '../sync/engine.js'
import { isolated, quoted } from '../sync/names.js'
import { announce, confirmBox, el, icon, iconBtn, initials, menu, opensMenu, promptBox, toast } from './kit.js'
import { noteCard, reminderFace } from './card.js'
import { cardList, forgetMeasures, patchChildren, setEntries, showLists } from './grid.js'
import { doors, registerDoors } from './doors.js'
import { leave } from './routes.js'
import { ui } from './state.js'
import { whenWholeStore } from './whole.js'

/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */
/** @typedef {import('../store/records.js').NotebookRecord} NotebookRecord */
/** @typedef {import('./state.js').NoteView} NoteView */

/** A notebook's head shows at most this many avatars. */
const HEAD_PEOPLE_LIMIT = 4

/**
 * What each view is called and says when it lists nothing.
 * @type {Record<NoteView['kind'], { title: string, icon: string, empty: string }>}
 */
const VIEWS = {
  notes: { title: 'Notes', icon: 'bulb', empty: 'Notes you add appear here.' },
  reminders: { title: 'Reminders', icon: 'bell', empty: 'Notes with reminders appear here.' },
  notebook: { title: 'Notebook', icon: 'book', empty: 'No notes in this notebook yet.' },
  tag: { title: '', icon: 'tag', empty: 'No notes with this tag.' },
  untagged: { title: 'Without tags', icon: 'tag', empty: 'Every note has a tag.' },
  shared: { title: 'Shared notes', icon: 'people', empty: 'Notes you share, or that are shared with you, appear here.' },
  archive: { title: 'Archive', icon: 'archive', empty: 'Archived notes appear here.' },
  bin: { title: 'Bin', icon: 'bin', empty: 'No notes in the bin.' }
}

/** Views that show pinned notes in a group of their own. */
const GROUPED_VIEWS = new Set(['notes', 'notebook', 'tag', 'untagged'])
/** Views that offer the composer. */
const COMPOSER_VIEWS = new Set(['notes', 'notebook', 'tag'])

/** @type {{ signature: string, head: HTMLElement | null }} */
const headCache = { signature: '', head: null }

/**
 * @typedef {object} CachedCard
 * @property {HTMLElement} element
 * @property {string | null} signature null until a later render needs it to compare
 * @property {unknown[]} inputs the record's parts the signature is made from, by identity
 */

/** @type {Map<string, CachedCard>} the last built card of each note, by note id */
const cardCache = new Map()

/** @type {Map<string, import('./grid.js').CardList>} the card lists of the last render, by group */
const cardLists = new Map()

/** @type {HTMLElement | null} */
let composerElement = null

const searching = () => ui.searchText.trim() !== ''

/** @param {number} count @param {string} word */
const counted = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`

/** The notebook of the current view, when the view is a notebook held in memory. */
function viewNotebook () {
  const view = ui.currentView
  return view.kind === 'notebook' && view.id != null ? notebooksById.get(view.id) : undefined
}

/**
 * The title of the current view.
 * @returns {string}
 */
export function viewTitle () {
  const view = ui.currentView
  if (view.kind === 'tag') return view.id ?? ''
  if (view.kind === 'notebook') {
    const notebook = viewNotebook()
    return notebook === undefined ? VIEWS.notebook.title : String(fieldValue(notebook.f, 'name') ?? '')
  }
  return VIEWS[view.kind]?.title ?? VIEWS.notes.title
}

/**
 * Redraws the main area for the current view and search. Does nothing before the shell has
 * built the main area.
 */
export function renderMain () {
  if (ui.main === null) return
  const notes = listedNotes()
  const notebook = viewNotebook()
  const title = viewTitle()
  const me = currentUser.sub
  const binHasMine = ui.currentView.kind === 'bin' && notes.some(note => note.owner === me)
  const signature = JSON.stringify([
    ui.currentView,
    title,
    notebook === undefined ? null : [notebook.role, (notebook.people ?? []).map(person => person.sub)],
    binHasMine
  ])
  if (signature !== headCache.signature || headCache.head === null) {
    headCache.head = buildHead(title, notebook, binHasMine)
    headCache.signature = signature
  }
  renderList(notes, notebook)
}

/**
 * What the main area listed last, and for which view, search and store generation.
 * @type {{ view: NoteView | null, search: string, generation: number, notes: NoteRecord[] }}
 */
const lastListed = { view: null, search: '', generation: -1, notes: [] }

/**
 * The notes the main area lists now. A search keystroke that narrows the last search, with no
 * record changed since, looks only among the notes listed for it: with 30,000 notes each
 * keystroke would otherwise filter and sort the whole store again.
 * @returns {NoteRecord[]}
 */
function listedNotes () {
  const generation = storeGeneration()
  const narrowed = lastListed.view === ui.currentView && lastListed.generation === generation
    ? narrowSearch(lastListed.notes, lastListed.search, ui.searchText)
    : null
  const notes = narrowed ?? queryNotes(ui.currentView, ui.searchText)
  Object.assign(lastListed, { view: ui.currentView, search: ui.searchText, generation, notes })
  return notes
}

/**
 * @param {string} title
 * @param {NotebookRecord | undefined} notebook
 * @param {boolean} binHasMine
 */
function buildHead (title, notebook, binHasMine) {
  if (ui.viewTitle === null) ui.viewTitle = el('h1', { class: 'view-title', tabindex: '-1' })
  ui.viewTitle.textContent = title
  // The window's title and the screen reader's page name follow the view.
  // A notebook's name is anyone's it is shared with: it must not turn the product name around.
  const pageTitle = title ? `${isolated(title)} – Tessik Notes` : 'Tessik Notes'
  if (document.title !== pageTitle) document.title = pageTitle
  let actions = null
  if (notebook !== undefined) {
    const others = (notebook.people ?? []).filter(person => person.sub !== currentUser.sub)
    actions = el('div', { class: 'head-actions' },
      others.length > 0 && el('span', { class: 'avatars' }, others.slice(0, HEAD_PEOPLE_LIMIT).map(person =>
        el('span', { class: 'avatar xs', title: person.name || person.email }, initials(person.name, person.email)))),
      notebook.owner === currentUser.sub && el('button', {
        type: 'button', class: 'btn ghost sm', onclick: () => shareNotebookNow(notebook.id)
      }, icon('people', 18), 'Share'),
      iconBtn('more', 'Notebook options', event => {
        const current = notebooksById.get(notebook.id)
        if (current !== undefined) notebookMenu(/** @type {HTMLElement} */ (event.currentTarget), current)
      }, opensMenu()))
  } else if (binHasMine) {
    actions = el('button', { type: 'button', class: 'btn ghost sm', onclick: () => reportFailure(emptyBin()) }, 'Empty the bin')
  }
  return el('div', { class: 'main-head' }, ui.viewTitle, actions)
}

/**
 * Fills the main area: head, composer, hints, then the cards or the empty state.
 * @param {NoteRecord[]} notes the listed notes in query order
 * @param {NotebookRecord | undefined} notebook the view's notebook, when in memory
 */
export function renderList (notes, notebook) {
  const main = ui.main
  if (main === null) return
  const before = focusedCard(main)
  const view = ui.currentView
  const isSearching = searching()
  const children = [headCache.head]
  for (const invite of ui.pendingInvites) {
    const banner = doors.inviteBanner(invite)
    if (banner !== null) children.push(banner)
  }
  if (COMPOSER_VIEWS.has(view.kind) && !isSearching && notebook?.role !== 'viewer') children.push(composer())
  if (view.kind === 'bin') {
    children.push(el('p', { class: 'muted small hint' }, 'Notes in the bin are deleted for good after 7 days.'))
  }
  if (isSearching) {
    const where = view.kind === 'notes' ? '' : ' in ' + viewTitle()
    const found = `${counted(notes.length, 'note')} found${where}.`
    children.push(el('p', { class: 'muted small hint' }, found))
    sayFound(found)
  } else {
    sayFound('')
  }
  /** @type {import('./grid.js').CardList[]} */
  const shown = []
  const cards = (/** @type {NoteRecord[]} */ group, /** @type {string} */ name) => {
    const container = renderCards(group, name)
    const list = cardLists.get(name)
    if (list !== undefined) shown.push(list)
    return container
  }
  if (notes.length === 0) {
    children.push(emptyState())
  } else if (GROUPED_VIEWS.has(view.kind)) {
    const { pinned, others } = grouped(notes)
    if (pinned.length > 0) children.push(sectionHead('Pinned'), cards(pinned, 'pinned'))
    if (pinned.length > 0 && others.length > 0) children.push(sectionHead('Others'))
    if (others.length > 0) children.push(cards(others, 'others'))
  } else {
    children.push(cards(notes, 'all'))
  }
  const scrollTop = scrollPosition(main)
  patchChildren(main, children)
  if (main.scrollTop !== scrollTop) main.scrollTop = scrollTop
  showLists(main, shown)
  earlierShown.unshift(lastShown)
  earlierShown.length = Math.min(earlierShown.length, EARLIER_RENDERS)
  lastShown = shown.map(list => list.entries)
  if (before !== null) keepFocusNear(main, before)
  forgetLostCards()
}

/** The entries of the lists the last render showed, in the order shown. @type {import('./grid.js').ListEntry[][]} */
let lastShown = []

/** How many renders back a card that went is looked for. */
const EARLIER_RENDERS = 4
/** The lists of the renders before the last, newest first. @type {import('./grid.js').ListEntry[][][]} */
const earlierShown = []

/**
 * The door of the same name: where the focus goes once the editor of a note closes and neither
 * what opened it nor the note's card is there any more (the note was binned, left or deleted).
 * The note's place is taken from the latest render that still showed it.
 * @param {string} id
 */
function focusNear (id) {
  const main = ui.main
  if (main === null) return
  const holds = (/** @type {import('./grid.js').ListEntry[][]} */ lists) => lists.some(list => list.some(entry => entry.id === id))
  const lists = [lastShown, ...earlierShown].find(holds) ?? lastShown
  keepFocusNear(main, { id, lists })
}

/**
 * The card that holds the keyboard's focus (the empty id for another part of the main area),
 * with the lists it was shown in; null when the focus is not in the main area.
 * @param {HTMLElement} main
 * @returns {{ id: string, lists: import('./grid.js').ListEntry[][] } | null}
 */
function focusedCard (main) {
  const active = document.activeElement
  if (!(active instanceof Element) || !main.contains(active)) return null
  const card = active.closest('article.card')
  // Elsewhere in the main area ("Empty the bin", the composer): no card to go on from.
  const id = card instanceof HTMLElement ? card.dataset.id ?? '' : ''
  return { id, lists: lastShown }
}

/** How far along the old list a card is looked for to take the focus of one that went. */
const FOCUS_REACH = 50

/**
 * After an action took the focused card away (archived, binned, restored), the focus goes to
 * the card that came after it, else the one before, else the view's heading: never to the page.
 * Any other control of the main area that went away ("Empty the bin") leaves it on the heading.
 * @param {HTMLElement} main
 * @param {{ id: string, lists: import('./grid.js').ListEntry[][] }} before
 */
function keepFocusNear (main, before) {
  const active = document.activeElement
  if (active !== null && active !== document.body && active.isConnected) return
  const cardOfId = (/** @type {string} */ id) =>
    /** @type {HTMLElement | null} */ (main.querySelector(`article.card[data-id="${CSS.escape(id)}"]`))
  const order = before.id === '' ? [] : before.lists.flat()
  const at = order.findIndex(entry => entry.id === before.id)
  const candidates = before.id === '' ? [] : [before.id]
  if (at >= 0) {
    for (let k = at + 1; k < order.length && k <= at + FOCUS_REACH; k++) candidates.push(order[k].id)
    for (let k = at - 1; k >= 0 && k >= at - FOCUS_REACH; k--) candidates.push(order[k].id)
  }
  for (const id of candidates) {
    const card = cardOfId(id)
    if (card !== null) {
      card.focus({ preventScroll: false })
      return
    }
  }
  ui.viewTitle?.focus({ preventScroll: true })
}

/** The search count last said. */
let lastFound = ''
/** @type {ReturnType<typeof setTimeout> | undefined} */
let foundTimer
/** Typing pauses this long before the count is said, so that one word is not counted per letter. */
const FOUND_PAUSE = 500

/**
 * Says the search count to screen-reader users once typing pauses; the empty text stops it.
 * @param {string} found
 */
function sayFound (found) {
  clearTimeout(foundTimer)
  if (found === '') {
    lastFound = ''
    return
  }
  if (found === lastFound) return
  foundTimer = setTimeout(() => {
    lastFound = found
    announce(found)
  }, FOUND_PAUSE)
}

/** @type {WeakMap<HTMLElement, number>} the last scroll position of each main area */
const scrollPositions = new WeakMap()

/**
 * The main area's scroll position as its scroll events left it. Reading `scrollTop` itself
 * would force a layout whenever the previous render's changes are not laid out yet.
 * @param {HTMLElement} main
 */
function scrollPosition (main) {
  if (!scrollPositions.has(main)) {
    scrollPositions.set(main, main.scrollTop)
    main.addEventListener('scroll', () => scrollPositions.set(main, main.scrollTop), { passive: true })
  }
  return scrollPositions.get(main)
}

/** @type {Map<string, HTMLElement>} */
const sectionHeads = new Map()

/** @param {string} text */
function sectionHead (text) {
  let head = sectionHeads.get(text)
  if (head === undefined) {
    head = el('h2', { class: 'section' }, text)
    sectionHeads.set(text, head)
  }
  return head
}

/**
 * What a card signature is made of, as the store holds it: records the store replaces rather
 * than changes, so an equal set of these objects means an equal signature without writing it
 * out again.
 * @param {NoteRecord} note
 * @param {boolean} inNotebookView
 * @param {string} search
 */
function cardInputs (note, inNotebookView, search) {
  const notebookId = /** @type {string | null} */ (fieldValue(note.f, 'notebook', null))
  const notebook = notebookId == null ? undefined : notebooksById.get(notebookId)
  return [note.preview, note.f, note.u, note.people, note.role, search, inNotebookView, notebook?.f, reminderFace(note)]
}

/**
 * The signature of a card, the JSON text of everything it shows, from its inputs.
 * @param {unknown[]} inputs what `cardInputs` returned
 */
function cardSignature (inputs) {
  const [preview, f, u, people, role, search, inNotebookView, notebookFields, reminder] = /** @type {any[]} */ (inputs)
  const { title, text, items, files } = preview
  return JSON.stringify([
    { title, text, items, files },
    f,
    u,
    (people ?? []).map(person => [person.sub, person.role]),
    role,
    search,
    inNotebookView,
    notebookFields === undefined ? '' : String(fieldValue(notebookFields, 'name') ?? ''),
    reminder
  ])
}

/** @param {unknown[]} a @param {unknown[]} b */
const sameInputs = (a, b) => a.length === b.length && a.every((value, index) => value === b[index])

/**
 * The card list of `notes`, in one container that holds only the cards near the viewport; each
 * card is built when it is first needed there and reused from `cardCache` while its signature
 * holds.
 * @param {NoteRecord[]} notes
 * @param {string} [group] which list of the main area this is
 * @returns {HTMLElement}
 */
export function renderCards (notes, group = 'all') {
  const className = ui.layout === 'grid' ? 'cards grid' : 'cards rows'
  let list = cardLists.get(group)
  if (list === undefined) {
    list = cardList(className, GROUP_LABELS[group] ?? viewTitle())
    cardLists.set(group, list)
  } else {
    if (list.container.className !== className) list.container.className = className
    if (!Object.hasOwn(GROUP_LABELS, group)) list.container.setAttribute('aria-label', viewTitle())
  }
  listed.inNotebookView = location.hash.startsWith('#/notebook/')
  listed.search = ui.searchText
  const last = lastEntries.get(group)
  const entries = last !== undefined && last.notes === notes ? last.entries : notes.map(entryOf)
  lastEntries.set(group, { notes, entries })
  setEntries(list, entries)
  return list.container
}

/** The last list split into pinned and other notes; a list of the same notes splits the same. */
let lastGroups = { notes: /** @type {NoteRecord[] | null} */ (null), pinned: /** @type {NoteRecord[]} */ ([]), others: /** @type {NoteRecord[]} */ ([]) }

/**
 * The pinned and the other notes of a list, in its order; the same arrays as last time for the
 * same list (a list is a new array whenever a record changed).
 * @param {NoteRecord[]} notes
 */
function grouped (notes) {
  if (lastGroups.notes !== notes) {
    const pinned = []
    const others = []
    for (const note of notes) (fieldValue(note.u, 'pinned') ? pinned : others).push(note)
    lastGroups = { notes, pinned, others }
  }
  return lastGroups
}

/** @type {Map<string, { notes: NoteRecord[], entries: import('./grid.js').ListEntry[] }>} each list's last entries */
const lastEntries = new Map()

/**
 * What a list's cards are drawn for, as of the last render; read when a card is asked for, so
 * that only the cards drawn have their inputs gathered.
 */
const listed = { search: '', inNotebookView: false }

/**
 * A listed note's entry: the parts of its record its height guess is made from, by identity,
 * and, from a prototype shared by all, how its card is drawn and its height guessed. One small
 * object a note: a store of 30,000 notes has as many.
 * @typedef {import('./grid.js').ListEntry & { note: NoteRecord, preview: object, f: object, u: object }} NoteEntry
 */

const entryMethods = {
  /** @this {NoteEntry} */
  card () {
    return cardOf(this.note, cardInputs(this.note, listed.inNotebookView, listed.search))
  },
  /** @this {NoteEntry} @param {number} width */
  estimate (width) {
    return estimateHeight(this.note, width)
  }
}

/** @type {Map<string, NoteEntry>} each listed note's entry, kept while its record holds */
const entryCache = new Map()

/**
 * The list entry of a note: the one of the last render while the record and the parts its
 * height is guessed from are the same, so the list keeps its guess instead of making it again.
 * @param {NoteRecord} note
 * @returns {NoteEntry}
 */
function entryOf (note) {
  const cached = entryCache.get(note.id)
  if (cached !== undefined && cached.note === note && cached.preview === note.preview &&
    cached.f === note.f && cached.u === note.u) return cached
  const entry = /** @type {NoteEntry} */ (/** @type {unknown} */ ({ __proto__: entryMethods, id: note.id, note, preview: note.preview, f: note.f, u: note.u }))
  entryCache.set(note.id, entry)
  return entry
}

/**
 * The card a list shows for the note now: the cached one while its inputs hold.
 * @param {NoteRecord} note
 */
export function cardFor (note) {
  return cardOf(note, cardInputs(note, location.hash.startsWith('#/notebook/'), ui.searchText))
}

/** What the two lists of a view with pinned notes are called. */
const GROUP_LABELS = { pinned: 'Pinned', others: 'Others' }

/**
 * The card of a note for these inputs: the cached one while its signature holds, else a new one.
 * @param {NoteRecord} note
 * @param {unknown[]} inputs what `cardInputs` gave for the note
 */
function cardOf (note, inputs) {
  const cached = cardCache.get(note.id)
  if (cached !== undefined && sameInputs(cached.inputs, inputs)) return cached.element
  // Written out only when the inputs differ, and the old inputs are kept unchanged, so the old
  // text can still be made from them now.
  const signature = cardSignature(inputs)
  if (cached !== undefined && (cached.signature ?? cardSignature(cached.inputs)) === signature) {
    cached.inputs = inputs
    cached.signature = signature
    return cached.element
  }
  const element = noteCard(note, { query: ui.searchText, onSelect: () => { location.hash = '#/note/' + note.id } })
  cardCache.set(note.id, { element, signature: cached === undefined ? null : signature, inputs })
  // A card rebuilt under the keyboard's focus keeps it.
  if (cached !== undefined && cached.element.contains(document.activeElement)) {
    queueMicrotask(() => { if (element.isConnected) element.focus({ preventScroll: true }) })
  }
  return element
}

/**
 * A guess at a card's height in a column `width` pixels wide, until it is measured: the
 * stylesheet's card parts at their usual sizes.
 * @param {NoteRecord} note
 * @param {number} width
 */
function estimateHeight (note, width) {
  const { title, text, items, files } = note.preview
  const line = 23
  const perLine = Math.max(8, Math.floor((width - 32) / 7.6))
  const lineCount = (/** @type {string} */ part) => Math.max(1, Math.ceil(part.length / perLine))
  // Most texts are one paragraph: no split then.
  const lines = (/** @type {string} */ value) => value.indexOf('\n') === -1
    ? lineCount(value)
    : value.split('\n').reduce((sum, part) => sum + lineCount(part), 0)
  let height = 2 + 24 + 38
  let parts = 0
  if (files.some(file => file.mime.startsWith('image/'))) height += Math.min(360, width * 0.6) - 12
  if (title !== '') { height += Math.min(3, lines(title)) * 25; parts++ }
  if (fieldValue(note.f, 'kind') === 'list') {
    const open = items.filter(item => !item.checked).length
    height += Math.min(8, open) * 27 + (open > 8 ? 21 : 0) + (open < items.length ? 21 : 0)
    parts += 1 + (open > 8 ? 1 : 0) + (open < items.length ? 1 : 0)
  } else if (text !== '') {
    height += Math.min(12, lines(text.slice(0, 700))) * line
    parts++
  }
  const tags = fieldValue(note.u, 'tags', [])
  if ((Array.isArray(tags) && tags.length > 0) || fieldValue(note.f, 'notebook', null) != null) { height += 24; parts++ }
  if (parts === 0) { height += line; parts = 1 }
  return height + 8 * (parts - 1)
}

/** The store's generation at the last look for lost cards: none are lost while it holds. */
let checkedGeneration = -1

/** Drops the cards of notes no longer in memory. */
function forgetLostCards () {
  const generation = storeGeneration()
  if (generation === checkedGeneration) return
  checkedGeneration = generation
  if (allKnown(cardCache) && allKnown(entryCache)) return
  for (const id of cardCache.keys()) if (!notesById.has(id)) cardCache.delete(id)
  for (const id of entryCache.keys()) if (!notesById.has(id)) entryCache.delete(id)
  forgetMeasures(id => notesById.has(id))
}

/** Whether every key of `cache` is a note in memory. @param {Map<string, unknown>} cache */
function allKnown (cache) {
  if (cache.size > notesById.size) return false
  for (const id of cache.keys()) if (!notesById.has(id)) return false
  return true
}

/**
 * What the current view shows when it lists nothing.
 * @returns {HTMLElement}
 */
export function emptyState () {
  const view = VIEWS[ui.currentView.kind] ?? VIEWS.notes
  return el('div', { class: 'empty' }, icon(view.icon, 72), el('p', {}, searching() ? 'No notes match your search.' : view.empty))
}

/**
 * The composer above the cards, built once and reused.
 * @returns {HTMLElement}
 */
export function composer () {
  if (composerElement !== null) return composerElement
  composerElement = el('div', { class: 'composer' },
    el('button', { type: 'button', class: 'composer-main', onclick: () => newNote('note') }, 'Take a note…'),
    iconBtn('checks', 'New checklist', () => newNote('list')),
    iconBtn('image', 'New note with an image', pickImages))
  return composerElement
}

/** Opens the image picker; the chosen files become one new note, opened once they are stored. */
function pickImages () {
  const picker = /** @type {HTMLInputElement} */ (el('input', { type: 'file', accept: 'image/*', multiple: true }))
  picker.addEventListener('change', () => {
    const files = [...(picker.files ?? [])]
    if (files.length > 0) reportFailure(noteWithImages(files))
  })
  picker.click()
}

/** @param {File[]} files */
async function noteWithImages (files) {
  const note = newNote('note', false)
  try {
    for (const file of files) appendAttachment(note, await addFile(note.id, file, fitFileName(file.name)))
  } finally {
    // Open what was stored even when a file failed, so nothing chosen goes unseen. Opened as
    // new, the title takes the first focus: a caret in the body would sit beside the image.
    openNewNote(note)
  }
}

/**
 * Appends an attachment element for a stored file at the end of the note's body.
 * @param {NoteRecord} note
 * @param {import('../store/files.js').FileInfo} info
 */
export function appendAttachment (note, info) {
  transactNote(notesById.get(note.id) ?? note, doc => {
    const body = doc.getXmlFragment('body')
    const element = new Y.XmlElement('attachment')
    element.setAttribute('id', info.id)
    element.setAttribute('name', info.name)
    element.setAttribute('mime', info.mime)
    // The attachment node keeps its size as a number.
    element.setAttribute('size', /** @type {any} */ (Number(info.size)))
    body.insert(body.length, [element])
  })
}

/**
 * Makes a new note for the current view (its tag, its notebook or the default notebook) and,
 * unless `open` is false, opens it in the editor.
 * @param {'note' | 'list'} kind
 * @param {boolean} [open]
 * @returns {NoteRecord}
 */
export function newNote (kind, open = true) {
  const view = ui.currentView
  const tags = view.kind === 'tag' && view.id != null ? [view.id] : []
  const wanted = view.kind === 'notebook' ? view.id : localStorage.getItem(DEFAULT_NOTEBOOK_KEY)
  const notebook = wanted == null ? undefined : notebooksById.get(wanted)
  // A notebook I may only view cannot take my notes; the note then goes in none.
  const notebookId = notebook !== undefined && notebook.role !== 'viewer' ? notebook.id : null
  const note = createNote({ kind, notebook: notebookId, tags })
  if (open) openNewNote(note)
  return note
}

/**
 * Opens a note just made in the editor as new, under its own hash.
 * @param {NoteRecord} note
 */
function openNewNote (note) {
  const hash = '#/note/' + note.id
  history.replaceState(history.state, '', hash)
  doors.openEditor(note.id, { isNew: true, onClosed: () => leave(hash) })
  if (ui.main !== null && ui.main.childElementCount === 0) doors.renderAll()
}

/**
 * Asks for a name, makes the notebook and shows it.
 * @returns {Promise<NotebookRecord | undefined>}
 */
export async function newNotebook () {
  const name = await promptBox('New notebook', '', 'Create', 'Notebook name')
  if (!name) return undefined
  const notebook = createNotebook(name)
  location.hash = '#/notebook/' + notebook.id
  return notebook
}

/**
 * Opens a notebook's options: rename, default, delete for its owner; leave for the others.
 * @param {HTMLElement} anchor
 * @param {NotebookRecord} notebook
 */
export function notebookMenu (anchor, notebook) {
  const name = String(fieldValue(notebook.f, 'name') ?? '')
  const exportEntry = {
    label: 'Export this notebook',
    icon: 'download',
    run: () => reportFailure(Promise.all([import('../export/export.js'), whenWholeStore()])
      .then(([feature]) => feature.exportNotes(queryNotes({ kind: 'notebook', id: notebook.id }, ''), 'notebook', name)))
  }
  if (notebook.owner !== currentUser.sub) {
    return menu(anchor, [exportEntry, {
      label: 'Leave this notebook',
      icon: 'signout',
      danger: true,
      run: () => reportFailure(leaveNotebook(notebook, name))
    }])
  }
  const isDefault = localStorage.getItem(DEFAULT_NOTEBOOK_KEY) === notebook.id
  return menu(anchor, [
    {
      label: 'Rename',
      icon: 'edit',
      run: () => reportFailure(renameNotebook(notebook, name))
    },
    {
      label: 'Share',
      icon: 'people',
      run: () => shareNotebookNow(notebook.id)
    },
    {
      label: isDefault ? 'Stop using as default' : 'New notes go here by default',
      // A check beside an entry reads as "on": it shows only while this is the default.
      icon: isDefault ? 'check' : undefined,
      checked: isDefault,
      run: () => {
        if (isDefault) localStorage.removeItem(DEFAULT_NOTEBOOK_KEY)
        else localStorage.setItem(DEFAULT_NOTEBOOK_KEY, notebook.id)
      }
    },
    exportEntry,
    '-',
    {
      label: 'Delete notebook',
      icon: 'bin',
      danger: true,
      run: () => reportFailure(deleteNotebook(notebook, name))
    }
  ])
}

/** @param {NotebookRecord} notebook @param {string} name */
async function renameNotebook (notebook, name) {
  const answer = await promptBox('Rename notebook', name)
  if (!answer) return
  setNotebookField(notebooksById.get(notebook.id) ?? notebook, 'name', answer)
}

/** @param {NotebookRecord} notebook @param {string} name */
async function deleteNotebook (notebook, name) {
  // Its count and the notes it bins are every note of it, not those read first.
  await whenWholeStore()
  const listed = queryNotes({ kind: 'notebook', id: notebook.id }, '')
  const moving = listed.length > 0 ? `Its ${counted(listed.length, 'note')} move to the bin. ` : ''
  const sharing = (notebook.people ?? []).length > 0 ? "Everyone it's shared with loses it." : ''
  const yes = await confirmBox(`Delete the notebook ${quoted(name)}? ${moving}${sharing}`, 'Delete', true)
  if (!yes) return
  const me = currentUser.sub
  for (const note of queryNotes({ kind: 'notebook', id: notebook.id }, '')) {
    if (note.owner === me) setSharedField(note, 'binned', true)
  }
  setNotebookField(notebooksById.get(notebook.id) ?? notebook, 'deleted', true)
  location.hash = '#/notes'
}

/** @param {NotebookRecord} notebook @param {string} name */
async function leaveNotebook (notebook, name) {
  const yes = await confirmBox(`Leave ${quoted(name)}? Its notes go from your notes.`, 'Leave', true)
  if (!yes) return
  await apiRequest('DELETE', `/api/notebooks/${encodeURIComponent(notebook.id)}/share/${encodeURIComponent(currentUser.sub)}`)
  location.hash = '#/notes'
  await syncNow()
}

/**
 * After confirmation, deletes every binned note I own, from the service and this device.
 */
export async function emptyBin () {
  await whenWholeStore()
  const me = currentUser.sub
  const mine = queryNotes({ kind: 'bin' }, '').filter(note => note.owner === me)
  if (mine.length === 0) return
  const yes = await confirmBox(`Delete ${counted(mine.length, 'note')} in the bin for good? This can't be undone.`, 'Empty the bin', true)
  if (!yes) return
  // Each goes from this device whatever the service answered; one the service did not get now
  // goes with the next sync.
  for (const note of mine) await deleteNoteForGood(note)
}

/**
 * Opens the Share dialog of a notebook, loading the sharing module on first use.
 * @param {string} id
 */
function shareNotebookNow (id) {
  reportFailure(import('../sharing/share.js').then(({ shareNotebook }) => {
    const notebook = notebooksById.get(id)
    if (notebook !== undefined) shareNotebook(notebook)
  }))
}

/**
 * Shows the failure of a user's action as a toast.
 * @param {Promise<unknown>} action
 */
function reportFailure (action) {
  action.catch(error => toast(error instanceof Error ? error.message : String(error)))
}

// Lower modules reach these through their doors.
registerDoors({ renderMain, newNotebook, focusNear })
