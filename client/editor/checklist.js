// The body of a checklist note: one row per entry of the document's shared `items` array. Each
// keystroke writes the entry's whole text into its map; the rows are rebuilt whenever the array
// changes in a way that moves rows, but never under the caret during plain typing.

import * as Y from 'yjs'
import { announce, el, clear, icon, iconBtn, toast } from '../ui/kit.js'
import { remoteOrigin } from '../store/documents.js'
import { MAX_CHECKLIST_ITEMS } from './limits.js'
import { focusNextStop } from './tab-stops.js'

/** The drag data type that carries an entry id between rows. */
export const ITEM_DRAG_TYPE = 'text/x-item'

/**
 * @typedef {object} ChecklistEditorHandle
 * @property {() => void} destroy stops observing the array; the panel empties the container
 * @property {() => void} focus focuses the first unticked entry, when there is one
 * @property {() => void} finish drops the empty rows left at the end of the list (the one Enter
 *   leaves), as the panel closes
 * @property {(target: Element | null) => boolean} leave Escape in one of the entries: the focus
 *   goes to the first control after them, and true says the key was taken
 */

/** The keys of an entry, said with it: Tab is the indent's, so the way on is Ctrl+Tab or Escape. */
export const ENTRY_KEYS_TEXT = 'Tab indents and Shift+Tab outdents. Ctrl+Tab moves on to the next control and ' +
  'Ctrl+Shift+Tab back to the one before. Escape moves to the List item button.'

/** Said when an entry would take the list past what the editor opens. */
export const FULL_LIST_TEXT = `A checklist can hold up to ${MAX_CHECKLIST_ITEMS.toLocaleString('en-GB')} items.`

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
 * The name of an entry's tick box: "Done" with the entry it ticks, so a screen reader's list of
 * boxes says which is which.
 * @param {string} text
 */
const tickName = text => {
  const shown = text.trim()
  return shown === '' ? 'Done' : 'Done: ' + shown
}

/**
 * Whether the engine sizes the text boxes to their content itself, as the stylesheet asks where
 * it can; elsewhere the script does.
 */
const sizedByStyle = typeof CSS !== 'undefined' && CSS.supports('field-sizing', 'content')

/**
 * Sizes a text box to its content, so it grows with wrapped lines and never scrolls.
 * @param {HTMLTextAreaElement} box
 */
function fitToContent (box) {
  if (sizedByStyle) return
  box.style.height = 'auto'
  box.style.height = box.scrollHeight + 'px'
}

/** How many rows are sized before the first frame: more than a tall window shows. */
const FIRST_ROWS = 80

/**
 * Sizes text boxes in one pass: all heights are read before any is written, so the rows are laid
 * out once, not once a row (a row that wrote its height and read the next one's laid the whole
 * list out again, and thousands of them froze the page).
 * @param {HTMLTextAreaElement[]} boxes
 */
function fitBoxes (boxes) {
  const heights = boxes.map(box => box.scrollHeight)
  boxes.forEach((box, index) => {
    // Nothing to go by in a box that is not laid out (gone, or hidden).
    if (heights[index] > 0) box.style.height = heights[index] + 'px'
  })
}

/**
 * Sizes the rows' text boxes where the engine does not: the first screenful before the first
 * frame, the others as they come near the view. Rows out of view are not laid out at all (the
 * stylesheet lets the engine skip them), and sizing them all would lay every one out.
 * @param {Checklist} c
 */
function fitRows (c) {
  if (sizedByStyle) return
  c.sizer?.disconnect()
  const boxes = [...c.boxes.values()]
  requestAnimationFrame(() => fitBoxes(boxes.slice(0, FIRST_ROWS)))
  if (boxes.length <= FIRST_ROWS) return
  const sizer = new IntersectionObserver(seen => {
    const rows = seen.filter(entry => entry.isIntersecting).map(entry => entry.target)
    for (const rowElement of rows) sizer.unobserve(rowElement)
    fitBoxes(rows.map(rowElement => /** @type {HTMLTextAreaElement} */ (rowElement.querySelector('.item-text'))))
  }, { rootMargin: '100% 0px' })
  for (const box of boxes.slice(FIRST_ROWS)) sizer.observe(/** @type {Element} */ (box.parentElement))
  c.sizer = sizer
}

