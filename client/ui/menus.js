// The pop-up menus that act on one note, opened from a card's buttons and from the editor's tool
// row, and the two larger operations behind the More menu: changing a note's kind and copying it.

import * as Y from 'yjs'
import {
  MAX_CHECKLIST_ITEMS, allTags, canEdit, createNote, currentUser, deleteNoteLocally, fieldValue, heldBytes, noteTitle,
  normaliseForSearch, notesById, setSharedField, setUserField, sortedNotebooks, transactNote
} from '../store/index.js'
import { apiRequest } from '../sync/api.js'
import { deleteNoteForGood } from '../sync/deletions.js'
import { quoted } from '../sync/names.js'
import { clear, closeMenu, confirmBox, el, icon, menu, rovingFocus, toast } from './kit.js'
import { colourId, colourPalette } from './colours.js'
import { doors } from './doors.js'
import { cutTag, noteTags } from './tags.js'

/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */

/**
 * @typedef {object} NoteMenuOptions
 * @property {boolean} [inEditor] the menu is opened from the editor
 * @property {() => void} [close] the editor's close action
 * @property {() => void} [remount] rebuilds the editor's body after the note's kind changed
 */

/**
 * The record as the store holds it now; menus stay open across store changes, and a note
 * that left the device meanwhile is answered with none.
 * @param {NoteRecord} note
 * @returns {NoteRecord | undefined}
 */
const latest = note => notesById.get(note.id)

/** @param {unknown} value */
const isTicked = value => value === true || value === 'true'

// Y.XmlText's own toString writes formatting as tags; the plain characters are wanted here.
const plainText = Y.Text.prototype.toString

/**
 * Opens the colour swatches; a press writes the shared colour, which everyone with the note sees.
 * @param {HTMLElement} anchor
 * @param {NoteRecord} note
 */
export function colourMenu (anchor, note) {
  const current = colourId(fieldValue(note.f, 'colour'))
  /** @param {string} id */
  const write = id => {
    const record = latest(note)
    if (record !== undefined) setSharedField(record, 'colour', id)
  }
  /** @param {HTMLElement} swatch */
  const mark = swatch => {
    for (const other of swatches) {
      const chosen = other === swatch
      other.setAttribute('aria-checked', chosen ? 'true' : 'false')
      clear(other, chosen && icon('check', 16))
    }
  }
  const swatches = colourPalette.map(colour => {
    const chosen = colour.id === current
    return el('button', {
      type: 'button',
      role: 'radio',
      class: 'swatch',
      'data-colour': colour.id,
      title: colour.label,
      'aria-label': colour.label,
      'aria-checked': chosen ? 'true' : 'false',
      onclick: () => {
        write(colour.id)
        closeMenu()
      }
    }, chosen && icon('check', 16))
  })
  const group = el('div', { class: 'swatches', role: 'radiogroup', 'aria-label': 'Colour' }, swatches)
  // Twelve swatches are one Tab stop; as in any radio group, an arrow key moves and chooses.
  rovingFocus(group, '[role="radio"]', {
    choose: swatch => {
      mark(swatch)
      write(/** @type {string} */ (swatch.dataset.colour))
    }
  })
  return menu(anchor, group)
}

/**
 * Opens the tags box: every tag in use to tick, a filter, and "Create" for a new one. Tags are
 * my own, so a viewer may tag too.
 * @param {HTMLElement} anchor
 * @param {NoteRecord} note
 */
export function tagsMenu (anchor, note) {
  const chosen = new Set(noteTags(note))
  const input = /** @type {HTMLInputElement} */ (el('input', { class: 'input', placeholder: 'Add a tag', 'aria-label': 'Tag name', maxlength: 60 }))
  const list = el('div', { class: 'tag-list' })

  const write = () => {
    const record = latest(note)
    if (record !== undefined) setUserField(record, 'tags', [...chosen])
  }

  const create = () => {
    const tag = cutTag(input.value)
    if (tag === '') return
    chosen.add(tag)
    write()
    input.value = ''
    refresh()
  }

  function refresh () {
    const filter = normaliseForSearch(input.value.trim())
    const candidates = [...new Set([...allTags(), ...chosen])]
      .filter(tag => filter === '' || normaliseForSearch(tag).includes(filter))
    const rows = candidates.map(tag => el('label', { class: 'check-row' },
      el('input', {
        type: 'checkbox',
        checked: chosen.has(tag),
        onchange: event => {
          if (event.currentTarget.checked) chosen.add(tag)
          else chosen.delete(tag)
          write()
        }
      }),
      el('span', {}, tag)))
    const typed = input.value.trim()
    const exists = candidates.some(tag => normaliseForSearch(tag) === filter)
    clear(list, rows, typed !== '' && !exists && el('button', { type: 'button', class: 'menu-item', onclick: create },
      icon('plus', 18), el('span', {}, `Create "${typed}"`)))
  }

  input.addEventListener('input', refresh)
  input.addEventListener('keydown', event => {
    if (event.key !== 'Enter') return
    event.preventDefault()
    create()
  })

  // Filled before it opens, so that it is placed for the size it has.
  refresh()
  const box = menu(anchor, el('div', { class: 'tags-box' }, el('div', { class: 'menu-title' }, 'Tags'), input, list))
  input.focus()
  return box
}

