// Push and pull. Every stored change takes a number from one service-wide sequence; a pull
// cursor is such a number as text, and a page carries what changed after it for this user.

import { randomUUID } from 'node:crypto'
import { canWrite, newChange, peopleOf, refreshNoteAccess, refreshNotebookAccess } from './access.js'
import { EMPTY_DOC, bodyProblem, fromBase64, mergeDocuments, newNoteProblem, readUpdate, simpleShape, toBase64 } from './documents.js'
import { httpError, isUuid, json } from './http.js'
import {
  LOG_COMPACT_AT, LOG_KEEP, MAX_PUSH_NOTEBOOKS, MAX_PUSH_NOTES, MAX_UPDATES_PER_NOTE, PAGE_MAX_BYTES,
  PAGE_MAX_ITEMS,
} from './limits.js'
import {
  NOTEBOOK_FIELDS, NOTE_FIELDS, USER_FIELDS, changedNames, checkNoteFields, checkRegisters, mergeFields, notebookOf,
  reminderOf, storedFields,
} from './registers.js'

export const NOTE_GONE = "That note isn't there any more."
const NOTEBOOK_GONE = "That notebook isn't there any more."

/** The UTC day of a time, the unit of kept versions. */
export const dayOf = ms => new Date(ms).toISOString().slice(0, 10)

const iso = ms => new Date(ms).toISOString()

const view = bytes => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength)
const sameBytes = (a, b) => a.length === b.length && Buffer.compare(view(a), view(b)) === 0

/**
 * The pushed updates that change something, each read through, and whether together they are of
 * a shape no body check can refuse (see `simpleShape`). Those of a new note (`isNew`) past the
 * body's bound on blocks are refused before they are read.
 * @param {unknown} value
 * @param {() => boolean} isNew
 * @returns {{ updates: Uint8Array[], simple: boolean }}
 */
function checkUpdates (value, isNew) {
  if (value === undefined) return { updates: [], simple: true }
  if (!Array.isArray(value)) throw httpError(400, 'The updates must be a list.')
  if (value.length > MAX_UPDATES_PER_NOTE) throw httpError(400, 'Too many updates for one note.')
  const decoded = value.map(text => {
    const bytes = fromBase64(text)
    if (!bytes) throw httpError(400, "An update isn't valid Base64.")
    return bytes
  })
  // Counted from the bytes before any struct is made: a new note past the bound costs no more.
  const problem = isNew() ? newNoteProblem(decoded) : null
  if (problem !== null) throw httpError(400, problem)
  const updates = []
  const reads = []
  for (const bytes of decoded) {
    const read = readUpdate(bytes)
    if (!read) throw httpError(400, "An update isn't a valid document update.")
    if (!read.empty) {
      updates.push(bytes)
      reads.push(read)
    }
  }
  return { updates, simple: simpleShape(reads) }
}

function checkPushList (value, name, max) {
  if (value === undefined) return []
  if (!Array.isArray(value)) throw httpError(400, `The ${name} must be a list.`)
  if (value.length > max) throw httpError(400, `Too many ${name} in one push.`)
  for (const item of value) {
    if (item === null || typeof item !== 'object' || Array.isArray(item) || !isUuid(item.id)) {
      throw httpError(400, `Every entry of ${name} needs a valid id.`)
    }
  }
  return value
}

/** The caller may file a note under `notebookId` only when it is theirs to add to (or not known yet). */
function checkNotebookTarget (db, sub, notebookId) {
  if (!notebookId || !db.notebook(notebookId)) return
  if (!canWrite(db.notebookRole(notebookId, sub))) throw httpError(403, "You can't add notes to that notebook.")
}

function fieldColumns (f) {
  const reminder = reminderOf(f)
  return { notebook: notebookOf(f), reminder_at: reminder?.at ?? null, reminder_text: reminder?.text ?? null }
}

// Each pushed item is first checked, reading only, into a plan; the plan then writes. A refusal
// therefore never leaves half an item behind, and no savepoint per item is needed.

