// The stand-in's only door to SQLite. The schema lives here and every statement is prepared here
// with bound parameters; callers get plain functions and plain rows.

import Database from 'better-sqlite3'

const SCHEMA = `
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);

CREATE TABLE IF NOT EXISTS users (
  sub TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT NOT NULL UNIQUE,
  email_verified INTEGER NOT NULL,
  password TEXT,
  storage_limit INTEGER NOT NULL,
  file_limit INTEGER NOT NULL,
  created INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  sub TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  label TEXT NOT NULL,
  created INTEGER NOT NULL,
  last_used INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_sub ON sessions (sub);

-- A change of a notebook or note is recorded by giving every access row of it a new sequence
-- number, so that a pull is one index range per user.
CREATE TABLE IF NOT EXISTS notebooks (
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  f TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS notebook_members (
  notebook TEXT NOT NULL, sub TEXT NOT NULL, role TEXT NOT NULL, PRIMARY KEY (notebook, sub)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS notebook_access (
  notebook TEXT NOT NULL, sub TEXT NOT NULL, role TEXT NOT NULL,
  granted INTEGER NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (notebook, sub)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS notebook_access_by_sub ON notebook_access (sub, seq);

CREATE TABLE IF NOT EXISTS notes (
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  created INTEGER NOT NULL,
  f TEXT NOT NULL,
  doc BLOB NOT NULL,
  log_floor INTEGER NOT NULL,
  notebook TEXT,
  reminder_at INTEGER,
  reminder_text TEXT,
  day TEXT NOT NULL,
  day_version TEXT NOT NULL,
  changed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS notes_by_notebook ON notes (notebook) WHERE notebook IS NOT NULL;
CREATE INDEX IF NOT EXISTS notes_by_reminder ON notes (reminder_at) WHERE reminder_at IS NOT NULL;
CREATE TABLE IF NOT EXISTS note_members (
  note TEXT NOT NULL, sub TEXT NOT NULL, role TEXT NOT NULL, PRIMARY KEY (note, sub)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS note_access (
  note TEXT NOT NULL, sub TEXT NOT NULL, role TEXT NOT NULL,
  granted INTEGER NOT NULL, seq INTEGER NOT NULL, u TEXT NOT NULL, PRIMARY KEY (note, sub)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS note_access_by_sub ON note_access (sub, seq);
CREATE TABLE IF NOT EXISTS doc_updates (seq INTEGER PRIMARY KEY, note TEXT NOT NULL, data BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS doc_updates_by_note ON doc_updates (note, seq);
CREATE TABLE IF NOT EXISTS deleted_notes (id TEXT PRIMARY KEY, seq INTEGER NOT NULL) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS gone (
  sub TEXT NOT NULL, kind TEXT NOT NULL, id TEXT NOT NULL, seq INTEGER NOT NULL,
  PRIMARY KEY (sub, kind, id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS gone_by_sub ON gone (sub, seq);

CREATE TABLE IF NOT EXISTS versions (
  id TEXT PRIMARY KEY, note TEXT NOT NULL, day TEXT NOT NULL, at INTEGER NOT NULL, doc BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS versions_by_note ON versions (note, day);

CREATE TABLE IF NOT EXISTS files (
  id TEXT PRIMARY KEY, note TEXT NOT NULL, owner TEXT NOT NULL, name TEXT NOT NULL,
  mime TEXT NOT NULL, size INTEGER NOT NULL, data BLOB NOT NULL, created INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS files_by_note ON files (note);
CREATE INDEX IF NOT EXISTS files_by_owner ON files (owner);

CREATE TABLE IF NOT EXISTS invites (
  id TEXT PRIMARY KEY, kind TEXT NOT NULL, item TEXT NOT NULL, email TEXT NOT NULL,
  role TEXT NOT NULL, sender TEXT NOT NULL, title TEXT NOT NULL, created INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS invites_by_email ON invites (email);
CREATE INDEX IF NOT EXISTS invites_by_item ON invites (kind, item);
CREATE TABLE IF NOT EXISTS invite_events (email TEXT PRIMARY KEY, seq INTEGER NOT NULL) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS reminders_sent (note TEXT NOT NULL, at TEXT NOT NULL, PRIMARY KEY (note, at)) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS push_subscriptions (
  endpoint TEXT PRIMARY KEY, session TEXT NOT NULL, sub TEXT NOT NULL, data TEXT NOT NULL,
  created INTEGER NOT NULL
);
`

