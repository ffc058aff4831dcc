// Earlier versions: one per day on which a note's document changed, holding the document as that
// day left it. The day still running is not a version yet; it becomes one when the day is over.

import { toBase64 } from './documents.js'
import { httpError, json } from './http.js'
import { NOTE_GONE, dayOf } from './sync.js'

function versionsOf (service, noteId, sub) {
  const { db } = service
  if (!db.noteRole(noteId, sub)) throw httpError(404, NOTE_GONE)
  const note = db.noteMeta(noteId)
  const today = dayOf(service.clock.now())
  // The last changed day closes lazily (at the next change); until then it is the current document.
  const open = note.day < today ? [{ id: note.day_version, at: note.changed_at, current: true }] : []
  return { note, list: [...open, ...db.versionsOf(noteId)] }
}

/** GET /api/notes/:id/history: newest first. */
export async function listVersions (request, service) {
  const { list } = versionsOf(service, request.params.id, request.user.sub)
  return json(list.map(entry => ({ id: entry.id, at: new Date(entry.at).toISOString() })))
}

/** GET /api/notes/:id/history/:versionId: {data}, the whole document of that day. */
export async function getVersion (request, service) {
  const { id, versionId } = request.params
  const { list } = versionsOf(service, id, request.user.sub)
  const entry = list.find(version => version.id === versionId)
  if (!entry) throw httpError(404, "That version isn't there.")
  const doc = entry.current ? service.db.noteDoc(id) : service.db.versionDoc(versionId, id)
  return json({ data: toBase64(doc) })
}
