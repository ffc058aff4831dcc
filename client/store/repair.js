// Note records that cannot be used as they are: read back from a damaged database, or carried
// through an upgrade in an odd form. What can be repaired is; a document that cannot be read is
// set aside, its record kept whole in the kv store, and the note goes on from what is known of
// it, so that it fails alone and never stops the rest.

import * as Y from 'yjs'
import { bytesToText, textToBytes } from './bytes.js'
import { REFETCH_KEY, SET_ASIDE_PREFIX, getKv, putKv } from './db.js'
import { COMPACT_CHECK_BYTES, compactedState, docFromState, emptyDocState } from './documents.js'
import { computePreview } from './preview.js'
import { emptyPreview, emptyStateVector, newId, newNotePreview } from './records.js'
import { decodeVectorMap } from './statevector.js'


const isText = value => typeof value === 'string'

/**
 * Stored bytes in a form the store reads: bytes or their text kept, an ArrayBuffer (or another
 * view) made bytes; undefined for anything else.
 * @param {unknown} value
 * @returns {Uint8Array | string | undefined}
 */
export function soundBytes (value) {
  if (value instanceof Uint8Array || isText(value)) return /** @type {any} */ (value)
  if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0))
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength))
  return undefined
}

/** Whether `held` is an encoded state vector Yjs reads. */
function readableVector (held) {
  const bytes = isText(held) ? textToBytes(held) : held
  if (!(bytes instanceof Uint8Array) || bytes.length === 0) return false
  try {
    decodeVectorMap(bytes)
    return true
  } catch {
    return false
  }
}

const PREVIEW_TEXTS = /** @type {const} */ (['title', 'text', 'search'])
const PREVIEW_LISTS = /** @type {const} */ (['items', 'files'])

/** Whether a preview has every part lists and search read, in its shape. */
const soundPreview = preview =>
  typeof preview === 'object' && preview !== null &&
  PREVIEW_TEXTS.every(name => isText(preview[name])) && PREVIEW_LISTS.every(name => Array.isArray(preview[name]))

/**
 * Repairs in place a note read back from the store, making nothing for a sound record (it runs
 * over every note at load): a document or vector stored as a buffer becomes bytes, a missing
 * acknowledged vector the empty one (the next push then sends more, never less), a count that is
 * no count 1, and a missing preview is made again from the document. Answers whether it changed
 * the record and whether the note has no document at all, for the caller to set it aside.
 * @param {Record<string, any>} record
 * @returns {{ changed: boolean, noState: boolean }}
 */
export function repairStoredNote (record) {
  let changed = false
  const state = soundBytes(record.state)
  if (state !== record.state) {
    record.state = state
    changed = true
  }
  const acked = soundBytes(record.acked)
  if (acked === undefined || acked.length === 0) {
    record.acked = emptyStateVector()
    changed = true
  } else if (acked !== record.acked) {
    record.acked = acked
    changed = true
  }
  if (!Number.isSafeInteger(record.dirty) || record.dirty < 0) {
    record.dirty = 1
    changed = true
  }
  if (!soundPreview(record.preview)) {
    record.preview = previewOfRecord(record)
    changed = true
  }
  return { changed, noState: state === undefined }
}

/**
 * Whether the note's acknowledged vector is one Yjs reads; one that is not is replaced by the
 * empty vector, so that the next push sends the whole document, which the service takes again
 * without harm. Answers whether it was replaced.
 * @param {{ acked: unknown }} note
 */
export function repairAcked (note) {
  if (readableVector(note.acked)) return false
  note.acked = emptyStateVector()
  return true
}

/**
 * The preview made again from the record's document, keeping what the old one had in shape;
 * an empty one when the document cannot be read.
 * @param {Record<string, any>} record
 */
function previewOfRecord (record) {
  const old = typeof record.preview === 'object' && record.preview !== null ? record.preview : {}
  let made
  try {
    made = readState(record.state, doc => computePreview(doc, /** @type {any} */ (record)))
  } catch {
    made = undefined
  }
  const base = made ?? emptyPreview()
  return newNotePreview({
    title: isText(old.title) ? old.title : base.title,
    text: isText(old.text) ? old.text : base.text,
    items: Array.isArray(old.items) ? old.items : base.items,
    files: Array.isArray(old.files) ? old.files : base.files,
    search: isText(old.search) ? old.search : base.search
  })
}

/**
 * Runs `read` on a working document loaded from a held state; throws when there is no state or
 * Yjs cannot read it.
 * @template T
 * @param {unknown} held
 * @param {(doc: Y.Doc) => T} read
 * @returns {T}
 */
function readState (held, read) {
  const bytes = isText(held) ? textToBytes(held) : held
  if (!(bytes instanceof Uint8Array)) throw new Error("The note's stored document can't be read.")
  const doc = docFromState(bytes, true)
  try {
    return read(doc)
  } finally {
    doc.destroy()
  }
}

