// One device of the sync tests: the real store and sync modules in a real page, driven by the
// test through `window.device`. The desktop bridge object here is a test double (the shell puts
// the real one in), so the client takes its native path: bearer token, server override.

import * as Y from 'yjs'
import * as store from '../../../../client/store/index.js'
import * as files from '../../../../client/store/files.js'
import * as api from '../../../../client/sync/api.js'
import * as engine from '../../../../client/sync/engine.js'
import * as deletions from '../../../../client/sync/deletions.js'
import * as live from '../../../../client/sync/live.js'

window.__SHELL_IPC__ = { invoke: async () => null }

const statuses = []
engine.onSyncStatus((state, detail) => statuses.push({ state, detail }))

const titleText = doc => doc.getText('title').toString()

/** What a test compares between devices: content and registers, no local bookkeeping. */
function noteView (note) {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, store.heldBytes(note.state))
  const registers = map => Object.fromEntries(Object.entries(map).sort(([a], [b]) => (a < b ? -1 : 1)))
  const view = {
    id: note.id,
    title: titleText(doc),
    body: doc.getXmlFragment('body').toString(),
    f: registers(note.f),
    u: registers(note.u)
  }
  doc.destroy()
  return view
}

window.device = {
  Y,
  store,
  files,
  api,
  engine,
  deletions,
  live,
  statuses,
  /** Signs this page in as `user` against the stand-in at `base` and loads its store. */
  async open ({ base, token, user }) {
    localStorage.setItem('tessik-notes-server', base)
    api.setToken(token)
    store.setCurrentUser({ sub: user.sub, name: user.name, email: user.email, email_verified: true })
    await store.openStore(user.sub)
    await store.loadAll()
  },
  /** A new note with a title; answers its id. */
  write (title, options = {}) {
    return store.createNote({ ...options, init: doc => doc.getText('title').insert(0, title) }).id
  },
  /** Appends to a note's title as typing does. */
  type (id, text) {
    const note = store.notesById.get(id)
    store.transactNote(note, doc => doc.getText('title').insert(doc.getText('title').length, text))
  },
  /** Runs one sync and answers the status it ended with. */
  async run () {
    await engine.syncNow()
    return engine.syncStatus()
  },
  /** Every note as the tests compare it, by id. */
  notes () {
    return [...store.notesById.values()].map(noteView).sort((a, b) => (a.id < b.id ? -1 : 1))
  },
  /** Whether nothing waits to go up. */
  settled () {
    return [...store.notesById.values()].every(note =>
      note.known && note.dirty === 0 && Object.keys(note.pf).length === 0 && Object.keys(note.pu).length === 0)
  }
}
window.syncReady = true
