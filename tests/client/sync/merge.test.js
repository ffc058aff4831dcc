// Merging what the service sends of one notebook or note into the store, with the real store over
// fake-indexeddb and real Yjs.

import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installPage, loadSync } from './support.js'

let s

beforeEach(async () => {
  installPage()
  s = await loadSync()
})

afterEach(() => {
  vi.unstubAllGlobals()
})

const b64 = bytes => Buffer.from(bytes).toString('base64')
const register = (v, t) => ({ v, t })

describe('pending registers', () => {
  it('a pulled notebook lays the local pending registers over what it brings, also where the fields lost them', () => {
    const notebook = s.store.createNotebook('Mine')
    const pending = notebook.pf.name
    // The fields as a merge from elsewhere left them: the pending write is no longer among them.
    notebook.f = { ...notebook.f, name: register('Older', 1) }
    s.engine.mergeServerNotebook({ id: notebook.id, owner: s.sub, role: 'owner', people: [], f: { name: register('Served', 2) } })
    expect(notebook.f.name).toBe(pending)
    expect(notebook.pf.name).toBe(pending)
  })

  it('a pulled note lays the pending shared and own registers over what it brings', () => {
    const note = s.store.createNote({ init: doc => doc.getText('title').insert(0, 'Mine') })
    note.known = true
    s.store.setSharedField(note, 'colour', 'red')
    s.store.setUserField(note, 'pinned', true)
    note.f = { ...note.f, colour: register('default', 1) }
    note.u = { ...note.u, pinned: register(false, 1) }
    s.engine.mergeServerNote({
      id: note.id, owner: s.sub, role: 'owner', created: '2026-01-01T00:00:00.000Z', people: [], bytes: 1,
      f: { colour: register('teal', 2) }, u: { pinned: register(false, 2) }, updates: []
    })
    expect([note.f.colour.v, note.u.pinned.v]).toEqual(['red', true])
  })
})

describe('echoes', () => {
  it('an echo of what this device holds moves what the service is known to hold, without a rebuild', () => {
    const note = s.store.createNote({ init: doc => doc.getText('title').insert(0, 'Pushed, acknowledgement lost') })
    // As after a restart that lost the acknowledgement: known, but nothing marked as held there.
    note.known = true
    const state = note.state
    s.engine.mergeServerNote({
      id: note.id, owner: s.sub, role: 'owner', created: '2026-01-01T00:00:00.000Z', people: [], bytes: 1,
      f: {}, u: {}, updates: [b64(state)]
    })
    expect(note.state).toBe(state)
    const unsent = Y.decodeUpdate(Y.diffUpdate(note.state, note.acked))
    expect(unsent.structs).toEqual([])
  })
})
