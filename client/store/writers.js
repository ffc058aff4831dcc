// The record writers: field writes, new notes and notebooks, and the local removal of a note.
// Each changes memory first, then saves, announces and, for a local change, runs the hook.

import * as Y from 'yjs'
import { emitChange, runLocalChangeHook } from './changes.js'
import { deleteFilesOfNote, deleteNoteRecord, putNotebook } from './db.js'
import { currentUser, notebooksById, notesById } from './model.js'
import { computePreview } from './preview.js'
import { emptyStateVector, newId, newNotebookRecord, newNoteRecord } from './records.js'
import { fieldValue, newRegister, nextStamp, withRegister } from './registers.js'
import { reportIgnored } from './report.js'
import { scheduleSave } from './saves.js'

/**
 * Makes the register that `value` gets under `name`, or none when the field already holds the
 * same JSON text (a missing register equals a missing value, but not null).
 * @param {import('./registers.js').RegisterMap} registers
 * @param {string} name
 * @param {unknown} value
 */
function changedRegister (registers, name, value) {
  const text = JSON.stringify(value)
  if (JSON.stringify(fieldValue(registers, name)) === text) return undefined
  if (text === undefined) throw new TypeError(`The field "${name}" needs a value that JSON can hold.`)
  return newRegister(value, nextStamp(Object.hasOwn(registers, name) ? registers[name] : undefined))
}

/**
 * Writes a shared field of a note. Writing the value it already holds changes nothing.
 * @param {import('./records.js').NoteRecord} note
 * @param {string} name
 * @param {unknown} value
 */
export function setSharedField (note, name, value) {
  const register = changedRegister(note.f, name, value)
  if (register === undefined) return
  note.f = withRegister(note.f, name, register)
  note.pf = withRegister(note.pf, name, register)
  note.edited = Date.now()
  scheduleSave(note)
  emitChange({ note: note.id })
  runLocalChangeHook()
}

/**
 * Writes one of the current user's own fields of a note (pinned, archived, tags). Never moves
 * `edited`.
 * @param {import('./records.js').NoteRecord} note
 * @param {string} name
 * @param {unknown} value
 */
export function setUserField (note, name, value) {
  const register = changedRegister(note.u, name, value)
  if (register === undefined) return
  note.u = withRegister(note.u, name, register)
  note.pu = withRegister(note.pu, name, register)
  scheduleSave(note)
  emitChange({ note: note.id })
  runLocalChangeHook()
}

/**
 * Writes a notebook field. Every call writes, even with an unchanged value; the database write
 * is not waited for and its failure is dropped (the record stays right in memory).
 * @param {import('./records.js').NotebookRecord} notebook
 * @param {string} name
 * @param {unknown} value
 */
export function setNotebookField (notebook, name, value) {
  const register = newRegister(value, nextStamp(Object.hasOwn(notebook.f, name) ? notebook.f[name] : undefined))
  notebook.f = withRegister(notebook.f, name, register)
  notebook.pf = withRegister(notebook.pf, name, register)
  putNotebook(notebook).catch(reportIgnored('Saving a notebook'))
  emitChange({ notebook: notebook.id })
  runLocalChangeHook()
}

/**
 * @typedef {object} NewNoteOptions
 * @property {'note' | 'list'} [kind]
 * @property {string} [colour]
 * @property {string | null} [notebook]
 * @property {boolean} [binned]
 * @property {boolean} [pinned]
 * @property {boolean} [archived]
 * @property {string[]} [tags]
 * @property {number} [created] ms; also the first `edited`
 * @property {(doc: Y.Doc) => void} [init] fills the new document before its state is taken
 * @property {string} [id] a new id chosen beforehand (an import links its notes to each other)
 */

/**
 * Makes a new note owned by the current user, puts it in the map and schedules its save.
 * Every register carries the time of creation, whatever `created` says.
 * @param {NewNoteOptions} [options]
 * @returns {import('./records.js').NoteRecord}
 */
export function createNote (options = {}) {
  const id = options.id ?? newId()
  const now = Date.now()
  const doc = new Y.Doc()
  let note
  try {
    if (options.init) options.init(doc)
    const f = {
      kind: newRegister(options.kind ?? 'note', now),
      colour: newRegister(options.colour ?? 'default', now),
      notebook: newRegister(options.notebook ?? null, now),
      binned: newRegister(Boolean(options.binned), now)
    }
    const u = {
      pinned: newRegister(Boolean(options.pinned), now),
      archived: newRegister(Boolean(options.archived), now),
      tags: newRegister(options.tags != null ? [...options.tags] : [], now)
    }
    const created = options.created ?? now
    note = newNoteRecord({
      id,
      owner: currentUser.sub,
      role: 'owner',
      created,
      edited: created,
      f,
      u,
      pf: { ...f },
      pu: { ...u },
      state: Y.encodeStateAsUpdate(doc),
      acked: emptyStateVector(),
      dirty: 1,
      preview: null,
      people: [],
      bytes: 0,
      known: false
    })
    note.preview = computePreview(doc, note)
  } finally {
    doc.destroy()
  }
  notesById.set(id, note)
  scheduleSave(note)
  emitChange({ note: id })
  runLocalChangeHook()
  return note
}

/**
 * Makes a new notebook owned by the current user and writes it at once, without waiting.
 * @param {string} name
 * @param {string} [stack]
 * @returns {import('./records.js').NotebookRecord}
 */
export function createNotebook (name, stack) {
  const now = Date.now()
  const f = {
    name: newRegister(name, now),
    stack: newRegister(stack ?? '', now),
    sort: newRegister(0, now),
    deleted: newRegister(false, now)
  }
  const notebook = newNotebookRecord({
    id: newId(),
    owner: currentUser.sub,
    role: 'owner',
    f,
    pf: { ...f },
    people: [],
    known: false
  })
  notebooksById.set(notebook.id, notebook)
  putNotebook(notebook).catch(reportIgnored('Saving a new notebook'))
  emitChange({ notebook: notebook.id })
  runLocalChangeHook()
  return notebook
}

/**
 * Removes a note and its attachment records from this device, telling the service nothing.
 * A pending save of the note finds it gone and writes nothing. Rejects when a database delete
 * fails, with the note already gone from memory and no notice sent.
 * @param {string} id
 * @returns {Promise<void>}
 */
export async function deleteNoteLocally (id) {
  notesById.delete(id)
  await deleteNoteRecord(id)
  await deleteFilesOfNote(id)
  emitChange({ all: true })
}