function planNewNote (service, sub, id, f, u, updates, simple) {
  const { db, clock } = service
  checkNoteFields(f)
  const columns = fieldColumns(f)
  checkNotebookTarget(db, sub, columns.notebook)
  const fText = storedFields(f, 'note', NOTE_FIELDS)
  const uText = storedFields(u, 'note', USER_FIELDS)
  const doc = updates.length > 0 ? mergeOrRefuse(updates) : EMPTY_DOC
  // Most new notes are a few texts and paragraphs, which no body check can refuse.
  if (!simple) refuseUnshowable(doc, EMPTY_DOC)
  return change => {
    const now = clock.now()
    const seq = db.nextSeq()
    // The first document is not logged: any cursor older than the note gets it whole.
    db.insertNote({
      id, owner: sub, created: now, f: fText, doc, log_floor: seq, ...columns,
      day: dayOf(now), day_version: randomUUID(), changed_at: now,
    })
    db.insertNoteAccess(id, sub, 'owner', seq, seq, uText)
    change.subs.add(sub)
    if (columns.notebook) refreshNoteAccess(db, id, change)
  }
}

/**
 * Refuses a document whose body the editor could not show, unless it was so before this push:
 * a note stored before the bounds existed may still change.
 */
function refuseUnshowable (merged, before) {
  const problem = bodyProblem(merged)
  if (problem !== null && bodyProblem(before) === null) throw httpError(400, problem)
}

function mergeOrRefuse (updates) {
  try {
    return mergeDocuments(updates)
  } catch {
    throw httpError(400, "An update isn't a valid document update.")
  }
}

function writeDocument (service, note, before, merged, incoming) {
  const { db, clock } = service
  const now = clock.now()
  const today = dayOf(now)
  let version = note.day_version
  if (note.day !== today) {
    // The first change of a new day keeps the document as the last changed day left it.
    db.insertVersion(note.day_version, note.id, note.day, note.changed_at, before)
    version = randomUUID()
  }
  db.setNoteDoc(merged, today, version, now, note.id)
  db.insertUpdate(db.nextSeq(), note.id, incoming)
  db.compactUpdates(note.id, LOG_COMPACT_AT, LOG_KEEP)
}

function planNote (service, user, item) {
  const { db } = service
  const id = item.id.toLowerCase()
  const f = checkRegisters(item.f, 'f', service.clock.now(), NOTE_FIELDS)
  const u = checkRegisters(item.u, 'u', service.clock.now(), USER_FIELDS)
  const { updates, simple } = checkUpdates(item.updates, () => !db.isDeleted(id) && !db.noteMeta(id))
  if (db.isDeleted(id)) throw httpError(404, 'That note was deleted.')
  const note = db.noteMeta(id)
  if (!note) return planNewNote(service, user.sub, id, f, u, updates, simple)

  const access = db.noteAccess(id, user.sub)
  if (!access) throw httpError(404, NOTE_GONE)
  if (access.role === 'viewer' && (Object.keys(f).length > 0 || updates.length > 0)) {
    throw httpError(403, 'You can only view this note.')
  }
  checkNoteFields(f)
  const fieldsBefore = JSON.parse(note.f)
  const fieldsAfter = mergeFields(fieldsBefore, f)
  const fieldsChanged = changedNames(fieldsBefore, fieldsAfter).length > 0
  const fText = fieldsChanged ? storedFields(fieldsAfter, 'note', NOTE_FIELDS, fieldsBefore) : note.f
  const columns = fieldColumns(fieldsAfter)
  const moved = columns.notebook !== note.notebook
  if (moved) {
    if (access.role !== 'owner') throw httpError(403, "Only the note's owner can move it to another notebook.")
    checkNotebookTarget(db, user.sub, columns.notebook)
  }
  let doc = null
  if (updates.length > 0) {
    const before = db.noteDoc(id)
    const incoming = mergeOrRefuse(updates)
    const merged = mergeOrRefuse([before, incoming])
    if (!sameBytes(merged, before)) {
      refuseUnshowable(merged, before)
      doc = { before, merged, incoming }
    }
  }
  const mineBefore = JSON.parse(access.u)
  const mineAfter = mergeFields(mineBefore, u)
  const mineChanged = changedNames(mineBefore, mineAfter).length > 0
  const uText = mineChanged ? storedFields(mineAfter, 'note', USER_FIELDS, mineBefore) : access.u

  return change => {
    if (fieldsChanged) db.setNoteFields(fText, columns.notebook, columns.reminder_at, columns.reminder_text, id)
    if (doc) writeDocument(service, note, doc.before, doc.merged, doc.incoming)
    if (fieldsChanged || doc) {
      db.bumpNote(id, db.nextSeq())
      for (const row of db.noteAccessRoles(id)) change.subs.add(row.sub)
    }
    if (mineChanged) {
      db.setUserFields(uText, db.nextSeq(), id, user.sub)
      change.subs.add(user.sub)
    }
    if (moved) refreshNoteAccess(db, id, change)
  }
}

