// What the stand-in's checks meet beyond what the client's fixtures send: a new note made only of
// table headers, and a reminder stored before its time was checked, as an older stand-in left it
// in its database.

import { join } from 'node:path'
import { rmSync } from 'node:fs'
import Database from 'better-sqlite3'
import * as Y from 'yjs'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { b64, call, device, liveSocket, makeUser, newNoteEntry, startStandIn, tempDir } from './helpers.js'

let standIn, base, dataDir
beforeAll(async () => {
  dataDir = tempDir()
  standIn = await startStandIn({ command: true, dataDir })
  base = standIn.notesUrl
})
afterAll(async () => {
  await standIn?.close()
  rmSync(dataDir, { recursive: true, force: true })
})

/** A new note's update: a table of one row of the cells, each of the type and span given. */
function tableOf (cells) {
  const doc = new Y.Doc()
  const table = new Y.XmlElement('table')
  const row = new Y.XmlElement('tableRow')
  row.insert(0, cells.map(([type, colspan]) => {
    const cell = new Y.XmlElement(type)
    cell.setAttribute('colspan', colspan)
    cell.insert(0, [new Y.XmlElement('paragraph')])
    return cell
  }))
  table.insert(0, [row])
  doc.getXmlFragment('body').insert(0, [table])
  return b64(Y.encodeStateAsUpdate(doc))
}

describe('a new note of table headers', () => {
  test('is checked as any table is: a header spanning past the bound is refused, a sound one taken', async () => {
    const owner = device(base, await makeUser(base))
    const wide = [newNoteEntry(), newNoteEntry()].map((entry, index) =>
      ({ ...entry, updates: [tableOf([[index === 0 ? 'tableHeader' : 'tableCell', 5000]])] }))
    const sound = { ...newNoteEntry(), updates: [tableOf([['tableHeader', 2], ['tableHeader', 1]])] }
    const res = await owner.push([...wide, sound])
    expect(res.body.ok).toEqual([sound.id])
    expect(res.body.errors).toEqual(wide.map(entry => ({ id: entry.id, status: 400, error: 'A table cell may span at most 1000 columns.' })))
  })
})

describe('a reminder stored before its time was checked', () => {
  test('is kept but never delivered, while a sound one due after it is', async () => {
    const owner = device(base, await makeUser(base))
    await call(base, 'POST', '/test/clock', { body: { at: '2032-12-31T23:00:00.000Z' } })
    const old = newNoteEntry({ title: 'Old', f: { reminder: { v: { at: '2033-01-01T00:00:00.000Z', repeat: 'none' }, t: 1 } } })
    const sound = newNoteEntry({ title: 'Sound', f: { reminder: { v: { at: '2033-01-01T01:00:00.000Z', repeat: 'none' }, t: 1 } } })
    expect((await owner.push([old, sound])).body.ok).toEqual([old.id, sound.id])
    // As an older stand-in stored it: a date without a time (midnight UTC to Date.parse).
    await standIn.close()
    const db = new Database(join(dataDir, 'notes.sqlite'))
    try {
      const f = JSON.parse(db.prepare('SELECT f FROM notes WHERE id = ?').get(old.id).f)
      f.reminder = { v: { at: '2033-01-01', repeat: 'none' }, t: 1 }
      db.prepare('UPDATE notes SET f = ?, reminder_at = NULL, reminder_text = NULL WHERE id = ?').run(JSON.stringify(f), old.id)
    } finally {
      db.close()
    }
    standIn = await startStandIn({ command: true, dataDir })
    base = standIn.notesUrl
    const again = device(base, owner.user)
    // Another field of the note changes, and its fields are read again.
    const changed = await again.push([{ id: old.id, f: { colour: { v: 'red', t: 5000 } } }])
    expect(changed.body).toEqual({ ok: [old.id], errors: [] })
    const socket = await liveSocket(base, owner.user.token)
    // The old one's time passes first; the sound one's frame, an hour later, comes after any of it.
    await call(base, 'POST', '/test/clock', { body: { at: '2033-01-01T00:00:01.000Z' } })
    await call(base, 'POST', '/test/clock', { body: { at: '2033-01-01T01:00:01.000Z' } })
    expect(await socket.next(frame => frame.t === 'reminder', 'the sound reminder')).toMatchObject({ note: sound.id })
    expect(socket.frames.filter(frame => frame.t === 'reminder')).toEqual([])
    const pulled = (await again.pullAll()).pages.flatMap(page => page.notes).find(note => note.id === old.id)
    expect(pulled.f.reminder.v.at).toBe('2033-01-01')
    socket.close()
  })
})
