// Who may see what. Rights are worked out from their inputs (owner, direct shares, the shared
// notebook a note is filed in) and kept in the access tables, so every read is one lookup and a
// pull can tell who gained or lost a note since a cursor.

const RANK = { viewer: 1, editor: 2, owner: 3 }

/** True when `role` may change content (owners and editors). */
export const canWrite = role => role === 'owner' || role === 'editor'

/**
 * The record of what one request changed, filled while it runs and handed to the live channel
 * after the write commits: whose data changed (they hear "changed", except on the socket of the
 * session that made the change) and who lost which note (their open presence ends).
 * @param {string | null} origin the session id of the request, if any
 */
export const newChange = origin => ({ origin, subs: new Set(), dropped: [] })

function grant (roles, sub, role) {
  if ((RANK[roles.get(sub)] ?? 0) < RANK[role]) roles.set(sub, role)
}

/** The roles a note's notebook gives people on it (none when it shares nothing). */
function notebookRoles (db, note) {
  const roles = new Map()
  if (!note.notebook) return roles
  const notebook = db.notebook(note.notebook)
  // A notebook shares the notes filed in it only when their owner may add to that notebook;
  // filing a note under someone else's notebook id gives that notebook's people nothing.
  const ownerRole = !notebook ? null : notebook.owner === note.owner ? 'owner' : db.notebookMemberRole(notebook.id, note.owner)
  if (canWrite(ownerRole)) {
    grant(roles, notebook.owner, 'editor')
    for (const member of db.notebookMembers(notebook.id)) grant(roles, member.sub, member.role)
  }
  return roles
}

function noteRolesWanted (db, note) {
  const roles = new Map([[note.owner, 'owner']])
  for (const member of db.noteMembers(note.id)) grant(roles, member.sub, member.role)
  for (const [sub, role] of notebookRoles(db, note)) grant(roles, sub, role)
  return roles
}

/** True when `sub` has the note through the shared notebook it is filed in. */
export function hasThroughNotebook (db, noteId, sub) {
  const note = db.noteMeta(noteId)
  return Boolean(note) && notebookRoles(db, note).has(sub)
}

/**
 * Brings a note's access rows in line with its inputs. Newcomers get their row (and lose any
 * "gone" mark), leavers get a "gone" mark, and when the set of people changes the note itself is
 * bumped so that everyone's next pull carries the new `people`. Call inside a write.
 */
export function refreshNoteAccess (db, noteId, change) {
  const note = db.noteMeta(noteId)
  if (!note) return
  const wanted = noteRolesWanted(db, note)
  const existing = new Map(db.noteAccessRoles(noteId).map(row => [row.sub, row.role]))
  let peopleChanged = false
  for (const [sub, role] of wanted) {
    const had = existing.get(sub)
    if (had === undefined) {
      const seq = db.nextSeq()
      db.insertNoteAccess(noteId, sub, role, seq, seq, '{}')
      db.clearGone(sub, 'note', noteId)
      peopleChanged = true
    } else if (had !== role) {
      db.setNoteAccessRole(role, db.nextSeq(), noteId, sub)
      peopleChanged = true
    }
  }
  for (const sub of existing.keys()) {
    if (wanted.has(sub)) continue
    db.deleteNoteAccess(noteId, sub)
    db.markGone(sub, 'note', noteId, db.nextSeq())
    change.dropped.push([sub, noteId])
    peopleChanged = true
  }
  if (peopleChanged) {
    db.bumpNote(noteId, db.nextSeq())
    for (const sub of wanted.keys()) change.subs.add(sub)
    for (const sub of existing.keys()) change.subs.add(sub)
  }
}

/** As `refreshNoteAccess` for a notebook, followed by every note filed in it. Call inside a write. */
export function refreshNotebookAccess (db, notebookId, change) {
  const notebook = db.notebook(notebookId)
  if (!notebook) return
  const wanted = new Map([[notebook.owner, 'owner']])
  for (const member of db.notebookMembers(notebookId)) grant(wanted, member.sub, member.role)
  const existing = new Map(db.notebookAccessRoles(notebookId).map(row => [row.sub, row.role]))
  let peopleChanged = false
  for (const [sub, role] of wanted) {
    const had = existing.get(sub)
    if (had === undefined) {
      const seq = db.nextSeq()
      db.insertNotebookAccess(notebookId, sub, role, seq, seq)
      db.clearGone(sub, 'notebook', notebookId)
      peopleChanged = true
    } else if (had !== role) {
      db.setNotebookAccessRole(role, db.nextSeq(), notebookId, sub)
      peopleChanged = true
    }
  }
  for (const sub of existing.keys()) {
    if (wanted.has(sub)) continue
    db.deleteNotebookAccess(notebookId, sub)
    db.markGone(sub, 'notebook', notebookId, db.nextSeq())
    peopleChanged = true
  }
  if (peopleChanged) {
    db.bumpNotebook(db.nextSeq(), notebookId)
    for (const sub of wanted.keys()) change.subs.add(sub)
    for (const sub of existing.keys()) change.subs.add(sub)
  }
  for (const noteId of db.notesInNotebook(notebookId)) refreshNoteAccess(db, noteId, change)
}

/** The one factory of a `Person` record. */
export const newPerson = (row, me) => ({ sub: row.sub, name: row.name, email: row.email, role: row.role, me: row.sub === me })

/**
 * The people of a note or notebook as the client's records hold them: everyone with access, the
 * owner first, `me` on the caller's own entry; empty while nobody else has it.
 */
export function peopleOf (rows, me) {
  if (rows.length < 2) return []
  return rows.map(row => newPerson(row, me))
}
