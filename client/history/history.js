// Earlier versions of a note: the service keeps one for each day the note changed. The dialog
// lists them, previews one, and lets anyone who may edit the note put it back, which is an
// ordinary local edit: it syncs like typing, and the text it replaces is kept as a version too.

import * as Y from 'yjs'
import { canEdit, computePreview, noteTitle, notesById, onStoreChange, transactNote } from '../store/index.js'
import { apiRequest, fromBase64 } from '../sync/api.js'
import { quoted } from '../sync/names.js'
import { clear, confirmBox, dialog, el, toast, when } from '../ui/kit.js'

/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */
/** @typedef {{ id: string, at: string }} VersionEntry */

const PICK_HINT = 'Pick a version to see it.'
const NO_VERSIONS = 'No earlier versions yet. A version is kept each day the note changes.'
const OFFLINE = "You're offline. Earlier versions need a connection."
const ITEM_KEYS = ['id', 'text', 'checked', 'indent']
const NOW_VIEWER = "You can only view this note now, so the version wasn't put back."

/** @param {string} text */
const mutedLine = text => el('p', { class: 'muted' }, text)

/** @param {unknown} error */
const messageOf = error => (error instanceof Error ? error.message : String(error))

/**
 * The entries of a version list that can be shown; a reply that is not a list has none.
 * @param {unknown} reply
 * @returns {VersionEntry[]}
 */
function versionEntries (reply) {
  if (!Array.isArray(reply)) return []
  return reply.filter(entry => typeof entry?.id === 'string' && entry.id !== '' && typeof entry?.at === 'string')
}

/** @param {string} noteId @param {string} [versionId] */
const historyPath = (noteId, versionId) => '/api/notes/' + encodeURIComponent(noteId) + '/history' +
  (versionId === undefined ? '' : '/' + encodeURIComponent(versionId))

/**
 * The document of one version, from its reply. Throws when the reply holds no readable update.
 * @param {unknown} reply
 * @returns {Y.Doc}
 */
function versionDoc (reply) {
  const data = /** @type {{ data?: unknown }} */ (reply)?.data
  if (typeof data !== 'string') throw new Error('The version came without its content.')
  const doc = new Y.Doc()
  try {
    Y.applyUpdate(doc, fromBase64(data))
  } catch (error) {
    doc.destroy()
    throw error
  }
  return doc
}

/**
 * Opens the "Earlier versions" dialog of a note.
 * @param {NoteRecord} note
 */
export async function showHistory (note) {
  const column = el('div', { class: 'versions' }, mutedLine('Loading…'))
  const pane = el('div', { class: 'version-preview' }, mutedLine(PICK_HINT))
  /** The version shown and whether it was drawn for someone who may edit, for redrawing. */
  let shown = /** @type {{ doc: Y.Doc, editable: boolean } | null} */ (null)
  const record = () => notesById.get(note.id) ?? note
  // The role can be lowered (or raised) while the dialog is open: the pane follows it.
  const stopWatching = onStoreChange(change => {
    if (shown === null || (change.all !== true && change.note !== note.id)) return
    if (canEdit(record()) !== shown.editable) showVersion(shown.doc)
  })
  const handle = dialog({
    title: `Earlier versions of ${quoted(noteTitle(note))}`,
    body: el('div', { class: 'history' }, column, pane),
    wide: true,
    onClose: stopWatching
  })

  // A note the service has never had has no versions there to ask for.
  if (!note.known) {
    clear(column, mutedLine(NO_VERSIONS))
    return
  }
  let entries
  try {
    entries = versionEntries(await apiRequest('GET', historyPath(note.id)))
  } catch (error) {
    clear(column, mutedLine(globalThis.navigator?.onLine === false ? OFFLINE : messageOf(error)))
    return
  }
  if (entries.length === 0) {
    clear(column, mutedLine(NO_VERSIONS))
    return
  }

  /** Counts choices; a reply for any but the last is dropped, so button, pane and action agree. */
  let choices = 0
  const buttons = entries.map(entry => el('button', {
    type: 'button',
    class: 'version',
    onclick: event => choose(entry, /** @type {HTMLElement} */ (event.currentTarget))
  }, when(entry.at)))
  clear(column, buttons)

  /**
   * @param {VersionEntry} entry
   * @param {HTMLElement} button
   */
  async function choose (entry, button) {
    const ticket = ++choices
    for (const other of buttons) other.classList.toggle('on', other === button)
    let doc
    try {
      doc = versionDoc(await apiRequest('GET', historyPath(note.id, entry.id)))
    } catch {
      if (ticket !== choices) return
      button.classList.remove('on')
      clear(pane, mutedLine(PICK_HINT))
      return
    }
    if (ticket !== choices) return
    showVersion(doc)
  }

  /** Puts the version back once confirmed, if the note may still be edited then. */
  async function putBack (doc) {
    const refused = () => {
      showVersion(doc)
      toast(NOW_VIEWER)
    }
    if (!canEdit(record())) return refused()
    const yes = await confirmBox(
      "Put this version back? The note's current text is replaced (you can find it here again tomorrow).",
      'Put it back')
    if (!yes || !handle.el.isConnected) return
    // The role can have been lowered while the question was open.
    if (!canEdit(record())) return refused()
    restoreVersion(record(), doc)
    handle.close()
    toast('Version put back')
  }

  /** @param {Y.Doc} doc */
  function showVersion (doc) {
    const preview = computePreview(doc)
    const content = preview.items.length > 0
      ? el('ul', { class: 'card-items' }, preview.items.map(item => el('li', {}, (item.checked ? '☑ ' : '☐ ') + item.text)))
      : el('pre', { class: 'version-text' }, preview.text)
    const editable = canEdit(record())
    shown = { doc, editable }
    const button = editable && el('button', { type: 'button', class: 'btn', onclick: () => putBack(doc) }, 'Put this version back')
    clear(pane, el('h3', {}, preview.title === '' ? 'Untitled' : preview.title), content, button)
  }
}

/**
 * A value of a checklist entry as a plain value; a shared type becomes its JSON form, since it
 * cannot be placed in a second document.
 * @param {unknown} value
 */
const plainValue = value => (value instanceof Y.AbstractType ? value.toJSON() : value)

/**
 * Replaces the note's title, body and checklist items with those of a version's document, as
 * one change of the note. Its fields (kind, colour, notebook, tags and the rest) stay.
 * @param {NoteRecord} note
 * @param {Y.Doc} version
 */
export function restoreVersion (note, version) {
  const title = version.getText('title').toString()
  const blocks = version.getXmlFragment('body').toArray().map(node => node.clone())
  const items = version.getArray('items').toArray().map(entry => {
    const map = new Y.Map()
    if (entry instanceof Y.Map) {
      for (const key of ITEM_KEYS) if (entry.has(key)) map.set(key, plainValue(entry.get(key)))
    }
    return map
  })
  transactNote(note, doc => {
    const ownTitle = doc.getText('title')
    ownTitle.delete(0, ownTitle.length)
    ownTitle.insert(0, title)
    const body = doc.getXmlFragment('body')
    if (body.length > 0) body.delete(0, body.length)
    if (blocks.length > 0) body.insert(0, /** @type {any[]} */ (blocks))
    const list = doc.getArray('items')
    if (list.length > 0) list.delete(0, list.length)
    if (items.length > 0) list.insert(0, items)
  })
}
