// Attachments: files stored as Blobs in the `files` store, apart from the note's document, which
// refers to them by id. Bytes missing on this device are fetched once from the notes service.
//
// The store does not talk to the notes service itself. The sync engine connects the two calls it
// needs through `setFileSyncHooks` when it starts; until then no sync is scheduled and a file not
// on this device cannot be fetched (its lookups end with none).

import { getFile, putFile, readFileRecord } from './db.js'
import { newAttachmentRecord, newId } from './records.js'

/** The longest file name the service stores, in UTF-16 code units. */
export const MAX_FILE_NAME = 255

/** An extension is kept when a long name is cut only while it is at most this long, dot included. */
const MAX_EXTENSION = 16

/**
 * A file name the service takes: the name itself when short enough, else cut on whole characters
 * with "…" where the cut is and its extension kept, so a name still says what the file is;
 * direction controls dropped.
 * @param {unknown} name
 * @returns {string}
 */
export function fitFileName (name) {
  // Direction controls can make "x\u202egpj.exe" read "xexe.jpg"; a file name never needs them.
  const text = String(name ?? '').replace(/[\u202a-\u202e\u2066-\u2069]/g, '')
  if (text.length <= MAX_FILE_NAME) return text
  const dot = text.lastIndexOf('.')
  const extension = dot > 0 && text.length - dot <= MAX_EXTENSION && !/\s/.test(text.slice(dot)) ? text.slice(dot) : ''
  let stem = text.slice(0, text.length - extension.length)
  const room = MAX_FILE_NAME - extension.length - 1
  stem = stem.slice(0, room)
  // Never half of a surrogate pair.
  if (/[\ud800-\udbff]$/.test(stem)) stem = stem.slice(0, -1)
  return stem.trimEnd() + '…' + extension
}

/** The sync delay asked for after a new attachment. */
export const FILE_SYNC_DELAY = 500

/**
 * @typedef {object} FileSyncHooks
 * @property {(ms: number) => void} [scheduleSync] the sync engine's `scheduleSync`
 * @property {(id: string) => Promise<Blob>} [fetchFile] the service client's `fetchFile`
 */

/** @type {(ms: number) => void} */
let scheduleSync = () => {}

/** @type {(id: string) => Promise<Blob>} */
let fetchFile = async () => {
  throw new Error('The notes service is not connected.')
}

/**
 * Connects the attachment store to the sync engine: the one hook point for `scheduleSync` and
 * `fetchFile`. Either may be left out to keep the current one.
 * @param {FileSyncHooks} hooks
 */
export function setFileSyncHooks (hooks) {
  if (hooks.scheduleSync) scheduleSync = hooks.scheduleSync
  if (hooks.fetchFile) fetchFile = hooks.fetchFile
}

/** @type {Map<string, string>} object URLs by attachment id, never revoked */
const fileUrlCache = new Map()

/** @type {Map<string, Promise<string | undefined>>} lookups in flight by attachment id */
const fileUrlPending = new Map()

/**
 * @typedef {object} FileInfo
 * @property {string} id
 * @property {string} name
 * @property {string} mime
 * @property {number} size
 */

/**
 * Stores a new file of a note and asks for a sync in 500 ms, which uploads it. The caller then
 * puts an attachment element with this id, name, type and size into the note's body. No size
 * limit is checked here.
 * @param {string} noteId
 * @param {Blob} file a File or any Blob
 * @param {string} [name] the name to store; the file's own name, else "file", when absent
 * @returns {Promise<FileInfo>}
 */
export async function addFile (noteId, file, name) {
  if (!(file instanceof Blob)) throw new TypeError('An attachment must be a file or a blob.')
  const record = newAttachmentRecord({
    id: newId(),
    noteId,
    name: name ?? (file instanceof File ? file.name : undefined) ?? 'file',
    mime: file.type || 'application/octet-stream',
    size: file.size,
    blob: file,
    uploaded: false,
    created: Date.now()
  })
  await putFile(record)
  scheduleSync(FILE_SYNC_DELAY)
  return { id: record.id, name: record.name, mime: record.mime, size: record.size }
}

/**
 * Stores bytes fetched from the service as the attachment's record, marked as uploaded.
 * @param {string} id
 * @param {import('./records.js').AttachmentRecord | undefined} known the record read before
 * @param {Blob} blob
 */
async function storeFetched (id, known, blob) {
  await putFile(newAttachmentRecord({
    id,
    noteId: known?.noteId ?? '',
    name: known?.name ?? '',
    mime: blob.type,
    size: blob.size,
    blob,
    uploaded: true,
    created: Date.now()
  }))
}

/**
 * Fetches the bytes, turning a failed fetch into none.
 * @param {string} id
 * @returns {Promise<Blob | undefined>}
 */
async function fetchOrNone (id) {
  try {
    return await fetchFile(id)
  } catch (error) {
    // Offline or refused: the caller shows the file as missing, and a later call tries again.
    return undefined
  }
}

