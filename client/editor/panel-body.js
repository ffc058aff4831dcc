// The panel's body: the rich-text editor of a note or the checklist editor of a list (never
// both), the files picked, pasted or dropped into it, the first caret, and the attachment viewer.

import { Editor } from '@tiptap/core'
import Collaboration from '@tiptap/extension-collaboration'
import { Placeholder } from '@tiptap/extensions'
import { GapCursor } from '@tiptap/pm/gapcursor'
import { TextSelection } from '@tiptap/pm/state'
import * as Y from 'yjs'
import { saveFile } from '../platform/shell.js'
import { fieldValue, holdsMoreBlocksThan, holdsMoreRunsThan, nestsDeeperThan, notesById, transactNote, withoutEditTime } from '../store/index.js'
import { addFile, fileBlob, isImage } from '../store/files.js'
import { clear, dialog, el, icon, toast } from '../ui/kit.js'
import { checklistEditor } from './checklist.js'
import { MAX_BODY_BLOCKS, MAX_BODY_DEPTH, MAX_BODY_RUNS, MAX_CHECKLIST_ITEMS, MAX_NOTE_BYTES, countBody, fitFileName } from './limits.js'
import { presenceCaret } from './presence.js'
import { editorExtensions } from './schema.js'
import { formattingToolbar } from './toolbar.js'

/** @typedef {import('./panel.js').PanelSession} PanelSession */

/** The largest attachment, in bytes (25 MB); one byte more is refused. */
export const maxAttachmentBytes = 25 * 1024 * 1024