/** States found readable, so that each is decoded once to find out. */
const readableStates = new WeakSet()

/**
 * Whether Yjs reads the note's stored document: every item and deletion taken in, and its
 * content walked once as the preview walks it.
 * @param {{ state: unknown }} note
 */
export function stateReadable (note) {
  const held = note.state
  if (held instanceof Uint8Array && readableStates.has(held)) return true
  try {
    readState(held, doc => {
      if (doc.store.pendingStructs !== null || doc.store.pendingDs !== null) throw new Error('incomplete')
      computePreview(doc)
    })
  } catch {
    return false
  }
  if (held instanceof Uint8Array) readableStates.add(held)
  return true
}

/**
 * A document holding what the preview shows of a note: its title, then its text a paragraph a
 * line, or its checklist.
 * @param {import('./records.js').NotePreview} preview
 * @returns {Uint8Array}
 */
function stateFromPreview (preview) {
  const doc = new Y.Doc()
  try {
    doc.getText('title').insert(0, preview.title)
    const items = Array.isArray(preview.items) ? preview.items : []
    if (items.length > 0) {
      doc.getArray('items').insert(0, items.map(item => {
        const map = new Y.Map()
        map.set('id', newId())
        map.set('text', new Y.Text(String(item?.text ?? '')))
        map.set('checked', item?.checked === true)
        map.set('indent', item?.indent === 1 ? 1 : 0)
        return map
      }))
    } else if (preview.text !== '') {
      doc.getXmlFragment('body').insert(0, preview.text.split('\n').map(line => {
        const paragraph = new Y.XmlElement('paragraph')
        if (line !== '') paragraph.insert(0, [new Y.XmlText(line)])
        return paragraph
      }))
    }
    return Y.encodeStateAsUpdate(doc)
  } finally {
    doc.destroy()
  }
}

/**
 * The record as it is kept when set aside: its byte fields as text where they are bytes.
 * @param {Record<string, any>} record
 */
function keptCopy (record) {
  const copy = { ...record }
  for (const name of ['state', 'acked']) if (copy[name] instanceof Uint8Array) copy[name] = bytesToText(copy[name])
  return copy
}

/**
 * Sets a note whose document cannot be read aside: the record as it is goes into the kv store
 * under `SET_ASIDE_PREFIX` and its id (nothing the user wrote is deleted), and the note goes on
 * with an empty document, to be fetched whole, when the service has it, else with a document
 * made from its preview, to be sent as new. Answers whether it is to be fetched. The caller
 * saves and announces the note.
 * @param {import('./records.js').NoteRecord} note
 * @returns {{ copy: Record<string, any>, refetch: boolean }}
 */
export function setAside (note) {
  const copy = keptCopy(note)
  if (note.known) {
    note.state = emptyDocState
    note.acked = emptyStateVector()
    note.dirty = 0
  } else {
    note.state = stateFromPreview(soundPreview(note.preview) ? note.preview : emptyPreview())
    note.acked = emptyStateVector()
    note.dirty = 1
  }
  return { copy, refetch: note.known }
}

/**
 * Keeps set-aside copies and adds ids to the notes to fetch whole, in one go.
 * @param {Record<string, any>[]} copies
 * @param {string[]} refetch
 */
export async function storeSetAside (copies, refetch) {
  for (const copy of copies) await putKv(SET_ASIDE_PREFIX + copy.id, copy)
  if (refetch.length === 0) return
  const stored = await getKv(REFETCH_KEY)
  const ids = new Set(Array.isArray(stored) ? stored.filter(id => isText(id)) : [])
  for (const id of refetch) ids.add(id)
  await putKv(REFETCH_KEY, [...ids])
}

/**
 * A stored note as an upgrade leaves it: repaired; its document, when large, re-encoded once if
 * that makes it much smaller; set aside when it has no document or one that cannot be read.
 * Only large documents are decoded, so an upgrade of a large store stays quick; a small one that
 * cannot be read is set aside where it is first read.
 * @param {Record<string, any>} value the record as stored, changed in place
 * @returns {{ changed: boolean, copy?: Record<string, any>, refetch?: boolean }}
 */
export function upgradeStoredNote (value) {
  const { changed, noState } = repairStoredNote(value)
  let bytes = isText(value.state) ? textToBytes(value.state) : value.state
  let unreadable = noState || bytes === null
  if (!unreadable && bytes.length >= COMPACT_CHECK_BYTES) {
    try {
      const compact = compactedState(bytes)
      if (compact !== null) {
        value.state = compact
        bytes = compact
        return { changed: true }
      }
    } catch {
      unreadable = true
    }
  }
  if (!unreadable) return { changed }
  const { copy, refetch } = setAside(/** @type {any} */ (value))
  return { changed: true, copy, refetch }
}
