// Attachments: raw bytes stored under the client's file id, counted against the storage of the
// note's owner, and served back only with a type a browser will not run as a page.

import { canWrite } from './access.js'
import { httpError, json, readBody } from './http.js'
import { MAX_FILE_NAME } from './limits.js'
import { NOTE_GONE } from './sync.js'

const MIME = /^[a-z0-9][a-z0-9!#$&^_.+-]{0,63}\/[a-z0-9][a-z0-9!#$&^_.+-]{0,63}$/
const SAFE_TYPES = new Set([
  'image/png', 'image/jpeg', 'image/jpg', 'image/gif', 'image/webp', 'image/avif', 'image/bmp',
  'application/pdf', 'text/plain',
])
// SVG is left out on purpose: opened as a page it runs scripts.
const isSafeType = mime => SAFE_TYPES.has(mime) || /^(audio|video)\//.test(mime)

/** A size as the account's limits are told: megabytes, or smaller units for small limits. */
const sizeText = bytes => {
  if (bytes >= 1_048_576) return `${Math.round(bytes / 1_048_576)} MB`
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`
  return `${bytes} bytes`
}

/** The type to keep for an upload: the header's type without parameters, if it is one. */
function uploadType (header) {
  const essence = typeof header === 'string' ? header.split(';')[0].trim().toLowerCase() : ''
  return MIME.test(essence) ? essence : 'application/octet-stream'
}

/** PUT /api/notes/:noteId/files/:fileId?name=… with the file's bytes as the body. */
export async function uploadFile (request, service) {
  const { db } = service
  const { noteId, fileId } = request.params
  const name = request.query.get('name') ?? ''
  if (name.length > MAX_FILE_NAME) throw httpError(400, 'That file name is too long.')
  const role = db.noteRole(noteId, request.user.sub)
  if (!role) throw httpError(404, NOTE_GONE)
  if (!canWrite(role)) throw httpError(403, 'You can only view this note.')
  const existing = db.fileMeta(fileId)
  if (existing && existing.note !== noteId) throw httpError(409, 'That file id is already in use.')
  const owner = db.userBySub(db.noteMeta(noteId).owner)
  const bytes = await readBody(request.raw, owner.file_limit,
    `That file is too big. Files can be up to ${sizeText(owner.file_limit)}.`)
  // The body arrived asynchronously: look again before writing.
  if (!canWrite(db.noteRole(noteId, request.user.sub))) throw httpError(404, NOTE_GONE)
  const used = db.usedBy(owner.sub) - (db.fileMeta(fileId)?.size ?? 0)
  if (used + bytes.length > owner.storage_limit) {
    throw httpError(413, "There isn't enough room left in the account for this file.")
  }
  db.write(() => db.putFile(fileId, noteId, owner.sub, name, uploadType(request.headers['content-type']),
    bytes.length, bytes, service.clock.now()))
  return json({ ok: true, id: fileId, size: bytes.length })
}

/** GET /api/files/:id: the bytes, for anyone who may read the file's note. */
export async function downloadFile (request, service) {
  const { db } = service
  const file = db.fileData(request.params.id)
  if (!file || !db.noteRole(file.note, request.user.sub)) throw httpError(404, "That file isn't there.")
  return {
    status: 200,
    headers: {
      'content-type': isSafeType(file.mime) ? file.mime : 'application/octet-stream',
      'x-content-type-options': 'nosniff',
      'content-security-policy': "default-src 'none'; sandbox",
    },
    body: file.data,
  }
}