/**
 * Whether `more` entries fit in the list; says why not when they do not.
 * @param {Checklist} c
 * @param {number} more
 */
function roomFor (c, more) {
  if (c.items.length + more <= MAX_CHECKLIST_ITEMS) return true
  toast(FULL_LIST_TEXT)
  return false
}

/**
 * One checklist editor: the array it shows, its list element and what the rows remember.
 * @typedef {object} Checklist
 * @property {Y.Doc} doc
 * @property {Y.Array<Y.Map<*>>} items
 * @property {boolean} readOnly
 * @property {HTMLElement} list
 * @property {boolean} showTicked
 * @property {{ id: string, caret?: number, end?: number, tick?: boolean, next?: string } | null} pendingFocus
 * @property {Map<string, HTMLTextAreaElement>} boxes text boxes of the current rows by entry id
 * @property {Map<string, HTMLInputElement>} ticks tick boxes of the current rows by entry id
 * @property {IntersectionObserver | null} sizer sizes the rows' text boxes as they come into view
 * @property {string} keysId the id of the text that says an entry's keys
 * @property {HTMLElement} template the row each row is cloned from
 */

/**
 * The entries that are maps; anything else in the array is left alone.
 * @param {Checklist} c
 */
function entries (c) {
  return c.items.toArray().filter(entry => entry instanceof Y.Map)
}

/**
 * The position in the array of the entry with that id, or -1.
 * @param {Checklist} c
 * @param {string} id
 */
function itemIndex (c, id) {
  const all = c.items.toArray()
  for (let i = 0; i < all.length; i++) {
    if (all[i] instanceof Y.Map && idOf(all[i]) === id) return i
  }
  return -1
}

/**
 * The unticked entries just before and after the entry with that id, among the unticked rows.
 * @param {Checklist} c
 * @param {string} id
 */
function untickedNeighbours (c, id) {
  const unticked = entries(c).filter(entry => !isTicked(entry))
  const at = unticked.findIndex(entry => idOf(entry) === id)
  if (at < 0) return { previous: undefined, next: undefined }
  return { previous: unticked[at - 1], next: unticked[at + 1] }
}

/**
 * Whether the focus is in one of this checklist's text boxes.
 * @param {Checklist} c
 */
function typingHere (c) {
  const active = globalThis.document.activeElement
  return active instanceof HTMLTextAreaElement && active.classList.contains('item-text') && c.list.contains(active)
}

/**
 * Moves an entry to the place of another, as a copy under the same id; with no other (or one
 * that is gone), to the end.
 * @param {Checklist} c
 * @param {string} fromId
 * @param {string | null} toId
 */
function moveItem (c, fromId, toId) {
  const from = itemIndex(c, fromId)
  if (from < 0) return
  const source = c.items.get(from)
  const copy = itemMap(fromId, textOf(source), isTicked(source), indentOf(source))
  c.doc.transact(() => {
    c.items.delete(from, 1)
    const to = toId === null ? -1 : itemIndex(c, toId)
    c.items.insert(to < 0 ? c.items.length : to, [copy])
  })
}

/**
 * Alt+Up and Alt+Down: the keyboard's way of dragging an entry past the unticked entry before or
 * after it, in one move as a drop makes it. The caret stays in the entry, and the new place is
 * said.
 * @param {Checklist} c
 * @param {string} id
 * @param {HTMLTextAreaElement} box
 * @param {'up' | 'down'} direction
 */
function moveByKey (c, id, box, direction) {
  const { previous, next } = untickedNeighbours(c, id)
  if (direction === 'up' && !previous) return
  if (direction === 'down' && !next) return
  let target = null
  if (direction === 'up') {
    target = idOf(/** @type {Y.Map<*>} */ (previous))
  } else {
    // Before whatever follows the next entry in the array, so that it lands right after it.
    const after = c.items.toArray()[itemIndex(c, idOf(/** @type {Y.Map<*>} */ (next))) + 1]
    target = after instanceof Y.Map ? idOf(after) : null
  }
  c.pendingFocus = { id, caret: box.selectionStart, end: box.selectionEnd }
  moveItem(c, id, target)
  const unticked = entries(c).filter(entry => !isTicked(entry))
  const place = unticked.findIndex(entry => idOf(entry) === id) + 1
  announce(`Moved ${direction} to ${place} of ${unticked.length}.`)
}