/** Reports a failure nobody waits for; the user has already been told what they can act on. */
export const reportFailure = what => error => {
  console.error(`${what} failed`, error)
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

/**
 * The selection the body starts with: a text caret at the start of the first text block, else
 * a gap cursor at the very start. Never a node selection, which the first key would replace (a
 * body that starts with an image would lose it).
 * @param {import('@tiptap/pm/model').Node} doc
 * @returns {import('@tiptap/pm/state').Selection | null}
 */
export function firstCaret (doc) {
  let caret = -1
  doc.descendants((node, pos) => {
    if (caret >= 0) return false
    if (node.isTextblock) {
      caret = pos + 1
      return false
    }
    return true
  })
  if (caret >= 0) return TextSelection.create(doc, caret)
  const start = doc.resolve(0)
  // valid() is the library's own test of a gap position, left out of its typings.
  return /** @type {any} */ (GapCursor).valid(start) ? new GapCursor(start) : null
}

/** @param {PanelSession} s */
export function focusBody (s) {
  if (s.editor !== null) {
    const { view } = s.editor
    const caret = firstCaret(view.state.doc)
    // WebKitGTK tells a screen reader of a caret moved in the same turn as the focus before the
    // focus itself, and the note opened is then not announced: the page's caret goes there
    // first, while the focus is elsewhere, so that focusing moves nothing.
    if (caret !== null) putPageCaret(view, caret.from)
    view.focus()
    if (caret !== null) view.dispatch(view.state.tr.setSelection(caret).scrollIntoView())
  } else if (s.checklist !== null) {
    s.checklist.focus()
  }
}

/**
 * Puts the page's own caret at a position of the body, leaving the editor's state alone.
 * @param {import('@tiptap/pm/view').EditorView} view
 * @param {number} position
 */
function putPageCaret (view, position) {
  const selection = document.getSelection()
  if (selection === null) return
  try {
    const { node, offset } = view.domAtPos(position)
    const range = document.createRange()
    range.setStart(node, offset)
    range.collapse(true)
    selection.removeAllRanges()
    selection.addRange(range)
  } catch {
    // A position the page cannot show: focusing places the caret as before.
  }
}

/**
 * Starts adding the files, unless there are none or the panel only shows the note; true when
 * it took them, so the editor skips its own paste or drop.
 * @param {PanelSession} s
 * @param {FileList | File[] | null | undefined} list
 */
export function takeFiles (s, list) {
  if (!list || list.length === 0 || s.readOnly) return false
  addFiles(s, [...list]).catch(reportFailure('Adding files'))
  return true
}

/** What a paste or drop too large for its note says. */
export const TOO_MUCH_TEXT = `That's more than one note can hold (up to ${Math.floor(MAX_NOTE_BYTES / 104_857.6) / 10} MB), so it wasn't added.`

/** What a paste or drop of more blocks or runs of text than its note may hold says. */
export const TOO_MANY_PIECES = `That would give this note more than ${MAX_BODY_BLOCKS.toLocaleString('en-GB')} paragraphs and other blocks ` +
  `or ${MAX_BODY_RUNS.toLocaleString('en-GB')} pieces of differently formatted text, more than the editor can show, so it wasn't added.`

/**
 * Refuses, with a toast, a paste or drop that would make the note larger than the service takes,
 * or give it more blocks or runs of text than the editor opens: synced, it would be refused at
 * every run, and it would not open again. Each character and node of the slice takes a byte at
 * least; true when refused, so the editor adds nothing.
 * @param {PanelSession} s
 * @param {import('@tiptap/pm/model').Slice | null | undefined} slice
 */
export function refuseTooMuch (s, slice) {
  const added = slice?.content.size ?? 0
  if (added === 0) return false
  if (added + Y.encodeStateAsUpdate(s.doc).byteLength > MAX_NOTE_BYTES) {
    toast(TOO_MUCH_TEXT)
    return true
  }
  const { blocks, runs } = countBody(/** @type {import('@tiptap/pm/model').Slice} */ (slice).content)
  const body = s.doc.getXmlFragment('body')
  if (blocks <= MAX_BODY_BLOCKS && runs <= MAX_BODY_RUNS &&
      !holdsMoreBlocksThan(body, MAX_BODY_BLOCKS - blocks) && !holdsMoreRunsThan(body, MAX_BODY_RUNS - runs)) return false
  toast(TOO_MANY_PIECES)
  return true
}

/**
 * Opens the file chooser; the chosen files are added.
 * @param {PanelSession} s
 * @param {string} [accept]
 */
export function pickFiles (s, accept = '') {
  const input = /** @type {HTMLInputElement} */ (el('input', { type: 'file', multiple: true, accept }))
  input.addEventListener('change', () => {
    addFiles(s, [...(input.files ?? [])]).catch(reportFailure('Adding files'))
  })
  input.click()
}

/**
 * Stores the files one after another and puts each into the note in the order given.
 * @param {PanelSession} s
 * @param {File[]} files
 */
export async function addFiles (s, files) {
  const target = notesById.get(s.id)
  if (target === undefined) return
  const { accepted, refused } = splitBySize(files)
  if (refused.length > 0) toast(oversizeText(refused.map(file => file.name)))
  for (const file of accepted) {
    // The service refuses longer names at upload, for good.
    const info = await addFile(target.id, file, fitFileName(file.name))
    const attrs = { id: info.id, name: info.name, mime: info.mime, size: info.size }
    if (s.editor !== null && !s.closed) {
      s.editor.chain().focus().insertContent({ type: 'attachment', attrs }).run()
      continue
    }
    // A checklist, or a panel closed meanwhile: the file goes at the end of the body, so no
    // stored file is left without a place in its note.
    const current = notesById.get(s.id)
    if (current === undefined) continue
    transactNote(current, changed => {
      const element = new Y.XmlElement('attachment')
      element.setAttribute('id', attrs.id)
      element.setAttribute('name', attrs.name)
      element.setAttribute('mime', attrs.mime)
      element.setAttribute('size', String(attrs.size))
      changed.getXmlFragment('body').push([element])
    })
    if (!s.closed) mountBody(s)
  }
}

/** Why a body of more runs of text than the editor lays out in good time is not opened. */
export const TOO_MANY_RUNS = `its body has more than ${MAX_BODY_RUNS.toLocaleString('en-GB')} pieces of differently formatted text, more than the editor can show.`

/**
 * Takes down whichever body editor is mounted.
 * @param {PanelSession} s
 */
export function unmountBody (s) {
  if (s.editor !== null) {
    s.editor.destroy()
    s.editor = null
  }
  if (s.checklist !== null) {
    s.checklist.destroy()
    s.checklist = null
  }
}

/**
 * Builds the body for the note's kind, from scratch.
 * @param {PanelSession} s
 */
export function mountBody (s) {
  unmountBody(s)
  const { body, toolbar } = s.parts
  clear(body)
  clear(toolbar)
  const current = notesById.get(s.id)
  const kind = current ? fieldValue(current.f, 'kind', 'note') : s.lastKind
  if (kind === 'list') {
    // Thousands of rows of controls hold the page for as long as they take to lay out.
    if (s.doc.getArray('items').length > MAX_CHECKLIST_ITEMS) {
      throw new Error(`its checklist has more than ${MAX_CHECKLIST_ITEMS.toLocaleString('en-GB')} items, more than the editor can show.`)
    }
    toolbar.hidden = true
    s.checklist = checklistEditor(body, s.doc, s.readOnly)
    return
  }
  // Laying out a body past the bound would hold the page for as long as it takes.
  const tooMany = () => new Error(`its body has more than ${MAX_BODY_BLOCKS.toLocaleString('en-GB')} paragraphs and other blocks, more than the editor can show.`)
  const fragment = s.doc.getXmlFragment('body')
  if (fragment.length > MAX_BODY_BLOCKS) throw tooMany()
  // The editor builds and draws a body by recursion; one nested past what it can take would
  // overflow the stack half-way through.
  if (nestsDeeperThan(fragment, MAX_BODY_DEPTH)) {
    throw new Error(`its body nests deeper than ${MAX_BODY_DEPTH} levels.`)
  }
  if (holdsMoreBlocksThan(fragment, MAX_BODY_BLOCKS)) throw tooMany()
  if (holdsMoreRunsThan(fragment, MAX_BODY_RUNS)) throw new Error(TOO_MANY_RUNS)
  toolbar.hidden = s.readOnly
  const prose = el('div', { class: 'prose' })
  body.append(prose)
  // The editor settles the body into its own form at its first transaction (a paragraph after
  // a closing list, table or file); settled here, that is no edit of the note.
  s.editor = withoutEditTime(() => {
    const editor = new Editor({
      element: prose,
      editable: !s.readOnly,
      extensions: [
        ...editorExtensions(),
        Placeholder.configure({ placeholder: 'Take a note…' }),
        Collaboration.configure({ document: s.doc, field: 'body' }),
        presenceCaret(s.presence.awareness, s.presence.user)
      ],
      editorProps: {
        // The text box is named for a screen reader; its placeholder is gone once one types.
        attributes: { 'aria-label': 'Note text', 'aria-multiline': 'true' },
        handlePaste: (view, event, slice) => takeFiles(s, event.clipboardData?.files) || refuseTooMuch(s, slice),
        // A move within the note adds nothing.
        handleDrop: (view, event, slice, moved) => takeFiles(s, event.dataTransfer?.files) || (!moved && refuseTooMuch(s, slice))
      }
    })
    // A viewer's copy is not written to at all.
    if (!s.readOnly) editor.view.dispatch(editor.state.tr.setMeta('addToHistory', false))
    return editor
  })
  formattingToolbar(toolbar, s.editor, () => pickFiles(s))
  prose.addEventListener('open-attachment', event => {
    openAttachment(/** @type {CustomEvent} */ (event).detail).catch(reportFailure('Opening an attachment'))
  })
}