/** @param {string} id */
async function lookUpFileUrl (id) {
  const record = await getFile(id)
  let blob = record?.blob
  if (!blob) {
    blob = await fetchOrNone(id)
    if (blob === undefined) return undefined
    await storeFetched(id, record, blob)
  }
  const url = URL.createObjectURL(blob)
  fileUrlCache.set(id, url)
  return url
}

/**
 * An object URL for the attachment's bytes, from memory, the database or, once, the service.
 * Calls made while a lookup runs share it. Ends with none when the bytes cannot be fetched;
 * rejects when the database read or the write of fetched bytes fails.
 * @param {string} id
 * @returns {Promise<string | undefined>}
 */
export function fileUrl (id) {
  const cached = fileUrlCache.get(id)
  if (cached !== undefined) return Promise.resolve(cached)
  const pending = fileUrlPending.get(id)
  if (pending !== undefined) return pending
  const lookup = lookUpFileUrl(id).finally(() => {
    fileUrlPending.delete(id)
  })
  fileUrlPending.set(id, lookup)
  return lookup
}

/**
 * The attachment's bytes, from the database or fetched from the service and stored. Ends with
 * none when the fetch or the store of fetched bytes fails.
 * @param {string} id
 * @returns {Promise<Blob | undefined>}
 */
export async function fileBlob (id) {
  const record = await getFile(id)
  if (record?.blob) return record.blob
  const blob = await fetchOrNone(id)
  if (blob === undefined) return undefined
  try {
    await storeFetched(id, record, blob)
  } catch (error) {
    // The bytes are here but could not be kept; the caller treats the file as missing.
    return undefined
  }
  return blob
}

/** How often bytes held here that cannot be read are read afresh before they are fetched. */
const READ_TRIES = 3

/** Waits `ms` milliseconds. @param {number} ms */
const pause = ms => new Promise(resolve => setTimeout(resolve, ms))

/**
 * The attachment's bytes and type, whatever its upload state: read from this device, and fetched
 * from the service (and stored) only when this device holds none or its copy cannot be read
 * however often it is read afresh. Ends with none when neither gives them.
 * @param {string} id
 * @returns {Promise<{ bytes: Uint8Array, type: string } | undefined>}
 */
export async function fileBytes (id) {
  /** @type {import('./records.js').AttachmentRecord | undefined} */
  let record
  for (let attempt = 1; attempt <= READ_TRIES; attempt++) {
    const read = await readFileRecord(id, async held => {
      record = held
      if (!held?.blob) return null
      try {
        return { bytes: new Uint8Array(await held.blob.arrayBuffer()), type: held.blob.type }
      } catch {
        return undefined
      }
    })
    if (read === null) break
    if (read !== undefined) return read
    // Another page of this store may be writing the record: its Blob is read afresh a little later.
    await pause(20 * attempt)
  }
  const blob = await fetchOrNone(id)
  if (blob === undefined) return undefined
  let bytes
  try {
    bytes = new Uint8Array(await blob.arrayBuffer())
  } catch {
    return undefined
  }
  // A copy that could not be read is replaced; failing to keep it still gives the bytes.
  await storeFetched(id, record, blob).catch(() => {})
  return { bytes, type: blob.type }
}

const IMAGE_TYPES = new Set([
  'image/png', 'image/jpeg', 'image/jpg', 'image/gif', 'image/webp', 'image/avif', 'image/bmp',
  'image/svg+xml'
])

/**
 * Whether a MIME type is shown as an image. Exact: no upper case, no parameters.
 * @param {string} mime
 */
export const isImage = mime => IMAGE_TYPES.has(mime)

/**
 * A whole number of tenths, written with one decimal.
 * @param {number} tenths
 */
const oneDecimal = tenths => `${Math.floor(tenths / 10)}.${tenths % 10}`

/**
 * @param {number} bytes
 * @param {number} unit bytes in the unit
 * @param {boolean} decimal
 */
function inUnit (bytes, unit, decimal) {
  // Math.round takes an exact half up; unit sizes are powers of two, so the division is exact.
  return decimal ? oneDecimal(Math.round((bytes * 10) / unit)) : String(Math.round(bytes / unit))
}

/**
 * A size for people, in units of 1024: "1023 B", "1.5 KB", "10 KB", "25 MB", "1.0 GB".
 * @param {number} bytes
 * @returns {string}
 */
export function sizeText (bytes) {
  const KB = 1024
  const MB = KB * 1024
  const GB = MB * 1024
  if (bytes < KB) return `${bytes} B`
  if (bytes < MB) return `${inUnit(bytes, KB, bytes < 10 * KB)} KB`
  if (bytes < GB) return `${inUnit(bytes, MB, bytes < 10 * MB)} MB`
  return `${inUnit(bytes, GB, true)} GB`
}
