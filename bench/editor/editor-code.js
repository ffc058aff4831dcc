// What the note editor brings into the client: its own modules, TipTap with the collaboration
// extensions and the binding, and Yjs. Built alone by the benchmark to report its size.

export * from '../../client/editor/index.js'
export { Editor } from '@tiptap/core'
export { Collaboration } from '@tiptap/extension-collaboration'
export { CollaborationCaret } from '@tiptap/extension-collaboration-caret'
export { Placeholder } from '@tiptap/extensions'
