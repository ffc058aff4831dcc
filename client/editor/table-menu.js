// The small menu of table commands that the toolbar's Table button opens inside a table.

import { isInTable, selectedRect } from '@tiptap/pm/tables'
import { menu } from '../ui/kit.js'

/**
 * Whether the selected cells span every row ('rows') or every column ('columns') of their
 * table; deleting them would leave a table with nothing in it, so those deletions are refused.
 * @param {import('@tiptap/pm/state').EditorState} state
 * @param {'rows'|'columns'} axis
 */
export function selectionCoversAll (state, axis) {
  // Outside a table there is nothing to delete; answering "all" keeps the commands from running.
  if (!isInTable(state)) return true
  const rect = selectedRect(state)
  return axis === 'rows'
    ? rect.top === 0 && rect.bottom === rect.map.height
    : rect.left === 0 && rect.right === rect.map.width
}

/**
 * Opens the table menu at the toolbar's Table button. Only called while the selection is in a
 * table; each entry acts on the cell that holds the selection when it is pressed.
 * @param {import('@tiptap/core').Editor} editor
 */
export function tableMenu (editor) {
  const anchor = /** @type {HTMLElement} */ (document.querySelector(".fmt-bar [aria-label='Table']"))
  menu(anchor, [
    { label: 'Add row below', run: () => editor.chain().focus().addRowAfter().run() },
    { label: 'Add column right', run: () => editor.chain().focus().addColumnAfter().run() },
    {
      label: 'Delete row',
      run: () => {
        editor.commands.focus()
        if (!selectionCoversAll(editor.state, 'rows')) editor.commands.deleteRow()
      }
    },
    {
      label: 'Delete column',
      run: () => {
        editor.commands.focus()
        if (!selectionCoversAll(editor.state, 'columns')) editor.commands.deleteColumn()
      }
    },
    '-',
    { label: 'Delete table', danger: true, run: () => editor.chain().focus().deleteTable().run() }
  ])
}