function planNotebook (service, user, item) {
  const { db, clock } = service
  const id = item.id.toLowerCase()
  const f = checkRegisters(item.f, 'f', clock.now(), NOTEBOOK_FIELDS)
  const notebook = db.notebook(id)
  if (!notebook) {
    const fText = storedFields(f, 'notebook', NOTEBOOK_FIELDS)
    return change => {
      const seq = db.nextSeq()
      db.insertNotebook(id, user.sub, fText, clock.now())
      db.insertNotebookAccess(id, user.sub, 'owner', seq, seq)
      change.subs.add(user.sub)
      // Notes filed under this id before it existed are shared through it from now on.
      refreshNotebookAccess(db, id, change)
    }
  }
  const role = db.notebookRole(id, user.sub)
  if (!role) throw httpError(404, NOTEBOOK_GONE)
  if (Object.keys(f).length > 0 && !canWrite(role)) throw httpError(403, 'You can only view this notebook.')
  const before = JSON.parse(notebook.f)
  const after = mergeFields(before, f)
  if (changedNames(before, after).length === 0) return () => {}
  const fText = storedFields(after, 'notebook', NOTEBOOK_FIELDS, before)
  return change => {
    db.setNotebookFields(fText, id)
    db.bumpNotebook(db.nextSeq(), id)
    for (const row of db.notebookAccessRoles(id)) change.subs.add(row.sub)
  }
}

/** POST /api/sync: a `PushBody`; answers a `PushResult` with `ok` and `errors` always present. */
export async function push (request, service) {
  const notebooks = checkPushList(request.body.notebooks, 'notebooks', MAX_PUSH_NOTEBOOKS)
  const notes = checkPushList(request.body.notes, 'notes', MAX_PUSH_NOTES)
  const ok = []
  const errors = []
  const change = newChange(request.session.id)
  const { db } = service
  // Notebooks go first, so that notes of the same push may be filed in them.
  const work = [...notebooks.map(item => [item, planNotebook]), ...notes.map(item => [item, planNote])]
  db.write(() => {
    for (const [item, plan] of work) {
      const id = item.id.toLowerCase()
      let write
      try {
        write = plan(service, request.user, item)
      } catch (error) {
        if (!error.status) throw error
        errors.push({ id, status: error.status, error: error.message })
        continue
      }
      write(change)
      ok.push(id)
    }
  })
  service.live.publish(change)
  return json({ ok, errors })
}

function parseCursor (value) {
  if (typeof value !== 'string' || !/^\d{1,15}$/.test(value)) throw httpError(400, "That sync cursor isn't valid.")
  return Number(value)
}

// Pages are written as JSON directly, one buffer per entry: registers are stored as the JSON text
// they go out as, so they are spliced in rather than parsed and written again; small buffers
// joined once cost far less than one long string flattened; and a page's size in bytes is known
// exactly as it grows.

