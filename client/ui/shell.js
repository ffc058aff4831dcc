// The app shell: the top bar, the sidebar of views, notebooks and tags, the main area the views
// fill, the hash routes that reach every view, note and dialog, and the single-key shortcuts.

import { LAYOUT_KEY } from '../keys.js'
import {
  allTags, currentUser, fieldValue, notesById, onStoreChange, setSharedField,
  sortedNotebooks
} from '../store/index.js'
import { isNative, platformName } from '../platform/shell.js'
import { onSyncStatus, syncNow } from '../sync/engine.js'
import { isolated } from '../sync/names.js'
import { announce, clear, el, icon, iconBtn, initials, liveRegion, menu, opensMenu, toast } from './kit.js'
import { ui } from './state.js'
import { doors, registerDoors } from './doors.js'
import { NOTE_DRAG_TYPE, leave, parseRoute, routeView, viewHash } from './routes.js'
import { editTags } from './tags.js'
import { newNote, newNotebook, renderMain } from './views.js'

export { newNote, newNotebook }
export { NOTE_DRAG_TYPE, leave, parseRoute, routeView, viewHash }

// The settings dialog is a module of its own, loaded on first use. A build without it leaves the
// settings route doing nothing.
const settingsModules = import.meta.glob('../settings/settings.js')

/** The stylesheet's narrow layout, where the sidebar is a drawer behind "Menu". */
const NARROW_QUERY = '(max-width: 760px)'

/**
 * The sync button's title and icon for a sync status.
 * @param {string} state
 * @param {string} [detail]
 * @returns {{ title: string, icon: string }}
 */
export function syncTitle (state, detail = '') {
  switch (state) {
    case 'synced': return { title: 'Synced', icon: 'cloudOk' }
    case 'syncing': return { title: 'Syncing…', icon: 'sync' }
    case 'offline':
      return { title: "Offline: changes are kept on this device and sync when you're back online", icon: 'cloudOff' }
    default:
      if (detail === 'signed-out') return { title: 'Signed out: sign in again to sync', icon: 'cloudOff' }
      return { title: 'Sync problem: ' + detail, icon: 'cloudOff' }
  }
}

/**
 * Shows a sync status on the sync button. A signed-out status raises the document event
 * "signed-out" every time it is shown.
 * @param {string} state
 * @param {string} [detail]
 */
export function showSyncStatus (state, detail = '') {
  const button = ui.syncButton
  const shown = syncTitle(state, detail)
  if (button) {
    button.title = shown.title
    button.setAttribute('aria-label', shown.title)
    button.dataset.state = state
    clear(button, icon(shown.icon))
  }
  // A change of state is said, not only drawn: going offline, a problem, and back to synced
  // after either. Every round of syncing would be noise.
  const previous = lastSyncState
  lastSyncState = state === 'syncing' ? previous : state + '\n' + detail
  if (state !== 'syncing' && previous !== null && lastSyncState !== previous &&
    (state !== 'synced' || !previous.startsWith('synced'))) announce(shown.title)
  if (detail === 'signed-out') document.dispatchEvent(new Event('signed-out'))
}

/** The last sync state and detail shown, other than syncing; null before the first. @type {string | null} */
let lastSyncState = null

/** Redraws the sidebar and the main area; each skips the work when its inputs are unchanged. */
export function renderAll () {
  renderSidebar()
  renderMain()
}

/** Acts on the current location hash. */
export function route () {
  const parsed = parseRoute(location.hash)
  setDrawer(false, false)
  const view = routeView(parsed)
  if (view === null) {
    if (parsed.word === 'note') {
      const id = parsed.arg
      if (doors.currentEditorNoteId() !== id) doors.openEditor(id, { onClosed: () => leave('#/note/' + id) })
      // Opened straight on a note: the view shows behind the editor.
      if (ui.main && ui.main.childElementCount === 0) renderAll()
    } else if (parsed.word === 'new' || parsed.word === 'new-list') {
      newNote(parsed.word === 'new' ? 'note' : 'list', true)
    } else {
      openSettingsDialog()
    }
    return
  }
  const changed = JSON.stringify(view) !== JSON.stringify(ui.currentView)
  ui.currentView = view
  // Closing through the backdrop runs the editor's whole closing sequence.
  if (doors.currentEditorNoteId()) /** @type {HTMLElement|null} */ (document.querySelector('.editor-backdrop'))?.click()
  renderAll()
  if (routed ? changed : reloaded() && (document.activeElement === null || document.activeElement === document.body)) focusViewTitle()
  routed = true
}

