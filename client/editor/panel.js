// The note editor panel: the modal panel in which one note is read and changed. It holds the
// note's open document for as long as it is open, so every keystroke changes the document itself
// and reaches the store through the document's own update path; everything it takes at opening
// is given back, in reverse, when it closes. At most one panel is open at a time.
//
// Opening runs in steps (document and presence, the frame with its title, the body, the rows,
// the subscriptions, the first focus); each step that takes something pushes its release onto
// the session's undo list, which closing runs backwards. A step that throws closes what the
// earlier steps took, so a note that cannot be shown leaves nothing open behind it.

import {
  canEdit, currentUser, deleteNoteLocally, fieldValue, isEmptyNote, notesById, onDocReplaced,
  onStoreChange, openDoc, releaseDoc, setSharedField, setUserField
} from '../store/index.js'
import { closeLiveNote, openLiveNote, sendAwareness } from '../sync/live.js'
import { closeMenu, el, iconBtn, toast } from '../ui/kit.js'
import { doors, registerDoors } from '../ui/doors.js'
import { focusBody, mountBody, reportFailure, unmountBody } from './panel-body.js'
import { colourOf, renderFiles, renderMeta, renderPin, renderTools } from './panel-rows.js'
import { sizeToContent, titleField } from './panel-title.js'
import {
  destroyPresence, detachPresence, presenceUser, renderAvatars, setupPresence
} from './presence.js'
import { tabStops } from './tab-stops.js'

export { maxAttachmentBytes, openAttachment, oversizeText, splitBySize } from './panel-body.js'
export { setTitleText } from './panel-title.js'

/**
 * How the app shell opens the panel.
 * @typedef {object} EditorOptions
 * @property {boolean} [isNew] the note was created for this opening
 * @property {() => void} [onClosed] runs once after the panel closed, or when none could open
 * @property {{ in: 'title' | 'body', from: number, to: number }} [caret] where the caret goes once
 *   open, as far as the content allows: a panel built again on a replaced document keeps it
 */

/**
 * The elements of one open panel.
 * @typedef {object} PanelParts
 * @property {HTMLElement} panel
 * @property {HTMLElement} card
 * @property {HTMLTextAreaElement} title
 * @property {HTMLElement} presenceRow
 * @property {HTMLElement} pinButton
 * @property {HTMLElement} toolbar
 * @property {HTMLElement} body
 * @property {HTMLElement} fileRow
 * @property {HTMLElement} metaRow
 * @property {HTMLElement} toolsRow
 */

/**
 * What one open panel holds; all of it is given back at closing.
 * @typedef {object} PanelSession
 * @property {string} id
 * @property {boolean} isNew
 * @property {boolean} readOnly decided once, at opening
 * @property {import('yjs').Doc} doc
 * @property {ReturnType<typeof setupPresence>} presence
 * @property {import('@tiptap/core').Editor | null} editor
 * @property {import('./checklist.js').ChecklistEditorHandle | null} checklist
 * @property {string} lastKind
 * @property {boolean} closed
 * @property {boolean} reopening closed only to be built again on a replaced document
 * @property {EditorOptions} options
 * @property {(() => void)[]} undo releases of what opening took, in the order taken
 * @property {PanelParts} parts
 * @property {Element | null} opener what had the focus before the panel opened
 * @property {() => void} close
 */

/**
 * The open panel, or none. Set as the last step of opening, cleared by closing.
 * @type {{ id: string, close: () => void } | null}
 */
let currentEditor = null

/** The id of the note in the open panel, or none. */
export function currentEditorNoteId () {
  return currentEditor?.id
}

/** Closes the open panel, if any, with its whole closing sequence. */
export function closeEditor () {
  currentEditor?.close()
}

/** The notice names this note, or everything. */
const concerns = (change, id) => change.all === true || change.note === id

/**
 * Closes the open panel, if any, and opens one for the note with that id.
 * @param {string} id
 * @param {EditorOptions} [options]
 */
export function openEditor (id, options = {}) {
  // A menu open at this moment belongs to what was there before, not to the new panel.
  closeMenu()
  if (currentEditor !== null) currentEditor.close()
  const onClosed = options.onClosed ?? (() => {})
  const note = notesById.get(id)
  if (note === undefined) {
    toast("That note isn't on this device.")
    onClosed()
    return
  }
  const s = openSession(note, options, onClosed)
  try {
    buildFrame(s)
    subscribe(s)
    mountBody(s)
    refreshPanel(s)
    show(s)
  } catch (error) {
    console.error('Opening a note failed', error)
    s.close()
    toast(`Couldn't open this note: ${error?.message ?? error}`)
    return
  }
  currentEditor = { id, close: s.close }
}

/**
 * Takes the note's document, announces it to the live channel and sets up presence.
 * @param {import('../store/records.js').NoteRecord} note
 * @param {EditorOptions} options
 * @param {() => void} onClosed
 * @returns {PanelSession}
 */
