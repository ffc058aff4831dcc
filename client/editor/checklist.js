// The body of a checklist note: one row per entry of the document's shared `items` array. Each
// keystroke writes the entry's whole text into its map; the rows are rebuilt whenever the array
// changes in a way that moves rows, but never under the caret during plain typing.

import * as Y from 'yjs'
import { el, clear, icon, iconBtn } from '../ui/kit.js'
import { remoteOrigin } from '../store/documents.js'

/** The drag data type that carries an entry id between rows. */
export const ITEM_DRAG_TYPE = 'text/x-item'

/**
 * @typedef {object} ChecklistEditorHandle
 * @property {() => void} destroy stops observing the array; the panel empties the container
 * @property {() => void} focus focuses the first unticked entry, when there is one
 */

/**
 * One checklist entry as a shared map, keys written in the order id, text, checked, indent.
 * @param {string} id
 * @param {string} text
 * @param {boolean} checked
 * @param {number} indent
 * @returns {Y.Map<*>}
 */
function itemMap (id, text, checked, indent) {
  return new Y.Map([['id', id], ['text', text], ['checked', checked], ['indent', indent]])
}

/**
 * A new unticked entry with a random id.
 * @param {string} [text]
 * @param {number} [indent]
 */
export function newItem (text = '', indent = 0) {
  return itemMap(crypto.randomUUID(), text, false, indent)
}

/** @param {Y.Map<*>} entry */
const textOf = entry => {
  const text = entry.get('text')
  return text === undefined || text === null ? '' : String(text)
}
/** @param {Y.Map<*>} entry */
const indentOf = entry => Number(entry.get('indent')) || 0
/** @param {Y.Map<*>} entry */
const isTicked = entry => entry.get('checked') === true
/** @param {Y.Map<*>} entry */
const idOf = entry => String(entry.get('id'))

/**
 * Sizes a text box to its content, so it grows with wrapped lines and never scrolls.
 * @param {HTMLTextAreaElement} box
 */
function fitToContent (box) {
  box.style.height = 'auto'
  box.style.height = box.scrollHeight + 'px'
}

/**
 * Builds the checklist editor in the container over the document's `items` array. An editable
 * editor on an empty array adds one empty entry, a real change of the note.
 * @param {HTMLElement} container
 * @param {Y.Doc} doc the note's document
 * @param {boolean} readOnly
 * @returns {ChecklistEditorHandle}
 */