/**
 * Whether this page came from a reload: the app reloads itself after a sign-in (and on "Try
 * again"), which leaves the focus on nothing, so the keyboard starts at the view's heading then.
 */
function reloaded () {
  const [entry] = /** @type {PerformanceNavigationTiming[]} */ (performance.getEntriesByType?.('navigation') ?? [])
  return entry?.type === 'reload'
}

/** Whether the first route, the one of the start, has run. */
let routed = false

/**
 * A new view starts the keyboard at its heading: the link that led there was rebuilt or lies
 * under the closed drawer, and a card of the old view may be gone. The search box keeps the
 * focus while one types in it.
 */
function focusViewTitle () {
  const active = document.activeElement
  if (active !== null && active === ui.search) return
  ui.viewTitle?.focus({ preventScroll: true })
}

/**
 * Opens or closes the narrow window's sidebar. Open, it is modal: what lies under it is inert,
 * the focus goes into it, Escape closes it; closed by a key, the focus goes back to "Menu".
 * @param {boolean} open
 * @param {boolean} [refocus] give the focus back to "Menu" on closing
 */
export function setDrawer (open, refocus = true) {
  const body = document.body
  const wasOpen = body.classList.contains('side-open')
  body.classList.toggle('side-open', open)
  ui.menuButton?.setAttribute('aria-expanded', open ? 'true' : 'false')
  for (const part of [ui.topbar, ui.main]) if (part) part.inert = open
  if (open && !wasOpen) {
    const first = /** @type {HTMLElement | null} */ (ui.sidebar?.querySelector('a[aria-current="page"]') ??
      ui.sidebar?.querySelector('a, button') ?? null)
    first?.focus({ preventScroll: true })
    return
  }
  const active = document.activeElement
  const lost = active === null || active === body || Boolean(ui.sidebar?.contains(active))
  if (!open && wasOpen && refocus && lost) ui.menuButton?.focus({ preventScroll: true })
}

/** @param {KeyboardEvent} event */
function drawerKeys (event) {
  if (event.key !== 'Escape' || !document.body.classList.contains('side-open')) return
  // A prompt opened from the drawer closes first, by itself.
  if (document.querySelector('dialog[open], .menu')) return
  event.preventDefault()
  setDrawer(false)
}

function openSettingsDialog () {
  const load = settingsModules['../settings/settings.js']
  if (!load) return
  load().then((/** @type {any} */ module) => module.openSettings(), error => toast(error?.message || String(error)))
}

/**
 * One link of the sidebar; with `onDrop` it also takes note cards dropped on it.
 * @param {string} href
 * @param {string} iconName
 * @param {string} label
 * @param {boolean} active
 * @param {Node|null} [extra]
 * @param {((noteId: string) => void)|null} [onDrop]
 * @returns {HTMLAnchorElement}
 */
export function sideLink (href, iconName, label, active, extra = null, onDrop = null) {
  const link = el('a', { href, class: active ? 'side-link on' : 'side-link', 'aria-current': active && 'page' },
    icon(iconName, 20), el('span', { class: 'side-label' }, label), extra)
  if (onDrop) {
    const carriesNote = event => Array.from(event.dataTransfer?.types ?? []).includes(NOTE_DRAG_TYPE)
    const over = event => {
      if (!carriesNote(event)) return
      event.preventDefault()
      event.dataTransfer.dropEffect = 'move'
      link.classList.add('drop')
    }
    link.addEventListener('dragenter', over)
    link.addEventListener('dragover', over)
    link.addEventListener('dragleave', () => link.classList.remove('drop'))
    link.addEventListener('drop', event => {
      event.preventDefault()
      link.classList.remove('drop')
      const id = event.dataTransfer?.getData(NOTE_DRAG_TYPE) ?? ''
      if (id !== '') onDrop(id)
    })
  }
  return link
}

const hasReminder = note => fieldValue(note.f, 'reminder') != null
const isBinned = note => Boolean(fieldValue(note.f, 'binned'))
/** @returns {string} */
const notebookName = notebook => String(fieldValue(notebook.f, 'name') || 'Untitled notebook')

/** The JSON text of everything the sidebar shows. */
function sidebarSignature (notebooks, tags, counts, reminders) {
  return JSON.stringify([
    ui.currentView,
    notebooks.map(nb => [nb.id, fieldValue(nb.f, 'name'), nb.owner, nb.role, nb.people?.length ?? 0]),
    tags,
    // The counts the links show, not a part of every note: one changed note costs no text
    // the size of the store.
    [...counts],
    reminders
  ])
}