/**
 * Opens the list of notebooks to move the note into; only the note's owner may move it.
 * @param {HTMLElement} anchor
 * @param {NoteRecord} note
 */
export function notebookPicker (anchor, note) {
  if (note.role !== 'owner') {
    toast("Only the note's owner can move it to another notebook.")
    return undefined
  }
  const here = /** @type {string | null} */ (fieldValue(note.f, 'notebook', null))
  const moveTo = id => {
    const record = latest(note)
    if (record !== undefined) setSharedField(record, 'notebook', id)
  }
  /** @type {(import('./kit.js').MenuItem | '-')[]} */
  const items = [
    { label: 'No notebook', icon: 'note', checked: here == null, run: () => moveTo(null) },
    ...sortedNotebooks()
      .filter(notebook => notebook.role !== 'viewer')
      .map(notebook => ({
        label: String(fieldValue(notebook.f, 'name') ?? '') + (notebook.owner === currentUser.sub ? '' : ' (shared)'),
        icon: 'book',
        checked: here === notebook.id,
        run: () => moveTo(notebook.id)
      })),
    '-',
    {
      label: 'New notebook…',
      icon: 'plus',
      run: () => {
        // A door: the views import these menus, so the menus cannot import the views.
        doors.newNotebook()
          .then(notebook => { if (notebook) moveTo(notebook.id) })
          .catch(reportFailure)
      }
    }
  ]
  return menu(anchor, items)
}

/**
 * Opens the More menu of a note, built from its state and my rights on it.
 * @param {HTMLElement} anchor
 * @param {NoteRecord} note
 * @param {NoteMenuOptions} [options]
 */
export function noteActionsMenu (anchor, note, options = {}) {
  const items = fieldValue(note.f, 'binned') ? binnedEntries(note, options) : noteEntries(note, options)
  if (items.length === 0) return undefined
  return menu(anchor, items)
}

/**
 * @param {NoteRecord} note
 * @param {NoteMenuOptions} options
 * @returns {(import('./kit.js').MenuItem | '-')[]}
 */
function binnedEntries (note, options) {
  const items = []
  if (canEdit(note)) {
    items.push({
      label: 'Restore',
      icon: 'restore',
      run: () => {
        const record = latest(note)
        if (record === undefined) return
        setSharedField(record, 'binned', false)
        toast('Note restored')
      }
    })
  }
  if (note.owner === currentUser.sub) {
    items.push({
      label: 'Delete for good',
      icon: 'bin',
      danger: true,
      run: () => deleteForGood(note, options).catch(reportFailure)
    })
  }
  return items
}

/**
 * @param {NoteRecord} note
 * @param {NoteMenuOptions} options
 * @returns {(import('./kit.js').MenuItem | '-')[]}
 */
