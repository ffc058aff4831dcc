// The rows of the open panel that show the note's fields: the pin, the meta row of chips, the
// checklist's file row and the tools. Each row is rebuilt only when what it shows has changed.

import {
  fieldValue, notebooksById, notesById, setUserField
} from '../store/index.js'
import { isImage } from '../store/files.js'
import { clear, el, icon, iconBtn, opensMenu, toast, when } from '../ui/kit.js'
import { doors } from '../ui/doors.js'
import { colourMenu, noteActionsMenu, notebookPicker, tagsMenu } from '../ui/menus.js'
import { openAttachment, pickFiles, reportFailure } from './panel-body.js'

/** @typedef {import('./panel.js').PanelSession} PanelSession */
/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */

// The share dialog is a module of its own, loaded on first use; a build without it has no tool.
const shareModules = import.meta.glob('../sharing/share.js')

/** The note's colour id for the card; "default" when unset. */
export const colourOf = note => String(fieldValue(note.f, 'colour', 'default') ?? 'default')

/**
 * Rebuilds a row only when the JSON text of what it shows has changed.
 * @param {HTMLElement} row
 * @param {unknown} inputs
 * @param {() => (Node | string | false | null)[]} build
 */
export function renderIfChanged (row, inputs, build) {
  const signature = JSON.stringify(inputs)
  if (row.dataset.signature === signature) return
  row.dataset.signature = signature
  clear(row, build())
}

/**
 * The pin button's state.
 * @param {HTMLElement} pinButton
 * @param {NoteRecord} current
 */
export function renderPin (pinButton, current) {
  const pinned = fieldValue(current.u, 'pinned', false) === true
  pinButton.classList.toggle('on', pinned)
  pinButton.setAttribute('aria-pressed', pinned ? 'true' : 'false')
  pinButton.title = pinned ? 'Unpin' : 'Pin'
  pinButton.setAttribute('aria-label', pinned ? 'Unpin' : 'Pin')
}

/**
 * The reminder chip: a button that opens the reminder box for editors, plain text for viewers.
 * @param {NoteRecord} current
 * @param {{ at: string, repeat?: string }} reminder
 * @param {boolean} readOnly
 */
export function reminderChip (current, reminder, readOnly) {
  const past = Date.parse(reminder.at) < Date.now()
  const repeat = reminder.repeat && reminder.repeat !== 'none' ? ` · ${reminder.repeat}` : ''
  const cls = past ? 'chip past' : 'chip'
  const content = [icon('clock', 14), `${when(reminder.at)}${repeat}`]
  const open = /** @type {any} */ (doors).reminderMenu
  if (readOnly || typeof open !== 'function') return el('span', { class: cls }, ...content)
  return el('button', {
    type: 'button',
    class: cls,
    onclick: event => {
      const held = notesById.get(current.id)
      if (held) open(event.currentTarget, held)
    }
  }, ...content)
}

/**
 * The meta row: notebook, reminder, tags, bin, view-only and the edit time.
 * @param {PanelSession} s
 * @param {NoteRecord} current
 */
export function renderMeta (s, current) {
  const notebookId = fieldValue(current.f, 'notebook', null)
  const notebook = typeof notebookId === 'string' ? notebooksById.get(notebookId) : undefined
  const notebookName = notebook ? String(fieldValue(notebook.f, 'name', '') ?? '') : ''
  const reminder = /** @type {any} */ (fieldValue(current.f, 'reminder', null))
  const tagValue = fieldValue(current.u, 'tags', [])
  const tags = Array.isArray(tagValue) ? tagValue : []
  const binned = fieldValue(current.f, 'binned', false) === true
  const edited = when(current.edited)
  const past = reminder != null && Date.parse(reminder.at) < Date.now()
  const { readOnly } = s
  renderIfChanged(s.parts.metaRow, [notebook ? notebookName : '', reminder, past, tags, binned, readOnly, edited], () => [
    notebook !== undefined && el('span', { class: 'chip' }, icon('book', 14), notebookName),
    reminder != null && typeof reminder.at === 'string' && reminderChip(current, reminder, readOnly),
    ...tags.map(tag => el('span', { class: 'chip' }, icon('tag', 14), String(tag))),
    binned && el('span', { class: 'chip warn' }, 'In the bin'),
    readOnly && el('span', { class: 'chip' }, icon('eye', 14), 'View only'),
    el('span', { class: 'edited muted small' }, `Edited ${edited}`)
  ])
}

/**
 * The file row of a checklist; empty for a note.
 * @param {PanelSession} s
 * @param {NoteRecord} current
 */
export function renderFiles (s, current) {
  const isList = fieldValue(current.f, 'kind', 'note') === 'list'
  const files = isList ? current.preview.files : []
  renderIfChanged(s.parts.fileRow, files, () => files.map(file => el('button', {
    type: 'button',
    class: 'att-chip',
    onclick: () => openAttachment(file).catch(reportFailure('Opening an attachment'))
  }, icon(isImage(file.mime) ? 'image' : 'file', 16), file.name)))
}

/**
 * The tools row. Each tool acts on the note as the store holds it at the click.
 * @param {PanelSession} s
 * @param {NoteRecord} current
 * @param {{ close: () => void, remount: () => void }} actions
 */
export function renderTools (s, current, actions) {
  const { readOnly } = s
  const archived = fieldValue(current.u, 'archived', false) === true
  const atClick = action => event => {
    const held = notesById.get(s.id)
    if (held) action(event.currentTarget, held)
  }
  const remind = /** @type {any} */ (doors).reminderMenu
  const loadShare = shareModules['../sharing/share.js']
  renderIfChanged(s.parts.toolsRow, [archived, readOnly], () => [
    !readOnly && typeof remind === 'function' && iconBtn('bell', 'Remind me', atClick(remind), opensMenu('dialog')),
    !readOnly && loadShare !== undefined && iconBtn('people', 'Share', atClick((button, held) => {
      loadShare()
        .then(module => /** @type {any} */ (module).shareNote(held))
        .catch(error => {
          reportFailure('Opening the share dialog')(error)
          toast(`Couldn't open sharing: ${error?.message ?? error}`)
        })
    })),
    !readOnly && iconBtn('palette', 'Colour', atClick(colourMenu), opensMenu('dialog')),
    !readOnly && iconBtn('image', 'Add image or file', () => pickFiles(s)),
    !readOnly && iconBtn('book', 'Notebook', atClick(notebookPicker), opensMenu()),
    iconBtn('tag', 'Tags', atClick(tagsMenu), opensMenu('dialog')),
    iconBtn(archived ? 'unarchive' : 'archive', archived ? 'Unarchive' : 'Archive', atClick((button, held) => {
      const nowArchived = fieldValue(held.u, 'archived', false) !== true
      setUserField(held, 'archived', nowArchived)
      toast(nowArchived ? 'Note archived' : 'Note unarchived')
      actions.close()
    })),
    iconBtn('more', 'More', atClick((button, held) => {
      noteActionsMenu(button, held, { inEditor: true, close: actions.close, remount: actions.remount })
    }), opensMenu())
  ])
}