/**
 * Writes what the box now holds. Several lines (a paste) keep the first here and add the
 * others, trimmed, as new entries right below; blank lines are dropped.
 * @param {Checklist} c
 * @param {string} id
 * @param {HTMLTextAreaElement} box
 */
function onInput (c, id, box) {
  const at = itemIndex(c, id)
  if (at < 0) return
  const entry = c.items.get(at)
  const value = box.value
  if (!value.includes('\n')) {
    entry.set('text', value)
    c.ticks.get(id)?.setAttribute('aria-label', tickName(value))
    fitToContent(box)
    return
  }
  const [first, ...rest] = value.split('\n')
  const added = rest.map(line => line.trim()).filter(line => line !== '')
    .map(line => newItem(line, indentOf(entry)))
  if (added.length > 0 && !roomFor(c, added.length)) {
    // The paste is not taken: the entry keeps what it had, and the text is still to be pasted.
    box.value = textOf(entry)
    fitToContent(box)
    return
  }
  const caret = Math.min(box.selectionStart, first.length)
  box.value = first
  box.setSelectionRange(caret, caret)
  fitToContent(box)
  c.doc.transact(() => {
    entry.set('text', first)
    if (added.length > 0) c.items.insert(at + 1, added)
  })
}

/**
 * Tab as this engine reports it: some report the key of Shift+Tab as "Unidentified" and only
 * the physical code as "Tab".
 * @param {KeyboardEvent} event
 */
export const isTabKey = event => event.key === 'Tab' || event.code === 'Tab'

/**
 * The keys of an entry's text box: Enter splits, Backspace at the start joins or outdents, Tab
 * indents and Shift+Tab outdents (on an entry that is not indented it moves back, as it would
 * anywhere), Ctrl+Tab and Ctrl+Shift+Tab move on and back, the arrows at the ends move between
 * unticked entries, and with Alt they move the entry itself. Escape is the panel's, which asks
 * `leave`.
 * @param {Checklist} c
 * @param {string} id
 * @param {HTMLTextAreaElement} box
 * @param {KeyboardEvent} event
 */
function onKeyDown (c, id, box, event) {
  // Keys that confirm an input method's composition belong to it.
  if (event.isComposing) return
  const at = itemIndex(c, id)
  if (at < 0) return
  const entry = c.items.get(at)
  const start = box.selectionStart
  const end = box.selectionEnd
  if (event.altKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
    if (isTicked(entry)) return
    event.preventDefault()
    moveByKey(c, id, box, event.key === 'ArrowUp' ? 'up' : 'down')
  } else if (event.key === 'Enter' && !event.shiftKey) {
    event.preventDefault()
    if (!roomFor(c, 1)) return
    const value = box.value
    const nextId = crypto.randomUUID()
    c.pendingFocus = { id: nextId, caret: 0 }
    c.doc.transact(() => {
      entry.set('text', value.slice(0, start))
      c.items.insert(at + 1, [itemMap(nextId, value.slice(start), false, indentOf(entry))])
    })
  } else if (event.key === 'Backspace' && start === 0 && end === 0) {
    event.preventDefault()
    if (indentOf(entry) !== 0) {
      entry.set('indent', 0)
      return
    }
    if (isTicked(entry)) return
    const { previous } = untickedNeighbours(c, id)
    if (!previous) return
    const previousText = textOf(previous)
    c.pendingFocus = { id: idOf(previous), caret: previousText.length }
    c.doc.transact(() => {
      previous.set('text', previousText + box.value)
      c.items.delete(itemIndex(c, id), 1)
    })
  } else if (isTabKey(event) && (event.ctrlKey || event.metaKey)) {
    event.preventDefault()
    focusNextStop(box.closest('.editor-card') ?? c.list, box, event.shiftKey)
  } else if (isTabKey(event) && !event.altKey) {
    // Shift+Tab with nothing to outdent is the page's own: the focus moves back, out of the box.
    if (event.shiftKey && indentOf(entry) === 0) return
    event.preventDefault()
    const indent = event.shiftKey ? 0 : 1
    if (indentOf(entry) !== indent) entry.set('indent', indent)
  } else if (event.key === 'ArrowUp' && start === 0 && !isTicked(entry)) {
    const { previous } = untickedNeighbours(c, id)
    if (!previous) return
    event.preventDefault()
    c.boxes.get(idOf(previous))?.focus()
  } else if (event.key === 'ArrowDown' && end === box.value.length && !isTicked(entry)) {
    const { next } = untickedNeighbours(c, id)
    if (!next) return
    event.preventDefault()
    c.boxes.get(idOf(next))?.focus()
  }
}

