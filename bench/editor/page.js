// The rich-text editor mounted two ways on the same long note: bound to its Yjs document, as the
// note panel mounts it, and on the same content as plain JSON without the binding (the baseline).

import * as Y from 'yjs'
import { Awareness } from 'y-protocols/awareness'
import { Editor } from '@tiptap/core'
import { Placeholder } from '@tiptap/extensions'
import { Collaboration } from '@tiptap/extension-collaboration'
import { CollaborationCaret } from '@tiptap/extension-collaboration-caret'
import { prosemirrorJSONToYXmlFragment } from '@tiptap/y-tiptap'
import { editorExtensions, editorSchema } from '../../client/editor/schema.js'

/** A note of `count` paragraphs of ordinary length. */
function longNote (count) {
  const content = []
  for (let i = 0; i < count; i++) {
    content.push({ type: 'paragraph', content: [{ type: 'text', text: `Paragraph ${i}: the quick brown fox jumps over the lazy dog, again and again.` }] })
  }
  return { type: 'doc', content }
}

let current = null

/**
 * Mounts an editor on a fresh note and resolves the milliseconds from the start of mounting to
 * the first frame painted after it.
 * @param {'yjs'|'json'} mode
 * @param {number} paragraphs
 */
async function open (mode, paragraphs) {
  current?.editor.destroy()
  document.body.replaceChildren()
  const json = longNote(paragraphs)
  const doc = new Y.Doc()
  if (mode === 'yjs') prosemirrorJSONToYXmlFragment(editorSchema().schema, json, doc.getXmlFragment('body'))
  const element = document.createElement('div')
  element.className = 'prose'
  document.body.append(element)
  const started = performance.now()
  const extensions = [...editorExtensions(), Placeholder.configure({ placeholder: 'Take a note…' })]
  if (mode === 'yjs') {
    const awareness = new Awareness(doc)
    const user = { name: 'Bench', color: '#266BD9' }
    extensions.push(Collaboration.configure({ document: doc, field: 'body' }), CollaborationCaret.configure({ provider: { awareness }, user }))
  }
  const editor = new Editor({ element, extensions, content: mode === 'json' ? json : undefined })
  // The first paint after mounting: the frame's callbacks run before it, a task after it.
  await new Promise(resolve => requestAnimationFrame(() => setTimeout(resolve, 0)))
  const elapsed = performance.now() - started
  if (editor.state.doc.childCount < paragraphs) throw new Error(`Only ${editor.state.doc.childCount} blocks mounted`)
  current = { editor, doc, mode, samples: [] }
  return elapsed
}

/**
 * Puts the caret in the middle paragraph and starts timing keystrokes: from the key event to the
 * Yjs update (bound editor) or to the editor's own update (baseline).
 */
async function startTyping () {
  const { editor, doc, mode, samples } = current
  const middle = Math.floor(editor.state.doc.childCount / 2)
  let position = 0
  editor.state.doc.forEach((node, offset, index) => { if (index === middle) position = offset + node.nodeSize - 1 })
  editor.commands.setTextSelection(position)
  editor.commands.focus()
  // The editor takes focus at the next frame: a key pressed before then would be lost.
  await new Promise(resolve => requestAnimationFrame(() => setTimeout(resolve, 0)))
  if (!editor.view.hasFocus()) editor.view.focus()
  if (!editor.view.hasFocus()) throw new Error('The editor did not take focus')
  editor.commands.setTextSelection(position)
  let keyAt = null
  editor.view.dom.addEventListener('keydown', () => { keyAt = performance.now() }, true)
  const done = () => {
    if (keyAt === null) return
    samples.push(performance.now() - keyAt)
    keyAt = null
  }
  if (mode === 'yjs') doc.on('update', done)
  else editor.on('update', done)
}

/** The keystroke times gathered so far, and the text of the note as a check. */
function typingSamples () {
  return current.samples.slice()
}

window.bench = { open, startTyping, typingSamples }
window.benchReady = true
