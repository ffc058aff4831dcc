// The editor's pieces mounted the way the note panel mounts them, handed to the test through one
// global. The test drives them with real keys, clicks, paste and drag events.

import * as Y from 'yjs'
import { Awareness } from 'y-protocols/awareness'
import { Editor } from '@tiptap/core'
import { Placeholder } from '@tiptap/extensions'
import { Collaboration } from '@tiptap/extension-collaboration'
import { presenceCaret } from '../../../../client/editor/presence.js'
import { prosemirrorToYXmlFragment, yXmlFragmentToProsemirrorJSON } from '@tiptap/y-tiptap'
import { DOMSerializer, Node as ProseMirrorNode } from '@tiptap/pm/model'
import * as editor from '../../../../client/editor/index.js'
import * as store from '../../../../client/store/index.js'
import * as files from '../../../../client/store/files.js'
import { el } from '../../../../client/ui/kit.js'
import { describeY } from '../helpers.js'

/**
 * A card with a toolbar and a rich-text body bound to the document's body, as the panel builds it.
 * @param {Y.Doc} doc
 * @param {{ readOnly?: boolean, collaboration?: boolean, content?: object }} [options]
 */
function mountRich (doc, { readOnly = false, collaboration = true, content } = {}) {
  const toolbar = el('div', { class: 'fmt-bar', role: 'toolbar', 'aria-label': 'Formatting' })
  const prose = el('div', { class: 'prose' })
  const card = el('div', { class: 'editor-card', 'data-colour': 'default' }, toolbar, el('div', { class: 'ed-body' }, prose))
  document.body.append(el('div', { class: 'editor-panel', role: 'dialog', 'aria-label': 'Note' }, card))
  const awareness = new Awareness(doc)
  const user = { name: 'Ada Lovelace', color: '#266BD9' }
  awareness.setLocalStateField('user', user)
  const extensions = [...editor.editorExtensions(), Placeholder.configure({ placeholder: 'Take a note…' })]
  if (collaboration) {
    extensions.push(Collaboration.configure({ document: doc, field: 'body' }),
      presenceCaret(awareness, user))
  }
  const rich = new Editor({ element: prose, editable: !readOnly, extensions, content: collaboration ? undefined : content })
  editor.formattingToolbar(toolbar, rich, () => { window.picked = (window.picked ?? 0) + 1 })
  prose.addEventListener('open-attachment', event => { window.opened = event.detail })
  return { editor: rich, toolbar, prose, awareness }
}

/**
 * A checklist editor in a card, as the panel builds it for a list note.
 * @param {Y.Doc} doc
 * @param {boolean} readOnly
 */
function mountChecklist (doc, readOnly = false) {
  const body = el('div', { class: 'ed-body' })
  document.body.append(el('div', { class: 'editor-panel', role: 'dialog', 'aria-label': 'Note' },
    el('div', { class: 'editor-card', 'data-colour': 'default' }, body)))
  return { handle: editor.checklistEditor(body, doc, readOnly), body }
}

/** The HTML the schema writes for a ProseMirror JSON document. */
function htmlOf (json) {
  const { schema } = editor.editorSchema()
  const wrap = document.createElement('div')
  wrap.append(DOMSerializer.fromSchema(schema).serializeFragment(ProseMirrorNode.fromJSON(schema, json).content))
  return wrap.innerHTML
}

window.Y = Y
window.t = {
  ...editor, mountRich, mountChecklist, htmlOf, store, files, prosemirrorToYXmlFragment, yXmlFragmentToProsemirrorJSON,
  ProseMirrorNode, describeY
}
window.pageReady = true