/**
 * The row every entry's row is cloned from, made once per editor: handle, tick box, text box and
 * delete button (a read-only row has neither handle nor delete button). A clone costs the page
 * far less than a row built element by element, and needs no listeners of its own (see
 * `listenToRows`).
 * @param {boolean} readOnly
 * @param {string} keysId
 */
function rowTemplate (readOnly, keysId) {
  return el('div', { class: 'item' },
    !readOnly && el('span', { class: 'drag', title: 'Drag to move', draggable: 'true' }, icon('drag', 16)),
    el('input', { type: 'checkbox', class: 'item-check', disabled: readOnly }),
    el('textarea', {
      class: 'item-text',
      rows: 1,
      readonly: readOnly,
      'aria-label': 'List item',
      'aria-keyshortcuts': readOnly ? false : 'Alt+ArrowUp Alt+ArrowDown',
      'aria-describedby': readOnly ? false : keysId,
      placeholder: 'List item'
    }),
    !readOnly && iconBtn('close', 'Delete item', null, { class: 'item-del sm' }))
}

/**
 * One row: handle (not on a ticked entry, nor when read-only), tick box, text box and delete
 * button.
 * @param {Checklist} c
 * @param {Y.Map<*>} entry
 */
function row (c, entry) {
  const id = idOf(entry)
  const ticked = isTicked(entry)
  const text = textOf(entry)
  const rowElement = /** @type {HTMLElement} */ (c.template.cloneNode(true))
  rowElement.className = 'item' + (ticked ? ' done' : '') + (indentOf(entry) !== 0 ? ' indented' : '')
  rowElement.dataset.row = id
  const check = /** @type {HTMLInputElement} */ (rowElement.querySelector('.item-check'))
  const box = /** @type {HTMLTextAreaElement} */ (rowElement.querySelector('.item-text'))
  check.checked = ticked
  check.setAttribute('aria-label', tickName(text))
  box.value = text
  box.dataset.item = id
  if (ticked) {
    rowElement.querySelector('.drag')?.remove()
    // A ticked entry is not moved with Alt and the arrows either.
    box.removeAttribute('aria-keyshortcuts')
  }
  c.boxes.set(id, box)
  c.ticks.set(id, check)
  return rowElement
}

/**
 * Ticking moves the row, so the focus follows it to its new place (or to the entry that took
 * its old one) instead of falling to the page.
 * @param {Checklist} c
 * @param {string} id
 * @param {HTMLInputElement} check
 */
function onTick (c, id, check) {
  const at = itemIndex(c, id)
  if (at < 0) return
  const { next, previous } = untickedNeighbours(c, id)
  const neighbour = next ?? previous
  c.pendingFocus = { id, tick: true, next: neighbour ? idOf(neighbour) : undefined }
  c.items.get(at).set('checked', check.checked)
}

/**
 * The rows' events, taken by the list as a whole for every row it will hold: typing, keys,
 * ticks and deletion unless read-only, and dragging by the handles onto any row.
 * @param {Checklist} c
 */