export function checklistEditor (container, doc, readOnly) {
  /** @type {Y.Array<Y.Map<*>>} */
  const items = doc.getArray('items')
  const list = el('div', { class: 'checklist' })
  container.append(list)

  let showTicked = false
  /** @type {{ id: string, caret: number } | null} */
  let pendingFocus = null
  /** @type {Map<string, HTMLTextAreaElement>} text boxes of the current rows by entry id */
  let boxes = new Map()

  /** The entries that are maps, with their array positions; anything else is left alone. */
  function entries () {
    return items.toArray().filter(entry => entry instanceof Y.Map)
  }

  /** @param {string} id */
  function itemIndex (id) {
    const all = items.toArray()
    for (let i = 0; i < all.length; i++) {
      if (all[i] instanceof Y.Map && idOf(all[i]) === id) return i
    }
    return -1
  }

  /**
   * The unticked entries just before and after the entry with that id, among the unticked rows.
   * @param {string} id
   */
  function untickedNeighbours (id) {
    const unticked = entries().filter(entry => !isTicked(entry))
    const at = unticked.findIndex(entry => idOf(entry) === id)
    if (at < 0) return { previous: undefined, next: undefined }
    return { previous: unticked[at - 1], next: unticked[at + 1] }
  }

  /** Whether the focus is in one of this checklist's text boxes. */
  function typingHere () {
    const active = globalThis.document.activeElement
    return active instanceof HTMLTextAreaElement && active.classList.contains('item-text') && list.contains(active)
  }

  /** @param {string} id */
  function focusEntry (id) {
    boxes.get(id)?.focus()
  }

  /**
   * @param {string} fromId
   * @param {string} toId
   */
  function moveItem (fromId, toId) {
    const from = itemIndex(fromId)
    if (from < 0) return
    const source = items.get(from)
    const copy = itemMap(fromId, textOf(source), isTicked(source), indentOf(source))
    doc.transact(() => {
      items.delete(from, 1)
      const to = itemIndex(toId)
      items.insert(to < 0 ? items.length : to, [copy])
    })
  }

  /**
   * Writes what the box now holds. Several lines (a paste) keep the first here and add the
   * others, trimmed, as new entries right below; blank lines are dropped.
   * @param {string} id
   * @param {HTMLTextAreaElement} box
   */
  function onInput (id, box) {
    const at = itemIndex(id)
    if (at < 0) return
    const entry = items.get(at)
    const value = box.value
    if (!value.includes('\n')) {
      entry.set('text', value)
      fitToContent(box)
      return
    }
    const [first, ...rest] = value.split('\n')
    const caret = Math.min(box.selectionStart, first.length)
    box.value = first
    box.setSelectionRange(caret, caret)
    fitToContent(box)
    const added = rest.map(line => line.trim()).filter(line => line !== '')
      .map(line => newItem(line, indentOf(entry)))
    doc.transact(() => {
      entry.set('text', first)
      if (added.length > 0) items.insert(at + 1, added)
    })
  }

  /**
   * @param {string} id
   * @param {HTMLTextAreaElement} box
   * @param {KeyboardEvent} event
   */
  function onKeyDown (id, box, event) {
    // Keys that confirm an input method's composition belong to it.
    if (event.isComposing) return
    const at = itemIndex(id)
    if (at < 0) return
    const entry = items.get(at)
    const start = box.selectionStart
    const end = box.selectionEnd
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault()
      const value = box.value
      const nextId = crypto.randomUUID()
      pendingFocus = { id: nextId, caret: 0 }
      doc.transact(() => {
        entry.set('text', value.slice(0, start))
        items.insert(at + 1, [itemMap(nextId, value.slice(start), false, indentOf(entry))])
      })
    } else if (event.key === 'Backspace' && start === 0 && end === 0) {
      event.preventDefault()
      if (indentOf(entry) !== 0) {
        entry.set('indent', 0)
        return
      }
      if (isTicked(entry)) return
      const { previous } = untickedNeighbours(id)
      if (!previous) return
      const previousText = textOf(previous)
      pendingFocus = { id: idOf(previous), caret: previousText.length }
      doc.transact(() => {
        previous.set('text', previousText + box.value)
        items.delete(itemIndex(id), 1)
      })
    } else if (event.key === 'Tab') {
      event.preventDefault()
      const indent = event.shiftKey ? 0 : 1
      if (indentOf(entry) !== indent) entry.set('indent', indent)
    } else if (event.key === 'ArrowUp' && start === 0 && !isTicked(entry)) {
      const { previous } = untickedNeighbours(id)
      if (!previous) return
      event.preventDefault()
      focusEntry(idOf(previous))
    } else if (event.key === 'ArrowDown' && end === box.value.length && !isTicked(entry)) {
      const { next } = untickedNeighbours(id)
      if (!next) return
      event.preventDefault()
      focusEntry(idOf(next))
    }
  }

  /** @param {Y.Map<*>} entry */
  function row (entry) {
    const id = idOf(entry)
    const ticked = isTicked(entry)
    const box = /** @type {HTMLTextAreaElement} */ (el('textarea', {
      class: 'item-text',
      rows: 1,
      value: textOf(entry),
      readonly: readOnly,
      'data-item': id,
      'aria-label': 'List item',
      placeholder: 'List item'
    }))
    boxes.set(id, box)
    requestAnimationFrame(() => fitToContent(box))
    if (!readOnly) {
      box.addEventListener('input', () => onInput(id, box))
      box.addEventListener('keydown', event => onKeyDown(id, box, event))
    }

    const check = /** @type {HTMLInputElement} */ (el('input', {
      type: 'checkbox',
      class: 'item-check',
      checked: ticked,
      disabled: readOnly,
      'aria-label': 'Done',
      onchange: () => {
        const at = itemIndex(id)
        if (at >= 0) items.get(at).set('checked', check.checked)
      }
    }))

    const remove = !readOnly && iconBtn('close', 'Delete item', () => {
      const at = itemIndex(id)
      if (at >= 0) items.delete(at, 1)
    }, { class: 'item-del sm' })

    const rowElement = el('div', {
      class: 'item' + (ticked ? ' done' : '') + (indentOf(entry) !== 0 ? ' indented' : ''),
      'data-row': id
    })

    const handle = !readOnly && !ticked && el('span', {
      class: 'drag',
      title: 'Drag to move',
      draggable: 'true',
      ondragstart: (/** @type {DragEvent} */ event) => {
        event.dataTransfer.setData(ITEM_DRAG_TYPE, id)
        event.dataTransfer.effectAllowed = 'move'
        rowElement.classList.add('dragging')
      },
      ondragend: () => rowElement.classList.remove('dragging')
    }, icon('drag', 16))

    rowElement.addEventListener('dragover', event => {
      if (!event.dataTransfer?.types.includes(ITEM_DRAG_TYPE)) return
      event.preventDefault()
      rowElement.classList.add('drop')
    })
    rowElement.addEventListener('dragleave', () => rowElement.classList.remove('drop'))
    rowElement.addEventListener('drop', event => {
      if (!event.dataTransfer?.types.includes(ITEM_DRAG_TYPE)) return
      event.preventDefault()
      rowElement.classList.remove('drop')
      const carried = event.dataTransfer.getData(ITEM_DRAG_TYPE)
      if (carried && carried !== id) moveItem(carried, id)
    })

    clear(rowElement, handle, check, box, remove)
    return rowElement
  }

  function addButton () {
    return el('button', {
      type: 'button',
      class: 'add-item',
      onclick: () => {
        const id = crypto.randomUUID()
        pendingFocus = { id, caret: 0 }
        items.push([itemMap(id, '', false, 0)])
      }
    }, icon('plus', 18), 'List item')
  }

  /** @param {number} count */
  function tickedToggle (count) {
    return el('button', {
      type: 'button',
      class: 'ticked-toggle',
      'aria-expanded': showTicked ? 'true' : 'false',
      onclick: () => {
        showTicked = !showTicked
        renderItems()
      }
    }, icon(showTicked ? 'down' : 'next', 16), `${count} ticked item${count === 1 ? '' : 's'}`)
  }

  /** Rebuilds every row, then puts the focus back where it belongs. */
  function renderItems () {
    const active = globalThis.document.activeElement
    const remembered = typingHere()
      ? { id: /** @type {HTMLTextAreaElement} */ (active).dataset.item, caret: /** @type {HTMLTextAreaElement} */ (active).selectionStart }
      : null
    const all = entries()
    const unticked = all.filter(entry => !isTicked(entry))
    const ticked = all.filter(isTicked)
    boxes = new Map()
    clear(list,
      unticked.map(row),
      !readOnly && addButton(),
      ticked.length > 0 && tickedToggle(ticked.length),
      showTicked && ticked.map(row)
    )
    const target = pendingFocus ?? remembered
    pendingFocus = null
    const box = target && boxes.get(target.id)
    if (box) {
      box.focus()
      const caret = Math.min(target.caret ?? 0, box.value.length)
      box.setSelectionRange(caret, caret)
    }
  }

  /**
   * Plain typing here (a local, non-remote change of entry texts while a box of this list has
   * the focus) keeps the rows; every other change rebuilds them.
   * @param {Array<Y.YEvent<*>>} events
   * @param {Y.Transaction} transaction
   */
  function onItemsChanged (events, transaction) {
    const structural = events.some(event => event.target === items ||
      (event instanceof Y.YMapEvent && (event.keysChanged.has('checked') || event.keysChanged.has('indent'))))
    const plainTyping = transaction.local && transaction.origin !== remoteOrigin && typingHere() && !structural
    if (!plainTyping) renderItems()
  }

  items.observeDeep(onItemsChanged)
  if (items.length === 0 && !readOnly) items.push([newItem()])
  renderItems()

  return {
    destroy () {
      items.unobserveDeep(onItemsChanged)
    },
    focus () {
      const first = entries().find(entry => !isTicked(entry))
      if (first) focusEntry(idOf(first))
    }
  }
}