/**
 * Opens (creating when needed) the database file and holds it exclusively: a second stand-in on
 * the same file fails at start instead of interleaving change sequences. The returned record is
 * owned by the caller, who closes it; every function runs synchronously on the calling thread.
 * @param {string} file path of the SQLite file
 */
export function openDatabase (file) {
  const sqlite = new Database(file, { timeout: 1000 })
  try {
    sqlite.pragma('locking_mode = EXCLUSIVE')
    sqlite.pragma('journal_mode = WAL')
    sqlite.pragma('synchronous = NORMAL')
    sqlite.exec(SCHEMA)
    // Writing once takes the exclusive lock now rather than at the first request.
    sqlite.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('opened', ?)").run(String(Date.now()))
  } catch (error) {
    sqlite.close()
    if (error.code === 'SQLITE_BUSY') throw new Error(`Another stand-in is using ${file}.`)
    throw error
  }
  const q = text => sqlite.prepare(text)

  const getMeta = q('SELECT value FROM meta WHERE key = ?').pluck()
  const putMeta = q('INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value')

  // The change sequence lives in memory and is written back with every write transaction. A
  // rolled-back transaction takes its numbers back with it: a cursor handed out meanwhile must
  // never be ahead of what is stored, or a restart would hand the same numbers out again and a
  // device holding that cursor would skip what was written under them.
  let seq = Number(getMeta.get('seq') ?? 0)
  const nextSeq = () => ++seq

  const transaction = sqlite.transaction(fn => {
    const result = fn()
    putMeta.run('seq', String(seq))
    return result
  })
  const write = fn => {
    const before = seq
    try {
      return transaction(fn)
    } catch (error) {
      seq = before
      throw error
    }
  }

  const s = {
    // users
    insertUser: q(`INSERT INTO users (sub, name, email, email_verified, password, storage_limit, file_limit, created)
      VALUES (@sub, @name, @email, @email_verified, @password, @storage_limit, @file_limit, @created)`),
    userBySub: q('SELECT * FROM users WHERE sub = ?'),
    userByEmail: q('SELECT * FROM users WHERE email = ?'),
    // sessions
    insertSession: q(`INSERT INTO sessions (id, sub, token_hash, kind, label, created, last_used)
      VALUES (@id, @sub, @token_hash, @kind, @label, @created, @last_used)`),
    sessionByHash: q('SELECT * FROM sessions WHERE token_hash = ?'),
    sessionsOf: q('SELECT id, kind, label, last_used FROM sessions WHERE sub = ? ORDER BY last_used DESC, created DESC'),
    sessionById: q('SELECT * FROM sessions WHERE id = ?'),
    touchSession: q('UPDATE sessions SET last_used = ? WHERE id = ?'),
    deleteSession: q('DELETE FROM sessions WHERE id = ?'),
    deleteSessionPush: q('DELETE FROM push_subscriptions WHERE session = ?'),
    // notebooks
    insertNotebook: q('INSERT INTO notebooks (id, owner, f, created) VALUES (?, ?, ?, ?)'),
    notebook: q('SELECT id, owner, f FROM notebooks WHERE id = ?'),
    setNotebookFields: q('UPDATE notebooks SET f = ? WHERE id = ?'),
    bumpNotebook: q('UPDATE notebook_access SET seq = ? WHERE notebook = ?'),
    notebookMembers: q('SELECT sub, role FROM notebook_members WHERE notebook = ?'),
    notebookMemberRole: q('SELECT role FROM notebook_members WHERE notebook = ? AND sub = ?').pluck(),
    putNotebookMember: q(`INSERT INTO notebook_members (notebook, sub, role) VALUES (?, ?, ?)
      ON CONFLICT (notebook, sub) DO UPDATE SET role = excluded.role`),
    deleteNotebookMember: q('DELETE FROM notebook_members WHERE notebook = ? AND sub = ?'),
    notebookRole: q('SELECT role FROM notebook_access WHERE notebook = ? AND sub = ?').pluck(),
    notebookAccessRoles: q('SELECT sub, role FROM notebook_access WHERE notebook = ?'),
    insertNotebookAccess: q('INSERT INTO notebook_access (notebook, sub, role, granted, seq) VALUES (?, ?, ?, ?, ?)'),
    setNotebookAccessRole: q('UPDATE notebook_access SET role = ?, seq = ? WHERE notebook = ? AND sub = ?'),
    deleteNotebookAccess: q('DELETE FROM notebook_access WHERE notebook = ? AND sub = ?'),
    notebookPeople: q(`SELECT a.sub, a.role, u.name, u.email FROM notebook_access a JOIN users u ON u.sub = a.sub
      WHERE a.notebook = ? ORDER BY a.role = 'owner' DESC, u.name, u.email`),
    notesInNotebook: q('SELECT id FROM notes WHERE notebook = ?').pluck(),
    changedNotebooks: q('SELECT notebook AS id, seq FROM notebook_access WHERE sub = ? AND seq > ? ORDER BY seq LIMIT ?'),
    notebookForPull: q(`SELECT b.id, b.owner, b.f, a.role FROM notebooks b JOIN notebook_access a
      ON a.notebook = b.id AND a.sub = ? WHERE b.id = ?`),
    // notes
    insertNote: q(`INSERT INTO notes (id, owner, created, f, doc, log_floor, notebook, reminder_at, reminder_text, day, day_version, changed_at)
      VALUES (@id, @owner, @created, @f, @doc, @log_floor, @notebook, @reminder_at, @reminder_text, @day, @day_version, @changed_at)`),
    noteMeta: q(`SELECT id, owner, created, f, log_floor, notebook, day, day_version, changed_at, length(doc) AS size
      FROM notes WHERE id = ?`),
    noteDoc: q('SELECT doc FROM notes WHERE id = ?').pluck(),
    setNoteFields: q('UPDATE notes SET f = ?, notebook = ?, reminder_at = ?, reminder_text = ? WHERE id = ?'),
    setNoteDoc: q('UPDATE notes SET doc = ?, day = ?, day_version = ?, changed_at = ? WHERE id = ?'),
    bumpNote: q('UPDATE note_access SET seq = ? WHERE note = ?'),
    setLogFloor: q('UPDATE notes SET log_floor = ? WHERE id = ?'),
    deleteNote: q('DELETE FROM notes WHERE id = ?'),
    isDeleted: q('SELECT 1 FROM deleted_notes WHERE id = ?').pluck(),
    markDeleted: q('INSERT OR REPLACE INTO deleted_notes (id, seq) VALUES (?, ?)'),
    noteMembers: q('SELECT sub, role FROM note_members WHERE note = ?'),
    noteMemberRole: q('SELECT role FROM note_members WHERE note = ? AND sub = ?').pluck(),
    putNoteMember: q(`INSERT INTO note_members (note, sub, role) VALUES (?, ?, ?)
      ON CONFLICT (note, sub) DO UPDATE SET role = excluded.role`),
    deleteNoteMember: q('DELETE FROM note_members WHERE note = ? AND sub = ?'),
    deleteNoteMembers: q('DELETE FROM note_members WHERE note = ?'),
    noteRole: q('SELECT role FROM note_access WHERE note = ? AND sub = ?').pluck(),
    noteAccessRoles: q('SELECT sub, role FROM note_access WHERE note = ?'),
    noteAccess: q('SELECT role, granted, seq, u FROM note_access WHERE note = ? AND sub = ?'),
    insertNoteAccess: q('INSERT INTO note_access (note, sub, role, granted, seq, u) VALUES (?, ?, ?, ?, ?, ?)'),
    setNoteAccessRole: q('UPDATE note_access SET role = ?, seq = ? WHERE note = ? AND sub = ?'),
    setUserFields: q('UPDATE note_access SET u = ?, seq = ? WHERE note = ? AND sub = ?'),
    deleteNoteAccess: q('DELETE FROM note_access WHERE note = ? AND sub = ?'),
    deleteAllNoteAccess: q('DELETE FROM note_access WHERE note = ?'),
    notePeople: q(`SELECT a.sub, a.role, u.name, u.email FROM note_access a JOIN users u ON u.sub = a.sub
      WHERE a.note = ? ORDER BY a.role = 'owner' DESC, u.name, u.email`),
    noteCount: q('SELECT COUNT(*) FROM note_access WHERE sub = ?').pluck(),
    // One note whole, as GET /api/notes/:id gives it.
    noteForPull: q(`SELECT n.id, n.owner, n.created, n.f, n.log_floor, length(n.doc) AS size, n.doc, a.role, a.granted, a.u,
      (SELECT COALESCE(SUM(size), 0) FROM files WHERE note = n.id) AS file_bytes,
      (SELECT COUNT(*) FROM note_access x WHERE x.note = n.id) AS sharers
      FROM notes n JOIN note_access a ON a.note = n.id AND a.sub = @sub WHERE n.id = @id`),
    // The notes of a pull page in one go. A whole document of up to @inline bytes comes along;
    // a larger one is read on its own once the page is known to have room for it.
    notesForPull: q(`SELECT a.note AS id, a.seq, a.role, a.granted, a.u, n.owner, n.created, n.f, n.log_floor,
      length(n.doc) AS size,
      CASE WHEN (a.granted > @since OR n.log_floor > @since) AND length(n.doc) <= @inline THEN n.doc END AS doc,
      (SELECT COALESCE(SUM(size), 0) FROM files WHERE note = a.note) AS file_bytes,
      (SELECT COUNT(*) FROM note_access x WHERE x.note = a.note) AS sharers
      FROM note_access a JOIN notes n ON n.id = a.note WHERE a.sub = @sub AND a.seq > @since ORDER BY a.seq LIMIT @limit`),
    // document log
    insertUpdate: q('INSERT INTO doc_updates (seq, note, data) VALUES (?, ?, ?)'),
    updatesSince: q('SELECT data FROM doc_updates WHERE note = ? AND seq > ? ORDER BY seq').pluck(),
    updateCount: q('SELECT COUNT(*) FROM doc_updates WHERE note = ?').pluck(),
    updateSeqAt: q('SELECT seq FROM doc_updates WHERE note = ? ORDER BY seq DESC LIMIT 1 OFFSET ?').pluck(),
    deleteUpdatesUpTo: q('DELETE FROM doc_updates WHERE note = ? AND seq <= ?'),
    deleteUpdates: q('DELETE FROM doc_updates WHERE note = ?'),
    // gone
    markGone: q(`INSERT INTO gone (sub, kind, id, seq) VALUES (?, ?, ?, ?)
      ON CONFLICT (sub, kind, id) DO UPDATE SET seq = excluded.seq`),
    clearGone: q('DELETE FROM gone WHERE sub = ? AND kind = ? AND id = ?'),
    goneSince: q('SELECT kind, id, seq FROM gone WHERE sub = ? AND seq > ? ORDER BY seq LIMIT ?'),
    // versions
    insertVersion: q('INSERT INTO versions (id, note, day, at, doc) VALUES (?, ?, ?, ?, ?)'),
    versionsOf: q('SELECT id, at FROM versions WHERE note = ? ORDER BY day DESC'),
    versionDoc: q('SELECT doc FROM versions WHERE id = ? AND note = ?').pluck(),
    deleteVersions: q('DELETE FROM versions WHERE note = ?'),
    // files
    fileMeta: q('SELECT id, note, owner, name, mime, size FROM files WHERE id = ?'),
    fileData: q('SELECT note, mime, data FROM files WHERE id = ?'),
    putFile: q(`INSERT INTO files (id, note, owner, name, mime, size, data, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?)
      ON CONFLICT (id) DO UPDATE SET name = excluded.name, mime = excluded.mime, size = excluded.size, data = excluded.data`),
    usedBy: q('SELECT COALESCE(SUM(size), 0) FROM files WHERE owner = ?').pluck(),
    deleteFiles: q('DELETE FROM files WHERE note = ?'),
    // invitations
    insertInvite: q(`INSERT INTO invites (id, kind, item, email, role, sender, title, created)
      VALUES (@id, @kind, @item, @email, @role, @sender, @title, @created)`),
    invite: q('SELECT * FROM invites WHERE id = ?'),
    inviteFor: q('SELECT * FROM invites WHERE kind = ? AND item = ? AND email = ?'),
    setInviteRole: q('UPDATE invites SET role = ?, sender = ?, title = ? WHERE id = ?'),
    invitesOfItem: q('SELECT id, email, role FROM invites WHERE kind = ? AND item = ? ORDER BY created'),
    invitesOfEmail: q(`SELECT i.id, i.kind, i.title, i.role, u.name AS from_name, u.email AS from_email
      FROM invites i LEFT JOIN users u ON u.sub = i.sender WHERE i.email = ? ORDER BY i.created`),
    deleteInvite: q('DELETE FROM invites WHERE id = ?'),
    inviteEmailsOfItem: q('SELECT DISTINCT email FROM invites WHERE kind = ? AND item = ?').pluck(),
    deleteInvitesOfItem: q('DELETE FROM invites WHERE kind = ? AND item = ?'),
    touchInvites: q(`INSERT INTO invite_events (email, seq) VALUES (?, ?)
      ON CONFLICT (email) DO UPDATE SET seq = excluded.seq`),
    inviteSeq: q('SELECT seq FROM invite_events WHERE email = ?').pluck(),
    // reminders
    dueReminders: q(`SELECT id, reminder_at, reminder_text FROM notes WHERE reminder_at IS NOT NULL AND reminder_at <= ?
      AND NOT EXISTS (SELECT 1 FROM reminders_sent r WHERE r.note = notes.id AND r.at = notes.reminder_text)`),
    markReminderSent: q('INSERT OR IGNORE INTO reminders_sent (note, at) VALUES (?, ?)'),
    deleteRemindersSent: q('DELETE FROM reminders_sent WHERE note = ?'),
    // web push
    putPushSubscription: q(`INSERT INTO push_subscriptions (endpoint, session, sub, data, created) VALUES (?, ?, ?, ?, ?)
      ON CONFLICT (endpoint) DO UPDATE SET session = excluded.session, sub = excluded.sub, data = excluded.data`),
  }

  const run = name => (...args) => s[name].run(...args)
  const get = name => (...args) => s[name].get(...args)
  const all = name => (...args) => s[name].all(...args)

  return {
    /** Runs `fn` in one write transaction and commits the change sequence with it. */
    write,
    nextSeq,
    currentSeq: () => seq,
    getMeta: key => getMeta.get(key),
    putMeta: (key, value) => putMeta.run(key, value),
    close: () => sqlite.close(),

    insertUser: run('insertUser'),
    userBySub: get('userBySub'),
    userByEmail: get('userByEmail'),

    insertSession: run('insertSession'),
    sessionByHash: get('sessionByHash'),
    sessionsOf: all('sessionsOf'),
    sessionById: get('sessionById'),
    touchSession: run('touchSession'),
    deleteSession: id => { s.deleteSessionPush.run(id); s.deleteSession.run(id) },

    insertNotebook: run('insertNotebook'),
    notebook: get('notebook'),
    setNotebookFields: run('setNotebookFields'),
    bumpNotebook: run('bumpNotebook'),
    notebookMembers: all('notebookMembers'),
    notebookMemberRole: get('notebookMemberRole'),
    putNotebookMember: run('putNotebookMember'),
    deleteNotebookMember: run('deleteNotebookMember'),
    notebookRole: get('notebookRole'),
    notebookAccessRoles: all('notebookAccessRoles'),
    insertNotebookAccess: run('insertNotebookAccess'),
    setNotebookAccessRole: run('setNotebookAccessRole'),
    deleteNotebookAccess: run('deleteNotebookAccess'),
    notebookPeople: all('notebookPeople'),
    notesInNotebook: all('notesInNotebook'),
    changedNotebooks: all('changedNotebooks'),
    notebookForPull: (id, sub) => s.notebookForPull.get(sub, id),

    insertNote: run('insertNote'),
    noteMeta: get('noteMeta'),
    noteDoc: get('noteDoc'),
    setNoteFields: run('setNoteFields'),
    setNoteDoc: run('setNoteDoc'),
    bumpNote: (id, value) => s.bumpNote.run(value, id),
    isDeleted: id => s.isDeleted.get(id) === 1,
    noteMembers: all('noteMembers'),
    noteMemberRole: get('noteMemberRole'),
    putNoteMember: run('putNoteMember'),
    deleteNoteMember: run('deleteNoteMember'),
    noteRole: get('noteRole'),
    noteAccessRoles: all('noteAccessRoles'),
    noteAccess: get('noteAccess'),
    insertNoteAccess: run('insertNoteAccess'),
    setNoteAccessRole: run('setNoteAccessRole'),
    setUserFields: run('setUserFields'),
    deleteNoteAccess: run('deleteNoteAccess'),
    notePeople: all('notePeople'),
    noteCount: get('noteCount'),
    noteForPull: (id, sub) => s.noteForPull.get({ id, sub }),
    notesForPull: (sub, since, limit, inline) => s.notesForPull.all({ sub, since, limit, inline }),
    /** Removes a note with everything hung on it and leaves a tombstone so it cannot return. */
    deleteNote: (id, at) => {
      for (const name of ['deleteAllNoteAccess', 'deleteNoteMembers', 'deleteUpdates', 'deleteVersions',
        'deleteFiles', 'deleteRemindersSent', 'deleteNote']) s[name].run(id)
      s.markDeleted.run(id, at)
    },

    insertUpdate: run('insertUpdate'),
    updatesSince: all('updatesSince'),
    /** Cuts a note's update log back to its newest `keep` entries; returns the new floor or 0. */
    compactUpdates: (id, threshold, keep) => {
      if (s.updateCount.get(id) < threshold) return 0
      const floor = s.updateSeqAt.get(id, keep)
      s.deleteUpdatesUpTo.run(id, floor)
      s.setLogFloor.run(floor, id)
      return floor
    },

    markGone: run('markGone'),
    clearGone: run('clearGone'),
    goneSince: all('goneSince'),

    insertVersion: run('insertVersion'),
    versionsOf: all('versionsOf'),
    versionDoc: get('versionDoc'),

    fileMeta: get('fileMeta'),
    fileData: get('fileData'),
    putFile: run('putFile'),
    usedBy: get('usedBy'),

    insertInvite: run('insertInvite'),
    invite: get('invite'),
    inviteFor: get('inviteFor'),
    setInviteRole: run('setInviteRole'),
    invitesOfItem: all('invitesOfItem'),
    invitesOfEmail: all('invitesOfEmail'),
    deleteInvite: run('deleteInvite'),
    inviteEmailsOfItem: all('inviteEmailsOfItem'),
    deleteInvitesOfItem: run('deleteInvitesOfItem'),
    touchInvites: run('touchInvites'),
    inviteSeq: get('inviteSeq'),

    dueReminders: all('dueReminders'),
    markReminderSent: run('markReminderSent'),

    putPushSubscription: run('putPushSubscription'),
  }
}