function listenToRows (c) {
  /** @param {Event} event */
  const target = event => (event.target instanceof Element ? event.target : null)
  /** @param {Event} event @returns {HTMLElement | null} */
  const rowOf = event => /** @type {HTMLElement | null} */ (target(event)?.closest('.item') ?? null)
  /** @param {Event} event */
  const entryBox = event => {
    const box = target(event)
    return box instanceof HTMLTextAreaElement && box.classList.contains('item-text') ? box : null
  }
  if (!c.readOnly) {
    c.list.addEventListener('input', event => {
      const box = entryBox(event)
      if (box) onInput(c, box.dataset.item ?? '', box)
    })
    c.list.addEventListener('keydown', event => {
      const box = entryBox(event)
      if (box) onKeyDown(c, box.dataset.item ?? '', box, event)
    })
    c.list.addEventListener('change', event => {
      const check = target(event)
      const id = rowOf(event)?.dataset.row
      if (check instanceof HTMLInputElement && check.classList.contains('item-check') && id !== undefined) onTick(c, id, check)
    })
    c.list.addEventListener('click', event => {
      const id = target(event)?.closest('.item-del') ? rowOf(event)?.dataset.row : undefined
      if (id === undefined) return
      const at = itemIndex(c, id)
      if (at >= 0) c.items.delete(at, 1)
    })
    c.list.addEventListener('dragstart', event => {
      const rowElement = target(event)?.closest('.drag') ? rowOf(event) : null
      if (!rowElement || !event.dataTransfer) return
      event.dataTransfer.setData(ITEM_DRAG_TYPE, rowElement.dataset.row ?? '')
      event.dataTransfer.effectAllowed = 'move'
      rowElement.classList.add('dragging')
    })
    c.list.addEventListener('dragend', event => rowOf(event)?.classList.remove('dragging'))
  }
  c.list.addEventListener('dragover', event => {
    const rowElement = rowOf(event)
    if (!rowElement || !event.dataTransfer?.types.includes(ITEM_DRAG_TYPE)) return
    event.preventDefault()
    rowElement.classList.add('drop')
  })
  c.list.addEventListener('dragleave', event => rowOf(event)?.classList.remove('drop'))
  c.list.addEventListener('drop', event => {
    const rowElement = rowOf(event)
    if (!rowElement || !event.dataTransfer?.types.includes(ITEM_DRAG_TYPE)) return
    event.preventDefault()
    rowElement.classList.remove('drop')
    const carried = event.dataTransfer.getData(ITEM_DRAG_TYPE)
    const id = rowElement.dataset.row
    if (carried && id !== undefined && carried !== id) moveItem(c, carried, id)
  })
}

/** @param {Checklist} c */
function addButton (c) {
  return el('button', {
    type: 'button',
    class: 'add-item',
    onclick: () => {
      if (!roomFor(c, 1)) return
      const id = crypto.randomUUID()
      c.pendingFocus = { id, caret: 0 }
      c.items.push([itemMap(id, '', false, 0)])
    }
  }, icon('plus', 18), 'List item')
}

/**
 * @param {Checklist} c
 * @param {number} count
 */
function tickedToggle (c, count) {
  return el('button', {
    type: 'button',
    class: 'ticked-toggle',
    'aria-expanded': c.showTicked ? 'true' : 'false',
    onclick: () => {
      c.showTicked = !c.showTicked
      renderItems(c)
    }
  }, icon(c.showTicked ? 'down' : 'next', 16), `${count} ticked item${count === 1 ? '' : 's'}`)
}

/**
 * Puts the focus back after a rebuild: into a text box at its caret, or, after a tick, on the
 * entry's tick box where it now shows, else on the neighbour that took its place, else on the
 * toggle of ticked entries.
 * @param {Checklist} c
 * @param {{ id: string, caret?: number, end?: number, tick?: boolean, next?: string } | null} target
 */
