// The row of formatting buttons above a note's rich-text body, and the link prompt.

import { el, iconBtn, promptBox, rovingFocus } from '../ui/kit.js'
import { tableMenu } from './table-menu.js'

/**
 * @typedef {object} ToolbarButton
 * @property {string} icon
 * @property {string} title also the button's aria-label
 * @property {(editor: import('@tiptap/core').Editor) => void} command
 * @property {(editor: import('@tiptap/core').Editor) => boolean} [active]
 * @property {boolean} [toggle] a button that turns a format on and off, so it tells whether it is on
 */

/**
 * The address a typed link text stands for: as typed when it starts with a scheme (letters and a
 * colon, any case), else https in front. Disallowed schemes are then refused by the link mark.
 * @param {string} text a non-empty, trimmed text
 * @returns {string}
 */
export function linkAddress (text) {
  return /^[a-z]+:/i.test(text) ? text : 'https://' + text
}

/**
 * Asks for the address of the link at the selection. A cancel changes nothing, an empty text
 * removes the link, anything else sets it over the whole link under the caret.
 * @param {import('@tiptap/core').Editor} editor
 */
export async function editLink (editor) {
  const current = editor.getAttributes('link').href || ''
  const text = await promptBox('Link', current, 'Save', 'https://…')
  if (text === undefined || editor.isDestroyed) return
  if (text === '') {
    editor.chain().focus().extendMarkRange('link').unsetLink().run()
    return
  }
  editor.chain().focus().extendMarkRange('link').setLink({ href: linkAddress(text) }).run()
}

/**
 * Runs a command of the editor's chain after focusing it.
 * @param {(chain: *) => *} build
 * @returns {(editor: import('@tiptap/core').Editor) => void}
 */
const chained = build => editor => { build(editor.chain().focus()).run() }

/**
 * The buttons in their order; null stands for a separator.
 * @param {() => void} pickFiles
 * @returns {(ToolbarButton|null)[]}
 */
function toolbarButtons (pickFiles) {
  return [
    { icon: 'undo', title: 'Undo', command: chained(c => c.undo()) },
    { icon: 'redo', title: 'Redo', command: chained(c => c.redo()) },
    null,
    { icon: 'h1', title: 'Heading', command: chained(c => c.toggleHeading({ level: 1 })), active: e => e.isActive('heading', { level: 1 }), toggle: true },
    { icon: 'h2', title: 'Subheading', command: chained(c => c.toggleHeading({ level: 2 })), active: e => e.isActive('heading', { level: 2 }), toggle: true },
    { icon: 'bold', title: 'Bold', command: chained(c => c.toggleBold()), active: e => e.isActive('bold'), toggle: true },
    { icon: 'italic', title: 'Italic', command: chained(c => c.toggleItalic()), active: e => e.isActive('italic'), toggle: true },
    { icon: 'underline', title: 'Underline', command: chained(c => c.toggleUnderline()), active: e => e.isActive('underline'), toggle: true },
    { icon: 'strike', title: 'Strikethrough', command: chained(c => c.toggleStrike()), active: e => e.isActive('strike'), toggle: true },
    { icon: 'highlight', title: 'Highlight', command: chained(c => c.toggleHighlight()), active: e => e.isActive('highlight'), toggle: true },
    null,
    { icon: 'checks', title: 'Checklist', command: chained(c => c.toggleTaskList()), active: e => e.isActive('taskList'), toggle: true },
    { icon: 'bullets', title: 'Bulleted list', command: chained(c => c.toggleBulletList()), active: e => e.isActive('bulletList'), toggle: true },
    { icon: 'numbers', title: 'Numbered list', command: chained(c => c.toggleOrderedList()), active: e => e.isActive('orderedList'), toggle: true },
    { icon: 'quote', title: 'Quote', command: chained(c => c.toggleBlockquote()), active: e => e.isActive('blockquote'), toggle: true },
    { icon: 'code', title: 'Code', command: chained(c => c.toggleCodeBlock()), active: e => e.isActive('codeBlock'), toggle: true },
    {
      icon: 'table',
      title: 'Table',
      command: editor => {
        if (editor.isActive('table')) tableMenu(editor)
        else editor.chain().focus().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run()
      }
    },
    { icon: 'rule', title: 'Line', command: chained(c => c.setHorizontalRule()) },
    { icon: 'link', title: 'Link', command: editor => { editLink(editor).catch(reportLinkFailure) }, active: e => e.isActive('link') },
    { icon: 'attach', title: 'Attach a file', command: () => pickFiles() }
  ]
}

/** A failed link edit leaves the body as it was; the console keeps the reason. */
function reportLinkFailure (error) {
  console.error('The link could not be changed.', error)
}

/**
 * Fills the toolbar element with the formatting buttons for the editor and keeps their active
 * states in step with the caret. The subscriptions end with the editor.
 * @param {HTMLElement} toolbar the panel's "fmt-bar" element
 * @param {import('@tiptap/core').Editor} editor
 * @param {() => void} pickFiles
 * @returns {void}
 */
export function formattingToolbar (toolbar, editor, pickFiles) {
  /** @type {{ button: HTMLElement, active: (editor: *) => boolean, toggle: boolean }[]} */
  const withActive = []

  /** Lights every button whose test holds at the selection. */
  function refreshActive () {
    if (editor.isDestroyed) return
    for (const { button, active, toggle } of withActive) {
      const on = Boolean(active(editor))
      button.classList.toggle('on', on)
      if (toggle) button.setAttribute('aria-pressed', on ? 'true' : 'false')
    }
  }

  const children = toolbarButtons(pickFiles).map(spec => {
    if (spec === null) return el('span', { class: 'sep' })
    const button = iconBtn(spec.icon, spec.title, () => {
      spec.command(editor)
      refreshActive()
    })
    if (spec.active) withActive.push({ button, active: spec.active, toggle: spec.toggle === true })
    return button
  })
  toolbar.append(...children)
  // One Tab stop for the whole row; the arrow keys walk it.
  rovingFocus(toolbar, 'button', { axis: 'horizontal' })
  editor.on('selectionUpdate', refreshActive)
  editor.on('transaction', refreshActive)
  refreshActive()
}