const quote = JSON.stringify

/** How many characters a document takes in Base64. */
const base64Length = bytes => Math.ceil(bytes / 3) * 4

/** Room an entry takes beyond its document and registers: ids, times, names and punctuation. */
const ENTRY_OVERHEAD = 400

/** Whole documents up to this size come with the page's one query; larger ones are read alone. */
const INLINE_DOC_BYTES = 16_384

/**
 * One note as the client receives it, as JSON bytes, from its pull row. With `since` it carries
 * the updates after that cursor, or the whole document (`full`) when the caller gained the note
 * after it or the log no longer reaches back that far. `room` is how many bytes the page still
 * takes: a note that needs more answers {tooLarge} and is left for the next page.
 * @returns {{ bytes: Buffer } | { tooLarge: true }}
 */
function noteEntry (db, row, sub, since, room) {
  const full = row.granted > since || row.log_floor > since
  const registers = row.f.length + row.u.length + ENTRY_OVERHEAD
  let update = null
  if (full) {
    if (base64Length(row.size) + registers > room) return { tooLarge: true }
    update = row.doc ?? db.noteDoc(row.id)
  } else {
    const logged = db.updatesSince(row.id, since)
    if (logged.length > 0) update = mergeDocuments(logged)
  }
  const people = row.sharers > 1 ? quote(peopleOf(db.notePeople(row.id), sub)) : '[]'
  if ((update ? base64Length(update.length) : 0) + registers + people.length > room) return { tooLarge: true }
  const updates = update ? `["${toBase64(update)}"]` : '[]'
  const text = `{"id":${quote(row.id)},"owner":${quote(row.owner)},"role":${quote(row.role)},` +
    `"created":"${iso(row.created)}","people":${people},"bytes":${row.size + row.file_bytes},` +
    `"f":${row.f},"u":${row.u},"updates":${updates}${full ? ',"full":true' : ''}}`
  return { bytes: Buffer.from(text) }
}

/** One whole note as JSON bytes, or null when the caller does not have it. */
function serverNote (db, id, sub) {
  const row = db.noteForPull(id, sub)
  return row ? /** @type {{ bytes: Buffer }} */ (noteEntry(db, row, sub, -1, Infinity)).bytes : null
}

/** One notebook as the client receives it, as JSON bytes, or null when the caller lost it. */
function serverNotebook (db, id, sub) {
  const row = db.notebookForPull(id, sub)
  if (!row) return null
  const people = quote(peopleOf(db.notebookPeople(id), sub))
  return Buffer.from(`{"id":${quote(row.id)},"owner":${quote(row.owner)},"role":${quote(row.role)},"people":${people},"f":${row.f}}`)
}

const jsonReply = bytes => ({ status: 200, headers: { 'content-type': 'application/json; charset=utf-8' }, body: bytes })

const COMMA = Buffer.from(',')

/** The buffers of a JSON list: `name` with its entries between brackets, commas between them. */
function listOf (name, entries, parts) {
  parts.push(Buffer.from(`"${name}":[`))
  entries.forEach((entry, index) => {
    if (index > 0) parts.push(COMMA)
    parts.push(entry)
  })
  parts.push(Buffer.from(']'))
}

