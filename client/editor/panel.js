// The note editor panel: the modal panel in which one note is read and changed. It holds the
// note's open document for as long as it is open, so every keystroke changes the document itself
// and reaches the store through the document's own update path; everything it takes at opening
// is given back, in reverse, when it closes. At most one panel is open at a time.

import { Editor } from '@tiptap/core'
import Collaboration from '@tiptap/extension-collaboration'
import CollaborationCaret from '@tiptap/extension-collaboration-caret'
import { Placeholder } from '@tiptap/extensions'
import * as Y from 'yjs'
import { saveFile } from '../bridge/shell.js'
import {
  canEdit, currentUser, deleteNoteLocally, fieldValue, isEmptyNote, notebooksById, notesById,
  onDocReplaced, onStoreChange, openDoc, releaseDoc, remoteOrigin, setSharedField, setUserField, transactNote
} from '../store/index.js'
import { addFile, fileBlob, isImage } from '../store/files.js'
import { closeLiveNote, openLiveNote, sendAwareness } from '../sync/live.js'
import { clear, closeMenu, dialog, el, icon, iconBtn, toast, when } from '../ui/kit.js'
import { registerDoors } from '../ui/doors.js'
import { colourMenu, noteActionsMenu, notebookPicker, tagsMenu } from '../ui/menus.js'
import { checklistEditor } from './checklist.js'
import {
  destroyPresence, detachPresence, presenceUser, renderAvatars, setupPresence
} from './presence.js'
import { editorExtensions } from './schema.js'
import { formattingToolbar } from './toolbar.js'

/** The largest attachment, in bytes (25 MB); one byte more is refused. */
export const maxAttachmentBytes = 25 * 1024 * 1024

/**
 * How the app shell opens the panel.
 * @typedef {object} EditorOptions
 * @property {boolean} [isNew] the note was created for this opening
 * @property {() => void} [onClosed] runs once after the panel closed, or when none could open
 * @property {{ in: 'title' | 'body', from: number, to: number }} [caret] where the caret goes once
 *   open, as far as the content allows: a panel built again on a replaced document keeps it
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

/** Reports a failure nobody waits for; the user has already been told what they can act on. */
const reportFailure = what => error => {
  console.error(`${what} failed`, error)
}

const isHighSurrogate = unit => unit >= 0xD800 && unit <= 0xDBFF
const isLowSurrogate = unit => unit >= 0xDC00 && unit <= 0xDFFF

/**
 * Makes the title text equal to `value` by deleting and inserting only the range between the
 * longest common prefix and suffix, so title edits on two devices merge character by character.
 * The range never starts or ends inside a surrogate pair: Yjs turns a half pair into U+FFFD.
 * @param {import('yjs').Doc} doc
 * @param {import('yjs').Text} text the document's `title`
 * @param {string} value
 */
export function setTitleText (doc, text, value) {
  const old = text.toString()
  if (old === value) return
  const shorter = Math.min(old.length, value.length)
  let prefix = 0
  while (prefix < shorter && old.charCodeAt(prefix) === value.charCodeAt(prefix)) prefix++
  if (prefix > 0 && isHighSurrogate(old.charCodeAt(prefix - 1))) prefix--
  let suffix = 0
  while (
    suffix < old.length - prefix && suffix < value.length - prefix &&
    old.charCodeAt(old.length - 1 - suffix) === value.charCodeAt(value.length - 1 - suffix)
  ) suffix++
  if (suffix > 0 && isLowSurrogate(old.charCodeAt(old.length - suffix))) suffix--
  const deleted = old.length - prefix - suffix
  const inserted = value.length - prefix - suffix
  doc.transact(() => {
    if (deleted > 0) text.delete(prefix, deleted)
    if (inserted > 0) text.insert(prefix, value.slice(prefix, value.length - suffix))
  })
}

/**
 * The files of one pick, paste or drop split by `maxAttachmentBytes`, in their order.
 * @param {File[]} files
 */
export function splitBySize (files) {
  return {
    accepted: files.filter(file => file.size <= maxAttachmentBytes),
    refused: files.filter(file => file.size > maxAttachmentBytes)
  }
}

/**
 * The one toast for the files refused together.
 * @param {string[]} names
 */
export const oversizeText = names => `${names.join(', ')} ${names.length === 1 ? 'is' : 'are'} over 25 MB, so can't be added.`