function openSession (note, options, onClosed) {
  const id = note.id
  const opener = document.activeElement
  const doc = openDoc(note)
  /** @type {PanelSession} */
  const s = /** @type {any} */ ({
    id, isNew: options.isNew === true, options, doc, opener, readOnly: !canEdit(note), editor: null,
    checklist: null, lastKind: String(fieldValue(note.f, 'kind', 'note')), closed: false,
    reopening: false, undo: [() => releaseDoc(id)]
  })
  s.close = () => closePanel(s, onClosed)
  try {
    openLiveNote(id)
    // The document is released before the channel hears the note has closed.
    s.undo[0] = () => {
      releaseDoc(id)
      closeLiveNote(id)
    }
    s.presence = setupPresence(id, doc, presenceUser(currentUser), sendAwareness)
    s.undo.push(() => destroyPresence(s.presence))
  } catch (error) {
    s.close()
    throw error
  }
  return s
}

/**
 * Builds the panel's elements, with the title field and its observer.
 * @param {PanelSession} s
 */
function buildFrame (s) {
  const title = titleField(s.doc, s.readOnly, () => focusBody(s))
  s.undo.push(title.stop)
  const pinButton = iconBtn('pin', 'Pin', () => {
    const current = notesById.get(s.id)
    if (current) setUserField(current, 'pinned', !fieldValue(current.u, 'pinned', false))
  }, { class: 'pin-btn' })
  const parts = {
    title: title.field,
    presenceRow: el('div', { class: 'presence' }),
    pinButton,
    toolbar: el('div', { class: 'fmt-bar', role: 'toolbar', 'aria-label': 'Formatting' }),
    body: el('div', { class: 'ed-body' }),
    fileRow: el('div', { class: 'list-files' }),
    metaRow: el('div', { class: 'ed-meta' }),
    toolsRow: el('div', { class: 'ed-tools' })
  }
  const held = notesById.get(s.id)
  const card = el('div', { class: 'editor-card', 'data-colour': held ? colourOf(held) : 'default' },
    el('div', { class: 'ed-head' }, parts.title, parts.presenceRow, parts.pinButton),
    parts.toolbar,
    parts.body,
    parts.fileRow,
    parts.metaRow,
    el('div', { class: 'ed-foot' },
      parts.toolsRow,
      el('button', { type: 'button', class: 'btn ghost', onclick: () => s.close() }, 'Close'))
  )
  const panel = el('div', { class: 'editor-panel', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Note' },
    el('div', { class: 'editor-backdrop', onclick: () => s.close() }), card)
  s.parts = { ...parts, card, panel }
  // The body editor goes before the presence object it draws carets from.
  s.undo.push(() => unmountBody(s))
}

/**
 * Brings the rows in line with the note as the store holds it; closes the panel when the note
 * has gone.
 * @param {PanelSession} s
 */
function refreshPanel (s) {
  if (s.closed) return
  const current = notesById.get(s.id)
  if (current === undefined) {
    s.close()
    return
  }
  s.parts.card.setAttribute('data-colour', colourOf(current))
  renderPin(s.parts.pinButton, current)
  renderMeta(s, current)
  renderAvatars(s.parts.presenceRow, s.presence.awareness, current.people)
  renderFiles(s, current)
  renderTools(s, current, { close: s.close, remount: () => { if (!s.closed) mountBody(s) } })
}

/**
 * The store and presence subscriptions, and the keys: Escape closes, Tab stays in the panel.
 * @param {PanelSession} s
 */
function subscribe (s) {
  const refresh = () => refreshPanel(s)
  const stopRefresh = onStoreChange(change => {
    if (concerns(change, s.id)) refresh()
  })
  s.presence.awareness.on('change', refresh)
  const stopKindWatch = onStoreChange(change => {
    const current = notesById.get(s.id)
    if (s.closed || current === undefined || !concerns(change, s.id)) return
    const kind = fieldValue(current.f, 'kind', 'note')
    if (kind === s.lastKind) return
    s.lastKind = String(kind)
    mountBody(s)
  })
  // Capturing, so a menu or dialog open at the moment of the key press is seen before its own
  // handling closes it: that Escape is theirs, and the panel stays.
  const onKey = event => {
    if (event.key !== 'Escape') {
      keepTabInside(s.parts, event)
      return
    }
    if (document.querySelector('dialog[open], .menu')) return
    event.preventDefault()
    // Escape in a checklist entry leaves the entry first; only from there does it close.
    if (s.checklist?.leave(/** @type {Element} */ (event.target))) return
    s.close()
  }
  document.addEventListener('keydown', onKey, true)
  // The service's copy took the place of the open document (a refused change was reloaded):
  // the panel is built again on the new one, so what is typed next builds on what the service has.
  const stopReplaced = onDocReplaced(noteId => {
    if (noteId !== s.id || s.closed) return
    const caret = caretNow(s)
    s.reopening = true
    s.close()
    openEditor(s.id, { ...s.options, caret })
  })
  // Presence stops sending before the body editor and the presence object are taken down, and
  // after the subscriptions have ended (the undo list runs backwards).
  s.undo.push(() => detachPresence(s.presence))
  s.undo.push(() => {
    stopReplaced()
    document.removeEventListener('keydown', onKey, true)
    stopRefresh()
    stopKindWatch()
    s.presence.awareness.off('change', refresh)
  })
}

/**
 * Moves the focus around the card's ends, so Tab never leaves the modal panel for the view
 * behind it. Tab inside the body is the body's own (it indents list entries), and the body is
 * never the first or last stop; keys meant for a menu or a dialog over the panel are theirs.
 * @param {PanelParts} parts
 * @param {KeyboardEvent} event
 */
export function keepTabInside ({ card, body }, event) {
  if (event.key !== 'Tab' && event.code !== 'Tab') return
  if (event.ctrlKey || event.altKey || event.metaKey) return
  if (body.contains(/** @type {Node} */ (event.target))) return
  if (document.querySelector('dialog[open], .menu')) return
  const stops = tabStops(card)
  if (stops.length === 0) return
  const first = /** @type {HTMLElement} */ (stops[0])
  const last = /** @type {HTMLElement} */ (stops[stops.length - 1])
  const active = document.activeElement
  const inside = active !== null && card.contains(active)
  if (event.shiftKey && (!inside || active === first)) {
    event.preventDefault()
    last.focus()
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault()
    first.focus()
  }
}

/**
 * Puts the panel on the page and gives the first focus at the next frame.
 * @param {PanelSession} s
 */
function show (s) {
  const { panel, card, title } = s.parts
  document.body.append(panel)
  document.body.classList.add('editing')
  s.undo.push(() => {
    panel.remove()
    document.body.classList.remove('editing')
  })
  requestAnimationFrame(() => {
    if (s.closed) return
    sizeToContent(title)
    // A click into the card before this frame has put the caret where the user wants it.
    if (s.readOnly || card.contains(document.activeElement)) return
    if (s.options.caret !== undefined) placeCaret(s, s.options.caret)
    else if (s.isNew && s.doc.getText('title').length === 0) title.focus()
    else focusBody(s)
  })
}

/**
 * Where the caret is in the panel, if it is in the title or the body.
 * @param {PanelSession} s
 * @returns {EditorOptions['caret']}
 */
function caretNow (s) {
  const { title } = s.parts
  if (document.activeElement === title) return { in: 'title', from: title.selectionStart, to: title.selectionEnd }
  if (s.editor !== null && s.editor.isFocused) {
    return { in: 'body', from: s.editor.state.selection.from, to: s.editor.state.selection.to }
  }
  return undefined
}

/**
 * Puts the caret back where it was, as far as the content allows.
 * @param {PanelSession} s
 * @param {NonNullable<EditorOptions['caret']>} caret
 */
function placeCaret (s, caret) {
  const { title } = s.parts
  if (caret.in === 'title') {
    const end = title.value.length
    title.focus()
    title.setSelectionRange(Math.min(caret.from, end), Math.min(caret.to, end))
  } else if (s.editor !== null) {
    const size = s.editor.state.doc.content.size
    s.editor.view.focus()
    s.editor.commands.setTextSelection({ from: Math.min(caret.from, size), to: Math.min(caret.to, size) })
  } else {
    focusBody(s)
  }
}

/**
 * Gives the focus back to what had it before the panel opened, or to the note's card, so the
 * keyboard carries on from there rather than from the top of the page.
 * @param {PanelSession} s
 */
function returnFocus (s) {
  const lost = () => {
    const active = document.activeElement
    return active === null || active === document.body || !active.isConnected
  }
  if (!lost()) return
  const opener = /** @type {HTMLElement | null} */ (s.opener)
  if (opener !== null && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') {
    opener.focus({ preventScroll: true })
  }
  if (lost()) {
    const card = /** @type {HTMLElement | null} */ (document.querySelector(`.card[data-id="${CSS.escape(s.id)}"]`))
    card?.focus({ preventScroll: true })
  }
  // The note's card went with it (binned, left or deleted from its More menu), or went as it
  // took the focus, its list being redrawn without it: the card beside it, else the heading.
  if (lost()) doors.focusNear(s.id)
}

/**
 * Closes the panel once: gives back everything in reverse, applies the empty-new-note rule and
 * calls `onClosed`.
 * @param {PanelSession} s
 * @param {() => void} onClosed
 */
function closePanel (s, onClosed) {
  if (s.closed) return
  s.closed = true
  closeMenu()
  // The empty row Enter leaves at the end is no entry of the list: it is not kept.
  if (!s.reopening && s.checklist !== null) {
    try {
      s.checklist.finish()
    } catch (error) {
      reportFailure('Tidying the checklist')(error)
    }
  }
  for (const release of s.undo.reverse()) {
    try {
      release()
    } catch (error) {
      reportFailure('Closing the note')(error)
    }
  }
  s.undo = []
  if (currentEditor !== null && currentEditor.close === s.close) currentEditor = null
  if (s.reopening) return
  const held = notesById.get(s.id)
  if (held !== undefined && s.isNew && isEmptyNote(held) && held.owner === currentUser.sub) {
    if (held.known) setSharedField(held, 'binned', true)
    else deleteNoteLocally(s.id).catch(reportFailure('Removing an empty new note'))
  }
  returnFocus(s)
  onClosed()
}

// Lower modules reach these through their doors.
registerDoors({ openEditor, currentEditorNoteId })