/** GET /api/sync?since=cursor: one `PullPage`. */
export async function pull (request, service) {
  const { db } = service
  const { user } = request
  let since = parseCursor(request.query.get('since'))
  // A cursor from a newer store than this one (a wiped data folder) starts again from nothing.
  if (since > db.currentSeq()) since = 0
  const fetch = PAGE_MAX_ITEMS + 1
  const lists = [
    db.notesForPull(user.sub, since, fetch, INLINE_DOC_BYTES).map(row => ({ kind: 'note', id: row.id, seq: row.seq, row })),
    db.changedNotebooks(user.sub, since, fetch).map(row => ({ kind: 'notebook', id: row.id, seq: row.seq })),
    // A device starting from nothing holds nothing that could be gone.
    (since === 0 ? [] : db.goneSince(user.sub, since, fetch))
      .map(row => ({ kind: row.kind === 'note' ? 'gone' : 'goneNotebook', id: row.id, seq: row.seq })),
  ]
  const candidates = lists.flat()
  const inviteSeq = user.email_verified ? db.inviteSeq(user.email) : undefined
  if (inviteSeq !== undefined && inviteSeq > since) candidates.push({ kind: 'invites', seq: inviteSeq })
  candidates.sort((a, b) => a.seq - b.seq)

  const notebooks = []
  const notes = []
  const gone = []
  const goneNotebooks = []
  let invites = false
  let taken = 0
  let bytes = 0
  let last = since
  for (const candidate of candidates) {
    // A page never ends between two entries of the same sequence number: the cursor could not
    // tell them apart. Past that, everything it carries counts against its budget.
    const mayStop = taken > 0 && candidate.seq !== last
    if (mayStop && (taken >= PAGE_MAX_ITEMS || bytes >= PAGE_MAX_BYTES)) break
    const room = mayStop ? PAGE_MAX_BYTES - bytes : Infinity
    let entry = null
    if (candidate.kind === 'note') {
      const made = noteEntry(db, candidate.row, user.sub, since, room)
      if ('tooLarge' in made) break
      notes.push(entry = made.bytes)
    } else if (candidate.kind === 'notebook') {
      entry = serverNotebook(db, candidate.id, user.sub)
      if (entry && entry.length > room) break
      if (entry) notebooks.push(entry)
    } else if (candidate.kind === 'gone') {
      gone.push(entry = Buffer.from(quote(candidate.id)))
    } else if (candidate.kind === 'goneNotebook') {
      goneNotebooks.push(entry = Buffer.from(quote(candidate.id)))
    } else {
      invites = true
    }
    bytes += (entry?.length ?? 0) + 1
    taken++
    last = candidate.seq
  }
  const more = taken < candidates.length || lists.some(list => list.length === fetch)
  // A complete page may jump to the present: nothing for this user lies between.
  const cursor = String(more ? last : Math.max(last, db.currentSeq()))
  const parts = [Buffer.from('{')]
  listOf('notebooks', notebooks, parts)
  parts.push(COMMA)
  listOf('notes', notes, parts)
  parts.push(COMMA)
  listOf('gone', gone, parts)
  parts.push(COMMA)
  listOf('goneNotebooks', goneNotebooks, parts)
  parts.push(Buffer.from(`${invites ? ',"invites":true' : ''},"more":${more},"cursor":"${cursor}"}`))
  return jsonReply(Buffer.concat(parts))
}

/** GET /api/notes/:id: one whole `ServerNote`. */
export async function getNote (request, service) {
  const bytes = serverNote(service.db, request.params.id, request.user.sub)
  if (bytes === null) throw httpError(404, NOTE_GONE)
  return jsonReply(bytes)
}

/** DELETE /api/notes/:id: the owner deletes a note for everyone. */
export async function deleteNote (request, service) {
  const { db } = service
  const id = request.params.id
  const role = db.noteRole(id, request.user.sub)
  if (!role) throw httpError(404, NOTE_GONE)
  if (role !== 'owner') throw httpError(403, "Only the note's owner can delete it.")
  const change = newChange(request.session.id)
  db.write(() => {
    const seq = db.nextSeq()
    for (const row of db.noteAccessRoles(id)) {
      db.markGone(row.sub, 'note', id, seq)
      change.subs.add(row.sub)
      change.dropped.push([row.sub, id])
    }
    for (const email of db.inviteEmailsOfItem('note', id)) {
      db.touchInvites(email, db.nextSeq())
      const invitee = db.userByEmail(email)
      if (invitee) change.subs.add(invitee.sub)
    }
    db.deleteInvitesOfItem('note', id)
    db.deleteNote(id, seq)
  })
  service.live.publish(change)
  return json({ ok: true })
}