/**
 * Opens an attachment: images and PDFs in a viewer, anything else through the save dialog.
 * A PDF is framed only as a PDF: its object address is made from a Blob typed
 * "application/pdf" whatever the stored type says, and the frame is sandboxed, so bytes that
 * are really a page never run with the app's origin (which reaches the shell's bridge).
 * @param {{ id: string, name?: string, mime?: string }} attributes
 */
export async function openAttachment (attributes) {
  const name = typeof attributes.name === 'string' ? attributes.name : String(attributes.name ?? '')
  const mime = String(attributes.mime ?? '')
  const blob = await fileBlob(String(attributes.id))
  if (!blob) {
    toast("That file isn't on this device yet. It'll download when you're online.")
    return
  }
  const saveName = name || 'file'
  const download = () => saveFile(saveName, blob).catch(error => toast(String(error?.message ?? error)))
  if (!isImage(mime) && mime !== 'application/pdf') {
    await download()
    return
  }
  const isPdf = mime === 'application/pdf'
  const url = URL.createObjectURL(isPdf ? new Blob([blob], { type: 'application/pdf' }) : blob)
  const view = isPdf
    ? el('iframe', { class: 'viewer-frame', src: url, title: name, sandbox: '' })
    : el('img', { class: 'viewer-img', src: url, alt: name })
  dialog({
    title: name,
    body: view,
    wide: true,
    actions: [el('button', { type: 'button', class: 'btn', onclick: download }, icon('download', 18), 'Download')],
    onClose: () => URL.revokeObjectURL(url)
  })
}

/** The note's colour id for the card; "default" when unset. */
const colourOf = note => String(fieldValue(note.f, 'colour', 'default') ?? 'default')

/** The notice names this note, or everything. */
const concerns = (change, id) => change.all === true || change.note === id

/**
 * Rebuilds a row only when the JSON text of what it shows has changed.
 * @param {HTMLElement} row
 * @param {unknown} inputs
 * @param {() => (Node | string | false | null)[]} build
 */
function renderIfChanged (row, inputs, build) {
  const signature = JSON.stringify(inputs)
  if (row.dataset.signature === signature) return
  row.dataset.signature = signature
  clear(row, build())
}

/** Sizes a growing text box to its content, so it never shows a scroll bar. */
function sizeToContent (field) {
  field.style.height = 'auto'
  field.style.height = `${field.scrollHeight}px`
}

/**
 * Closes the open panel, if any, and opens one for the note with that id.
 * @param {string} id
 * @param {EditorOptions} [options]
 */