function noteEntries (note, options) {
  const editable = canEdit(note)
  const isList = fieldValue(note.f, 'kind') === 'list'
  const pinned = Boolean(fieldValue(note.u, 'pinned'))
  /** @type {(import('./kit.js').MenuItem | '-')[]} */
  const items = []
  if (editable) {
    items.push({
      label: isList ? 'Turn into a note' : 'Turn into a checklist',
      icon: isList ? 'note' : 'checks',
      run: () => {
        const record = latest(note)
        if (record === undefined) return
        toggleNoteKind(record)
        options.remount?.()
      }
    })
  }
  if (editable && isList) {
    items.push(
      { label: 'Untick all', icon: 'restore', run: () => withLatest(note, untickAll) },
      { label: 'Remove ticked items', icon: 'bin', run: () => withLatest(note, removeTicked) })
  }
  items.push({
    label: 'Make a copy',
    icon: 'copy',
    run: () => {
      const copy = copyNote(latest(note) ?? note)
      toast('Copied', { label: 'Open', run: () => { location.hash = '#/note/' + copy.id } })
    }
  })
  items.push({
    label: 'Earlier versions',
    icon: 'history',
    run: () => {
      import('../history/history.js').then(feature => feature.showHistory(latest(note) ?? note)).catch(reportFailure)
    }
  }, {
    label: 'Export this note',
    icon: 'download',
    run: () => {
      import('../export/export.js').then(feature => feature.exportNotes([latest(note) ?? note], 'single')).catch(reportFailure)
    }
  })
  if (!options.inEditor) {
    items.push({
      label: pinned ? 'Unpin' : 'Pin',
      icon: 'pin',
      run: () => withLatest(note, record => setUserField(record, 'pinned', !fieldValue(record.u, 'pinned')))
    })
  }
  items.push('-')
  if (note.owner !== currentUser.sub) {
    items.push({
      label: 'Leave this note',
      icon: 'signout',
      danger: true,
      run: () => leaveNote(note, options).catch(reportFailure)
    })
  }
  if (editable) {
    items.push({
      label: 'Move to the bin',
      icon: 'bin',
      danger: true,
      run: () => {
        const record = latest(note)
        if (record === undefined) return
        setSharedField(record, 'binned', true)
        options.close?.()
        toast('Note moved to the bin', {
          label: 'Undo',
          run: () => withLatest(note, again => setSharedField(again, 'binned', false))
        })
      }
    })
  }
  return items
}

/**
 * @param {NoteRecord} note
 * @param {(record: NoteRecord) => void} action
 */
function withLatest (note, action) {
  const record = latest(note)
  if (record !== undefined) action(record)
}

/** @param {unknown} error */
function reportFailure (error) {
  toast(error instanceof Error ? error.message : String(error))
}

/** @param {NoteRecord} note */
function untickAll (note) {
  transactNote(note, doc => {
    for (const entry of doc.getArray('items')) {
      if (entry instanceof Y.Map && entry.get('checked')) entry.set('checked', false)
    }
  })
}

/** @param {NoteRecord} note */
function removeTicked (note) {
  transactNote(note, doc => {
    const items = doc.getArray('items')
    // From the end, so that each deletion leaves the positions still to visit where they were.
    for (let index = items.length - 1; index >= 0; index--) {
      const entry = items.get(index)
      if (entry instanceof Y.Map && entry.get('checked')) items.delete(index, 1)
    }
  })
}

/**
 * @param {NoteRecord} note
 * @param {NoteMenuOptions} options
 */
async function deleteForGood (note, options) {
  const yes = await confirmBox(`Delete ${quoted(noteTitle(note))} for good? This can't be undone.`, 'Delete for good', true)
  if (!yes) return
  options.close?.()
  // The note goes from this device whatever the service said; a refusal is still shown, and a
  // deletion the service did not get now goes with the next sync.
  const refusal = await deleteNoteForGood(note)
  if (refusal !== undefined) toast(refusal)
}

/**
 * @param {NoteRecord} note
 * @param {NoteMenuOptions} options
 */
async function leaveNote (note, options) {
  const yes = await confirmBox(`Leave ${quoted(noteTitle(note))}? It goes from your notes; the owner keeps it.`, 'Leave', true)
  if (!yes) return
  options.close?.()
  try {
    await apiRequest('DELETE', `/api/notes/${encodeURIComponent(note.id)}/share/${encodeURIComponent(currentUser.sub)}`)
  } catch (error) {
    reportFailure(error)
    return
  }
  await deleteNoteLocally(note.id)
}

/**
 * A new checklist entry for the items list.
 * @param {string} text
 * @param {boolean} checked
 * @param {number} indent
 */
function newItemMap (text, checked, indent) {
  const entry = new Y.Map()
  entry.set('id', crypto.randomUUID())
  entry.set('text', text)
  entry.set('checked', checked)
  entry.set('indent', indent)
  return entry
}

/**
 * A body element with the given children, built before it joins the document.
 * @param {string} name
 * @param {(Y.XmlElement | Y.XmlText)[]} children
 */
function xmlElement (name, children = []) {
  const element = new Y.XmlElement(name)
  if (children.length > 0) element.insert(0, children)
  return element
}

/**
 * The text of a paragraph, heading or code block: its text runs joined, a hard break counting
 * as a line end so that it separates two items.
 * @param {Y.XmlElement} block
 */
function blockText (block) {
  let text = ''
  for (const child of block.toArray()) {
    if (child instanceof Y.XmlText) text += plainText.call(child)
    else if (child instanceof Y.XmlElement && child.nodeName === 'hardBreak') text += '\n'
  }
  return text
}

const TEXT_BLOCKS = new Set(['paragraph', 'heading', 'codeBlock'])