function dropOnNotebook (notebook) {
  return noteId => {
    const note = notesById.get(noteId)
    if (!note) return
    if (note.role !== 'owner') {
      toast("Only the note's owner can move it.")
      return
    }
    setSharedField(note, 'notebook', notebook.id)
    toast('Moved to ' + isolated(notebookName(notebook)))
  }
}

function dropOnNotes (noteId) {
  const note = notesById.get(noteId)
  if (note && note.role === 'owner') setSharedField(note, 'notebook', null)
}

function notebookLink (notebook, counts) {
  const view = ui.currentView
  const active = view.kind === 'notebook' && view.id === notebook.id
  return sideLink('#/notebook/' + notebook.id, notebook.people?.length ? 'people' : 'book', notebookName(notebook),
    active, el('span', { class: 'count' }, counts.get(notebook.id) ?? 0),
    notebook.role === 'viewer' ? null : dropOnNotebook(notebook))
}

/** Rebuilds the sidebar when what it shows has changed since the last build. */
export function renderSidebar () {
  const side = ui.sidebar
  if (!side) return
  const notebooks = sortedNotebooks()
  const tags = allTags()
  const counts = new Map()
  let reminders = 0
  for (const note of notesById.values()) {
    if (isBinned(note)) continue
    if (hasReminder(note)) reminders++
    const id = fieldValue(note.f, 'notebook')
    if (id != null) counts.set(id, (counts.get(id) ?? 0) + 1)
  }
  const signature = sidebarSignature(notebooks, tags, counts, reminders)
  if (signature === ui.sidebarSignature) return
  ui.sidebarSignature = signature

  const mine = notebooks.filter(nb => nb.owner === currentUser.sub)
  const shared = notebooks.filter(nb => nb.owner !== currentUser.sub)
  const view = ui.currentView
  const plainLink = (href, iconName, label) => sideLink(href, iconName, label, href === viewHash())
  clear(side,
    sideLink('#/notes', 'bulb', 'Notes', view.kind === 'notes', null, dropOnNotes),
    sideLink('#/reminders', 'bell', 'Reminders', view.kind === 'reminders',
      reminders > 0 && el('span', { class: 'count' }, reminders)),
    el('div', { class: 'side-head' }, el('span', {}, 'Notebooks'),
      iconBtn('plus', 'New notebook', () => newNotebook(), { class: 'sm' })),
    mine.length > 0
      ? mine.map(nb => notebookLink(nb, counts))
      : el('p', { class: 'side-empty muted small' }, 'Group notes into notebooks with the + button.'),
    shared.length > 0 && [
      el('div', { class: 'side-head' }, el('span', {}, 'Shared with me')),
      shared.map(nb => notebookLink(nb, counts))
    ],
    el('div', { class: 'side-head' }, el('span', {}, 'Tags'),
      tags.length > 0 && iconBtn('edit', 'Edit tags', () => editTags(), { class: 'sm' })),
    tags.map(tag => sideLink('#/tag/' + encodeURIComponent(tag), 'tag', tag, view.kind === 'tag' && view.id === tag)),
    tags.length > 0
      ? plainLink('#/untagged', 'tag', 'Without tags')
      : el('p', { class: 'side-empty muted small' }, "Tag notes from a note's tag button."),
    el('hr'),
    plainLink('#/shared', 'people', 'Shared notes'),
    plainLink('#/archive', 'archive', 'Archive'),
    plainLink('#/bin', 'bin', 'Bin'),
    el('div', { class: 'side-foot muted small' }, 'Tessik Notes' + (isNative() ? ' · ' + platformName() : ''))
  )
}

const typingTarget = target =>
  target instanceof Element &&
  (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.closest('[contenteditable="true"]') !== null)

/**
 * The document's key handler: "c" makes a note, "l" a checklist, "/" goes to the search box.
 * Quiet while the editor or a dialog is open and while the key goes to something that types.
 * @param {KeyboardEvent} event
 */
export function keyboardShortcuts (event) {
  if (doors.currentEditorNoteId()) return
  if (document.querySelector('dialog[open]')) return
  if (typingTarget(event.target)) return
  const plain = !event.ctrlKey && !event.metaKey
  if ((event.key === 'c' || event.key === 'l') && plain) {
    event.preventDefault()
    newNote(event.key === 'c' ? 'note' : 'list', true)
  } else if (event.key === '/') {
    event.preventDefault()
    ui.search?.focus()
  }
}

function readLayout () {
  try {
    return localStorage.getItem(LAYOUT_KEY) === 'list' ? 'list' : 'grid'
  } catch {
    return 'grid'
  }
}