function restoreFocus (c, target) {
  if (target === null) return
  if (target.tick) {
    const check = c.ticks.get(target.id) ?? (target.next !== undefined ? c.ticks.get(target.next) : undefined)
    const fallback = /** @type {HTMLElement | null} */ (c.list.querySelector('.ticked-toggle, .add-item'))
    ;(check ?? fallback)?.focus()
    return
  }
  const box = c.boxes.get(target.id)
  if (!box) return
  box.focus()
  const caret = Math.min(target.caret ?? 0, box.value.length)
  box.setSelectionRange(caret, Math.max(caret, Math.min(target.end ?? caret, box.value.length)))
}

/**
 * Rebuilds every row, then puts the focus back where it belongs.
 * @param {Checklist} c
 */
function renderItems (c) {
  const active = /** @type {HTMLTextAreaElement} */ (globalThis.document.activeElement)
  const remembered = typingHere(c) ? { id: active.dataset.item ?? '', caret: active.selectionStart } : null
  const all = entries(c)
  const unticked = all.filter(entry => !isTicked(entry))
  const ticked = all.filter(isTicked)
  c.boxes = new Map()
  c.ticks = new Map()
  clear(c.list,
    unticked.map(entry => row(c, entry)),
    !c.readOnly && addButton(c),
    ticked.length > 0 && tickedToggle(c, ticked.length),
    c.showTicked && ticked.map(entry => row(c, entry))
  )
  fitRows(c)
  const target = c.pendingFocus ?? remembered
  c.pendingFocus = null
  restoreFocus(c, target)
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
  const keysId = 'checklist-keys-' + crypto.randomUUID()
  /** @type {Checklist} */
  const c = {
    doc,
    items: doc.getArray('items'),
    readOnly,
    list: el('div', { class: 'checklist' }),
    showTicked: false,
    pendingFocus: null,
    boxes: new Map(),
    ticks: new Map(),
    sizer: null,
    keysId,
    template: rowTemplate(readOnly, keysId)
  }
  listenToRows(c)
  // One text, named by every entry as its description, says the keys that are not the usual ones.
  container.append(el('span', { id: c.keysId, hidden: true }, ENTRY_KEYS_TEXT), c.list)

  // Plain typing here (a local, non-remote change of entry texts while a box of this list has
  // the focus) keeps the rows; every other change rebuilds them.
  const onItemsChanged = (events, transaction) => {
    const structural = events.some(event => event.target === c.items ||
      (event instanceof Y.YMapEvent && (event.keysChanged.has('checked') || event.keysChanged.has('indent'))))
    const plainTyping = transaction.local && transaction.origin !== remoteOrigin && typingHere(c) && !structural
    if (!plainTyping) renderItems(c)
  }

  c.items.observeDeep(onItemsChanged)
  if (c.items.length === 0 && !readOnly) c.items.push([newItem()])
  renderItems(c)

  return {
    destroy () {
      c.items.unobserveDeep(onItemsChanged)
      c.sizer?.disconnect()
    },
    focus () {
      const first = entries(c).find(entry => !isTicked(entry))
      if (first) c.boxes.get(idOf(first))?.focus()
    },
    finish () {
      if (!readOnly) dropTrailingEmpty(c.items)
    },
    leave (target) {
      if (readOnly || !(target instanceof HTMLTextAreaElement) || !target.classList.contains('item-text') ||
          !c.list.contains(target)) return false
      const after = /** @type {HTMLElement | null} */ (c.list.querySelector('.add-item'))
      if (after === null) return false
      after.focus()
      return true
    }
  }
}

/**
 * Deletes the unticked entries with no text that come after the last unticked one with text,
 * in one transaction; a list that would be left with no entry keeps its first.
 * @param {Y.Array<*>} items
 */
export function dropTrailingEmpty (items) {
  const all = items.toArray()
  const unticked = all.map((entry, index) => ({ entry, index }))
    .filter(({ entry }) => entry instanceof Y.Map && !isTicked(entry))
  const blank = []
  for (let k = unticked.length - 1; k >= 0 && textOf(unticked[k].entry).trim() === ''; k--) blank.push(unticked[k].index)
  if (blank.length === all.length) blank.pop()
  if (blank.length === 0) return
  // From the end, so the earlier positions stay where they are.
  items.doc?.transact(() => {
    for (const index of blank) items.delete(index, 1)
  })
}