export function openEditor (id, options = {}) {
  if (currentEditor !== null) currentEditor.close()
  const onClosed = options.onClosed ?? (() => {})
  const isNew = options.isNew === true
  const note = notesById.get(id)
  if (note === undefined) {
    toast("That note isn't on this device.")
    onClosed()
    return
  }
  const doc = openDoc(note)
  const readOnly = !canEdit(note)
  openLiveNote(id)
  const presence = setupPresence(id, doc, presenceUser(currentUser), sendAwareness)
  const awareness = presence.awareness
  const titleText = doc.getText('title')

  /** @type {Editor | null} */
  let editor = null
  /** @type {{ destroy: () => void, focus: () => void } | null} */
  let checklist = null
  let lastKind = fieldValue(note.f, 'kind', 'note')
  let closed = false
  // Closed only to be built again on a replaced document: the same opening goes on.
  let reopening = false

  const titleField = /** @type {HTMLTextAreaElement} */ (el('textarea', {
    class: 'ed-title',
    placeholder: 'Title',
    rows: 1,
    'aria-label': 'Title',
    spellcheck: 'true',
    readonly: readOnly,
    value: titleText.toString(),
    oninput: () => {
      const value = titleField.value.replace(/\n/g, ' ')
      setTitleText(doc, titleText, value)
      // A pasted line break is shown as the space it was stored as.
      if (value !== titleField.value) {
        const { selectionStart, selectionEnd } = titleField
        titleField.value = value
        titleField.setSelectionRange(selectionStart, selectionEnd)
      }
      sizeToContent(titleField)
    },
    onkeydown: event => {
      if (event.key === 'Enter') {
        event.preventDefault()
        focusBody()
      }
    }
  }))
  const presenceRow = el('div', { class: 'presence' })
  const pinButton = iconBtn('pin', 'Pin', () => {
    const current = notesById.get(id)
    if (current) setUserField(current, 'pinned', !fieldValue(current.u, 'pinned', false))
  }, { class: 'pin-btn' })
  const toolbar = el('div', { class: 'fmt-bar', role: 'toolbar', 'aria-label': 'Formatting' })
  const body = el('div', { class: 'ed-body' })
  const fileRow = el('div', { class: 'list-files' })
  const metaRow = el('div', { class: 'ed-meta' })
  const toolsRow = el('div', { class: 'ed-tools' })
  const backdrop = el('div', { class: 'editor-backdrop', onclick: () => close() })
  const card = el('div', { class: 'editor-card', 'data-colour': colourOf(note) },
    el('div', { class: 'ed-head' }, titleField, presenceRow, pinButton),
    toolbar,
    body,
    fileRow,
    metaRow,
    el('div', { class: 'ed-foot' },
      toolsRow,
      el('button', { type: 'button', class: 'btn ghost', onclick: () => close() }, 'Close'))
  )
  const panel = el('div', { class: 'editor-panel', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Note' },
    backdrop, card)

  // Changes that did not start in this field: another device, or the version restore.
  const titleObserver = (event, transaction) => {
    if (transaction.origin !== remoteOrigin && transaction.local) return
    const stored = titleText.toString()
    if (titleField.value === stored) return
    const start = titleField.selectionStart ?? 0
    titleField.value = stored
    const caret = Math.min(start, stored.length)
    titleField.setSelectionRange(caret, caret)
    sizeToContent(titleField)
  }
  titleText.observe(titleObserver)

  function focusBody () {
    if (editor !== null) {
      editor.view.focus()
      editor.commands.focus('start')
    } else if (checklist !== null) {
      checklist.focus()
    }
  }

  /** @param {FileList | File[] | null | undefined} list */
  function takeFiles (list) {
    if (!list || list.length === 0 || readOnly) return false
    addFiles([...list]).catch(reportFailure('Adding files'))
    return true
  }

  function pickFiles (accept = '') {
    const input = /** @type {HTMLInputElement} */ (el('input', { type: 'file', multiple: true, accept }))
    input.addEventListener('change', () => {
      addFiles([...(input.files ?? [])]).catch(reportFailure('Adding files'))
    })
    input.click()
  }

  /**
   * Stores the files one after another and puts each into the note in the order given.
   * @param {File[]} files
   */
  async function addFiles (files) {
    const target = notesById.get(id)
    if (target === undefined) return
    const { accepted, refused } = splitBySize(files)
    if (refused.length > 0) toast(oversizeText(refused.map(file => file.name)))
    for (const file of accepted) {
      const info = await addFile(target.id, file)
      const attrs = { id: info.id, name: info.name, mime: info.mime, size: info.size }
      if (editor !== null && !closed) {
        editor.chain().focus().insertContent({ type: 'attachment', attrs }).run()
        continue
      }
      // A checklist, or a panel closed meanwhile: the file goes at the end of the body, so no
      // stored file is left without a place in its note.
      const current = notesById.get(id)
      if (current === undefined) continue
      transactNote(current, changed => {
        const element = new Y.XmlElement('attachment')
        element.setAttribute('id', attrs.id)
        element.setAttribute('name', attrs.name)
        element.setAttribute('mime', attrs.mime)
        element.setAttribute('size', String(attrs.size))
        changed.getXmlFragment('body').push([element])
      })
      if (!closed) mountBody()
    }
  }

  /** Takes down whichever body editor is mounted. */
  function unmountBody () {
    if (editor !== null) {
      editor.destroy()
      editor = null
    }
    if (checklist !== null) {
      checklist.destroy()
      checklist = null
    }
  }

  function mountBody () {
    unmountBody()
    clear(body)
    clear(toolbar)
    const current = notesById.get(id)
    const kind = current ? fieldValue(current.f, 'kind', 'note') : lastKind
    if (kind === 'list') {
      toolbar.hidden = true
      checklist = checklistEditor(body, doc, readOnly)
      return
    }
    toolbar.hidden = readOnly
    const prose = el('div', { class: 'prose' })
    body.append(prose)
    editor = new Editor({
      element: prose,
      editable: !readOnly,
      extensions: [
        ...editorExtensions(),
        Placeholder.configure({ placeholder: 'Take a note…' }),
        Collaboration.configure({ document: doc, field: 'body' }),
        CollaborationCaret.configure({ provider: { awareness }, user: presence.user })
      ],
      editorProps: {
        handlePaste: (view, event) => takeFiles(event.clipboardData?.files),
        handleDrop: (view, event) => takeFiles(event.dataTransfer?.files)
      }
    })
    formattingToolbar(toolbar, editor, pickFiles)
    prose.addEventListener('open-attachment', event => {
      openAttachment(/** @type {CustomEvent} */ (event).detail).catch(reportFailure('Opening an attachment'))
    })
  }

  function refreshPanel () {
    if (closed) return
    const current = notesById.get(id)
    if (current === undefined) {
      close()
      return
    }
    card.setAttribute('data-colour', colourOf(current))
    const pinned = fieldValue(current.u, 'pinned', false) === true
    pinButton.classList.toggle('on', pinned)
    pinButton.setAttribute('aria-pressed', pinned ? 'true' : 'false')
    pinButton.title = pinned ? 'Unpin' : 'Pin'
    pinButton.setAttribute('aria-label', pinned ? 'Unpin' : 'Pin')
    renderMeta(current)
    renderAvatars(presenceRow, awareness, current.people)
    renderFiles(current)
    renderTools(current)
  }

  /** @param {import('../store/records.js').NoteRecord} current */
  function renderMeta (current) {
    const notebookId = fieldValue(current.f, 'notebook', null)
    const notebook = typeof notebookId === 'string' ? notebooksById.get(notebookId) : undefined
    const notebookName = notebook ? String(fieldValue(notebook.f, 'name', '') ?? '') : ''
    const reminder = /** @type {any} */ (fieldValue(current.f, 'reminder', null))
    const tagValue = fieldValue(current.u, 'tags', [])
    const tags = Array.isArray(tagValue) ? tagValue : []
    const binned = fieldValue(current.f, 'binned', false) === true
    const edited = when(current.edited)
    renderIfChanged(metaRow, [notebook ? notebookName : '', reminder, tags, binned, readOnly, edited], () => [
      notebook !== undefined && el('span', { class: 'chip' }, icon('book', 14), notebookName),
      reminder != null && typeof reminder.at === 'string' && reminderChip(reminder),
      ...tags.map(tag => el('span', { class: 'chip' }, icon('tag', 14), String(tag))),
      binned && el('span', { class: 'chip warn' }, 'In the bin'),
      readOnly && el('span', { class: 'chip' }, icon('eye', 14), 'View only'),
      el('span', { class: 'edited muted small' }, `Edited ${edited}`)
    ])
  }

  /** @param {{ at: string, repeat?: string }} reminder */
  function reminderChip (reminder) {
    const past = Date.parse(reminder.at) < Date.now()
    const repeat = reminder.repeat && reminder.repeat !== 'none' ? ` · ${reminder.repeat}` : ''
    // The reminder box arrives with the reminders; until then the chip only shows the time.
    return el('span', { class: past ? 'chip past' : 'chip' }, icon('clock', 14), `${when(reminder.at)}${repeat}`)
  }

  /** @param {import('../store/records.js').NoteRecord} current */
  function renderFiles (current) {
    const isList = fieldValue(current.f, 'kind', 'note') === 'list'
    const files = isList ? current.preview.files : []
    renderIfChanged(fileRow, files, () => files.map(file => el('button', {
      type: 'button',
      class: 'att-chip',
      onclick: () => openAttachment(file).catch(reportFailure('Opening an attachment'))
    }, icon(isImage(file.mime) ? 'image' : 'file', 16), file.name)))
  }

  /** @param {import('../store/records.js').NoteRecord} current */
  function renderTools (current) {
    const archived = fieldValue(current.u, 'archived', false) === true
    const atClick = action => event => {
      const held = notesById.get(id)
      if (held) action(event.currentTarget, held)
    }
    renderIfChanged(toolsRow, [archived, readOnly], () => [
      !readOnly && iconBtn('palette', 'Colour', atClick(colourMenu)),
      !readOnly && iconBtn('image', 'Add image or file', () => pickFiles()),
      !readOnly && iconBtn('book', 'Notebook', atClick(notebookPicker)),
      iconBtn('tag', 'Tags', atClick(tagsMenu)),
      iconBtn(archived ? 'unarchive' : 'archive', archived ? 'Unarchive' : 'Archive', atClick((button, held) => {
        const nowArchived = fieldValue(held.u, 'archived', false) !== true
        setUserField(held, 'archived', nowArchived)
        toast(nowArchived ? 'Note archived' : 'Note unarchived')
        close()
      })),
      iconBtn('more', 'More', atClick((button, held) => {
        noteActionsMenu(button, held, { inEditor: true, close, remount: () => { if (!closed) mountBody() } })
      }))
    ])
  }

  // Capturing, so a menu or dialog open at the moment of the key press is seen before its own
  // handling closes it: that Escape is theirs, and the panel stays.
  const onKey = event => {
    if (event.key !== 'Escape') return
    if (document.querySelector('dialog[open], .menu')) return
    event.preventDefault()
    close()
  }

  function close () {
    if (closed) return
    closed = true
    stopReplaced()
    closeMenu()
    document.removeEventListener('keydown', onKey, true)
    stopRefresh()
    stopKindWatch()
    awareness.off('change', refreshPanel)
    detachPresence(presence)
    titleText.unobserve(titleObserver)
    unmountBody()
    destroyPresence(presence)
    releaseDoc(id)
    closeLiveNote(id)
    panel.remove()
    document.body.classList.remove('editing')
    if (currentEditor !== null && currentEditor.close === close) currentEditor = null
    if (reopening) return
    const held = notesById.get(id)
    if (held !== undefined && isNew && isEmptyNote(held) && held.owner === currentUser.sub) {
      if (held.known) setSharedField(held, 'binned', true)
      else deleteNoteLocally(id).catch(reportFailure('Removing an empty new note'))
    }
    onClosed()
  }

  /**
   * Where the caret is in the panel, if it is in the title or the body.
   * @returns {EditorOptions['caret']}
   */
  function caretNow () {
    if (document.activeElement === titleField) {
      return { in: 'title', from: titleField.selectionStart, to: titleField.selectionEnd }
    }
    if (editor !== null && editor.isFocused) {
      return { in: 'body', from: editor.state.selection.from, to: editor.state.selection.to }
    }
    return undefined
  }

  /** @param {NonNullable<EditorOptions['caret']>} caret */
  function placeCaret (caret) {
    if (caret.in === 'title') {
      const end = titleField.value.length
      titleField.focus()
      titleField.setSelectionRange(Math.min(caret.from, end), Math.min(caret.to, end))
    } else if (editor !== null) {
      const size = editor.state.doc.content.size
      editor.view.focus()
      editor.commands.setTextSelection({ from: Math.min(caret.from, size), to: Math.min(caret.to, size) })
    } else {
      focusBody()
    }
  }

  // The service's copy took the place of the open document (a refused change was reloaded):
  // the panel is built again on the new one, so what is typed next builds on what the service has.
  const stopReplaced = onDocReplaced(noteId => {
    if (noteId !== id || closed) return
    const caret = caretNow()
    reopening = true
    close()
    openEditor(id, { ...options, caret })
  })

  const stopRefresh = onStoreChange(change => {
    if (concerns(change, id)) refreshPanel()
  })
  awareness.on('change', refreshPanel)
  const stopKindWatch = onStoreChange(change => {
    const current = notesById.get(id)
    if (closed || current === undefined || !concerns(change, id)) return
    const kind = fieldValue(current.f, 'kind', 'note')
    if (kind === lastKind) return
    lastKind = kind
    mountBody()
  })
  mountBody()
  refreshPanel()
  document.body.append(panel)
  document.body.classList.add('editing')
  requestAnimationFrame(() => {
    if (closed) return
    sizeToContent(titleField)
    // A click into the card before this frame has put the caret where the user wants it.
    if (readOnly || card.contains(document.activeElement)) return
    if (options.caret !== undefined) {
      placeCaret(options.caret)
      return
    }
    if (isNew && titleText.length === 0) titleField.focus()
    else focusBody()
  })
  document.addEventListener('keydown', onKey, true)
  currentEditor = { id, close }
}

// Lower modules reach these through their doors.
registerDoors({ openEditor, currentEditorNoteId })
