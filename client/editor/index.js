// The rich-text and checklist pieces of the note editor, by name, for callers that want them all.

export { editorExtensions, LINK_SCHEMES, LINK_ATTRIBUTES } from './extensions.js'
export { editorSchema } from './schema.js'
export { attachmentNode, sizeNumber } from './attachment.js'
export { setBodyFromHtml, escapeHtml, textToHtml, attachmentHtml } from './html.js'
export { formattingToolbar, editLink, linkAddress } from './toolbar.js'
export { tableMenu, selectionCoversAll } from './table-menu.js'
export { checklistEditor, newItem, ITEM_DRAG_TYPE } from './checklist.js'