function layoutToggle () {
  const look = () => (ui.layout === 'grid' ? { name: 'rows', title: 'List view' } : { name: 'grid', title: 'Grid view' })
  const button = iconBtn(look().name, look().title, () => {
    ui.layout = ui.layout === 'grid' ? 'list' : 'grid'
    try {
      localStorage.setItem(LAYOUT_KEY, ui.layout)
    } catch {
      // The layout then holds for this page only.
    }
    const now = look()
    button.title = now.title
    button.setAttribute('aria-label', now.title)
    clear(button, icon(now.name, 20))
    renderMain()
  }, { class: 'hide-narrow' })
  return button
}

function accountButton (signOut, openSettings) {
  const { name, email } = currentUser
  const button = el('button', {
    type: 'button',
    class: 'avatar',
    title: name || email,
    // The name holds the initials it shows, so a speech user can say what they see.
    'aria-label': 'Your account, ' + initials(name, email),
    ...opensMenu(),
    onclick: () => menu(button, [
      { label: email || name, icon: 'people', run: () => {} },
      '-',
      { label: 'Settings, import and export', icon: 'settings', run: () => openSettings() },
      { label: 'Sign out', icon: 'signout', run: () => Promise.resolve(signOut()).catch(error => toast(error?.message || String(error))) }
    ])
  }, initials(name, email))
  return button
}

/**
 * Builds the app shell into the page's "app" element and starts routing. Called once, after
 * the store is open and loaded.
 * @param {() => Promise<void>|void} signOut
 * @param {() => void} openSettings
 */
export function startShell (signOut, openSettings) {
  ui.layout = readLayout()
  const search = el('input', {
    type: 'search',
    class: 'search',
    placeholder: 'Search your notes',
    'aria-label': 'Search your notes',
    autocomplete: 'off',
    oninput: () => {
      ui.searchText = search.value
      renderMain()
    },
    onkeydown: event => {
      if (event.key !== 'Escape') return
      search.value = ''
      ui.searchText = ''
      renderMain()
    }
  })
  const syncButton = el('button', {
    type: 'button', class: 'ibtn sync', title: 'Sync now', 'aria-label': 'Sync now', onclick: () => syncNow()
  }, icon('sync', 20))
  ui.search = search
  ui.syncButton = syncButton
  ui.viewTitle = el('h1', { class: 'view-title', tabindex: '-1' })
  ui.sidebar = el('nav', { class: 'side', 'aria-label': 'Views' })
  ui.main = el('main', { class: 'main' })
  ui.sidebarSignature = ''

  const logo = (cls, src) => el('img', { class: cls, src, alt: 'Tessik Notes' })
  ui.menuButton = iconBtn('menu', 'Menu', () => setDrawer(!document.body.classList.contains('side-open')),
    { class: 'only-narrow', 'aria-expanded': 'false' })
  const topbar = el('header', { class: 'topbar' },
    ui.menuButton,
    el('a', { class: 'brand', href: '#/notes', 'aria-label': 'Tessik Notes' },
      logo('logo light-only', './img/tessik-notes-light.svg'),
      logo('logo dark-only', './img/tessik-notes-dark.svg'),
      logo('logo-mark', './img/notes-icon.svg')),
    el('div', { class: 'search-wrap' }, icon('search', 18), search),
    syncButton,
    layoutToggle(),
    accountButton(signOut, openSettings))
  ui.topbar = topbar
  clear(document.getElementById('app'), topbar,
    el('div', { class: 'body' },
      ui.sidebar,
      el('div', { class: 'scrim', onclick: () => setDrawer(false) }),
      ui.main))
  // Said from the start, so that the first message is heard too.
  liveRegion()
  // Widened past the narrow layout, the sidebar is no drawer any more: nothing stays inert.
  window.matchMedia?.(NARROW_QUERY)?.addEventListener?.('change', event => { if (!event.matches) setDrawer(false, false) })
  document.addEventListener('keydown', drawerKeys)

  onSyncStatus(showSyncStatus)
  onStoreChange(() => {
    renderSidebar()
    renderMain()
  })
  window.addEventListener('hashchange', route)
  document.addEventListener('keydown', keyboardShortcuts)
  route()
}

/** The shell's entry points as one object, for modules that load lazily. */
export const appShell = Object.freeze({
  get startShell () { return startShell },
  get newNote () { return newNote },
  get newNotebook () { return newNotebook },
  get leave () { return leave }
})

// Lower modules reach these through their doors.
registerDoors({ renderAll })
