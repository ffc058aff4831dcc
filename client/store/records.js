// The store's record types. Each has one factory here, so keys and their order never drift
// between the writers, the sync engine and the importers.

/** @typedef {import('./registers.js').RegisterMap} RegisterMap */

/**
 * @typedef {object} Person
 * @property {string} sub
 * @property {string} name
 * @property {string} email
 * @property {string} role
 * @property {boolean} me
 */

/**
 * @typedef {object} Reminder
 * @property {string} at ISO 8601 in UTC with milliseconds and a final "Z"
 * @property {'none' | 'daily' | 'weekly' | 'monthly' | 'yearly'} repeat
 */

/**
 * @typedef {object} PreviewItem
 * @property {string} text
 * @property {boolean} checked
 * @property {number} indent
 */

/**
 * @typedef {object} PreviewFile
 * @property {string} id
 * @property {string} name
 * @property {string} mime
 */

/**
 * What lists, cards and search read instead of decoding a note's document.
 * @typedef {object} NotePreview
 * @property {string} title
 * @property {string} text at most the first 3000 code units of the body text
 * @property {PreviewItem[]} items at most the first 200 checklist items
 * @property {PreviewFile[]} files every attachment in the body, in document order
 * @property {string} search normalised text of everything, uncut
 */

/**
 * @typedef {object} NoteRecord
 * @property {string} id
 * @property {string} owner
 * @property {'owner' | 'editor' | 'viewer'} role
 * @property {number} created
 * @property {number} edited local time of the last content or shared-field change
 * @property {RegisterMap} f shared fields
 * @property {RegisterMap} u the current user's own fields
 * @property {RegisterMap} pf shared registers not yet acknowledged
 * @property {RegisterMap} pu per-user registers not yet acknowledged
 * @property {import('./bytes.js').HeldBytes} state the whole document as one Yjs update; read
 *   it through `heldBytes`
 * @property {import('./bytes.js').HeldBytes} acked encoded state vector the service has
 *   acknowledged; read it through `heldBytes`
 * @property {number} dirty local document updates not yet acknowledged
 * @property {NotePreview} preview
 * @property {Person[]} people
 * @property {number} bytes
 * @property {boolean} known whether the service has the note
 */

/**
 * @typedef {object} NotebookRecord
 * @property {string} id
 * @property {string} owner
 * @property {'owner' | 'editor' | 'viewer'} role
 * @property {RegisterMap} f
 * @property {RegisterMap} pf
 * @property {Person[]} people
 * @property {boolean} known
 */

/**
 * @typedef {object} AttachmentRecord
 * @property {string} id
 * @property {string} noteId
 * @property {string} name
 * @property {string} mime
 * @property {number} size
 * @property {Blob} blob
 * @property {boolean} uploaded
 * @property {number} created
 * @property {string} [failed] the service's refusal of the upload, when it refused
 */

/** A random version 4 UUID from the web view's crypto service. */
export const newId = () => crypto.randomUUID()

/**
 * @param {NoteRecord} fields
 * @returns {NoteRecord}
 */
export const newNoteRecord = fields => ({
  id: fields.id,
  owner: fields.owner,
  role: fields.role,
  created: fields.created,
  edited: fields.edited,
  f: fields.f,
  u: fields.u,
  pf: fields.pf,
  pu: fields.pu,
  state: fields.state,
  acked: fields.acked,
  dirty: fields.dirty,
  preview: fields.preview,
  people: fields.people,
  bytes: fields.bytes,
  known: fields.known
})

/**
 * @param {NotebookRecord} fields
 * @returns {NotebookRecord}
 */
export const newNotebookRecord = fields => ({
  id: fields.id,
  owner: fields.owner,
  role: fields.role,
  f: fields.f,
  pf: fields.pf,
  people: fields.people,
  known: fields.known
})

/**
 * @param {AttachmentRecord} fields `failed` is left out unless given
 * @returns {AttachmentRecord}
 */
export function newAttachmentRecord (fields) {
  const record = {
    id: fields.id,
    noteId: fields.noteId,
    name: fields.name,
    mime: fields.mime,
    size: fields.size,
    blob: fields.blob,
    uploaded: fields.uploaded,
    created: fields.created
  }
  if (fields.failed !== undefined) record.failed = fields.failed
  return record
}

/**
 * @param {NotePreview} fields
 * @returns {NotePreview}
 */
export const newNotePreview = fields => ({
  title: fields.title,
  text: fields.text,
  items: fields.items,
  files: fields.files,
  search: fields.search
})

/** The preview of a note whose content has not arrived yet. */
export const emptyPreview = () => newNotePreview({ title: '', text: '', items: [], files: [], search: '' })

/** @returns {PreviewItem} */
export const newPreviewItem = (text, checked, indent) => ({ text, checked, indent })

/** @returns {PreviewFile} */
export const newPreviewFile = (id, name, mime) => ({ id, name, mime })

/** The empty state vector, one byte 0. */
export const emptyStateVector = () => new Uint8Array([0])