/**
 * Collects the checklist lines and the attachments of a body, depth first.
 * @param {Y.XmlFragment | Y.XmlElement} parent
 * @param {{ text: string, checked: boolean }[]} lines
 * @param {Y.XmlElement[]} attachments
 */
function collectBody (parent, lines, attachments) {
  for (const child of parent.toArray()) {
    if (!(child instanceof Y.XmlElement)) continue
    if (child.nodeName === 'attachment') {
      attachments.push(child.clone())
    } else if (TEXT_BLOCKS.has(child.nodeName)) {
      const owner = child.parent
      const checked = owner instanceof Y.XmlElement && owner.nodeName === 'taskItem' && isTicked(owner.getAttribute('checked'))
      for (const line of blockText(child).split(/\r\n|\r|\n/)) {
        const text = line.trim()
        if (text !== '') lines.push({ text, checked })
      }
    } else {
      collectBody(child, lines, attachments)
    }
  }
}

/**
 * Turns a checklist into a note (its items become one task list at the top of the body) or a
 * note into a checklist (each line of text becomes an item; attachments stay in the body, the
 * rest is dropped). One document change, then the kind is written. A note of more lines than a
 * checklist holds stays as it is, and the toast says why.
 * @param {NoteRecord} note
 */
export function toggleNoteKind (note) {
  const isList = fieldValue(note.f, 'kind') === 'list'
  let tooLong = false
  transactNote(note, doc => {
    const body = doc.getXmlFragment('body')
    const items = doc.getArray('items')
    if (isList) {
      const entries = items.toArray().filter(entry => entry instanceof Y.Map)
      if (entries.length > 0) {
        const taskItems = entries.map(entry => {
          const text = entry.get('text') == null ? '' : String(entry.get('text'))
          const taskItem = xmlElement('taskItem', [xmlElement('paragraph', text === '' ? [] : [new Y.XmlText(text)])])
          // The editor's task item keeps "checked" as a boolean attribute.
          taskItem.setAttribute('checked', /** @type {any} */ (Boolean(entry.get('checked'))))
          return taskItem
        })
        body.insert(0, [xmlElement('taskList', taskItems)])
      }
      if (items.length > 0) items.delete(0, items.length)
    } else {
      const lines = []
      const attachments = []
      collectBody(body, lines, attachments)
      // Past the bound the checklist could neither be opened nor synced; nothing is changed.
      if (lines.length > MAX_CHECKLIST_ITEMS) {
        tooLong = true
        return
      }
      if (lines.length > 0) items.push(lines.map(line => newItemMap(line.text, line.checked, 0)))
      if (body.length > 0) body.delete(0, body.length)
      if (attachments.length > 0) body.insert(0, attachments)
    }
  })
  if (tooLong) {
    toast(`This note has more than ${MAX_CHECKLIST_ITEMS.toLocaleString('en-GB')} lines, more than a checklist can hold.`)
    return
  }
  setSharedField(note, 'kind', isList ? 'note' : 'list')
}

/**
 * Makes a copy of a note as a fresh note of mine: the content, kind, colour and my tags; the
 * notebook only when the note is mine. Attachment elements are copied as they are, so the copy
 * shows the same stored files.
 * @param {NoteRecord} note
 * @returns {NoteRecord}
 */
export function copyNote (note) {
  const source = new Y.Doc()
  try {
    Y.applyUpdate(source, heldBytes(note.state))
    const ownTitle = source.getText('title').toString()
    const title = (ownTitle === '' ? noteTitle(note) : ownTitle) + ' (copy)'
    const mine = note.owner === currentUser.sub
    return createNote({
      kind: fieldValue(note.f, 'kind') === 'list' ? 'list' : 'note',
      notebook: mine ? /** @type {string | null} */ (fieldValue(note.f, 'notebook', null)) : null,
      colour: colourId(fieldValue(note.f, 'colour')),
      tags: noteTags(note),
      init: doc => {
        doc.getText('title').insert(0, title)
        const blocks = /** @type {(Y.XmlElement | Y.XmlText)[]} */ (source.getXmlFragment('body').toArray().map(node => node.clone()))
        if (blocks.length > 0) doc.getXmlFragment('body').insert(0, blocks)
        const entries = source.getArray('items').toArray().filter(entry => entry instanceof Y.Map).map(entry => {
          const indent = Number(entry.get('indent') ?? 0)
          return newItemMap(
            entry.get('text') == null ? '' : String(entry.get('text')),
            Boolean(entry.get('checked')),
            Number.isFinite(indent) ? indent : 0)
        })
        if (entries.length > 0) doc.getArray('items').insert(0, entries)
      }
    })
  } finally {
    source.destroy()
  }
}
