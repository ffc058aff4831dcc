import { randomUUID } from 'node:crypto'
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, test } from 'vitest'
import { openDatabase } from '../../service/db.js'
import { addDevice, b64, call, device, liveSocket, makeUser, nameThatThrows, newNoteEntry, startStandIn, tempDir } from './helpers.js'

let dataDir
beforeEach(() => { dataDir = tempDir() })
afterEach(() => rmSync(dataDir, { recursive: true, force: true }))

const notesOf = pages => pages.flatMap(page => page.notes).map(note => note.id)

describe('the change sequence', () => {
  test('a rolled-back write takes its numbers back, in memory and after reopening', () => {
    const file = join(dataDir, 'notes.sqlite')
    let db = openDatabase(file)
    db.write(() => { db.nextSeq(); db.nextSeq() })
    const committed = db.currentSeq()
    expect(() => db.write(() => {
      db.nextSeq()
      throw new Error('refused halfway')
    })).toThrow('refused halfway')
    expect(db.currentSeq()).toBe(committed)
    db.close()
    db = openDatabase(file)
    try {
      expect(db.currentSeq()).toBe(committed)
      expect(db.write(() => db.nextSeq())).toBe(committed + 1)
    } finally {
      db.close()
    }
  })

  test('a cursor handed out before a restart still brings every change made after it', async () => {
    let standIn = await startStandIn({ dataDir })
    const user = await makeUser(standIn.notesUrl)
    const second = await addDevice(standIn.notesUrl, user)
    let laptop = device(standIn.notesUrl, user)
    let phone = device(standIn.notesUrl, second)
    await laptop.push([newNoteEntry()])
    const { cursor: first } = await phone.pullAll()
    // A push with one unusable note after a good one, as a careless client sends it: it once
    // rolled back after the good note had taken its numbers.
    const deep = `{"id":"${randomUUID()}","f":{"tags":{"v":${'['.repeat(10_000)}${']'.repeat(10_000)},"t":1}}}`
    const body = `{"notes":[${JSON.stringify(newNoteEntry())},${deep}]}`
    await call(standIn.notesUrl, 'POST', '/api/sync', { token: user.token, body, headers: { 'content-type': 'application/json' } })
    const { cursor } = await phone.pullAll(first)
    await standIn.close()

    standIn = await startStandIn({ dataDir })
    try {
      laptop = device(standIn.notesUrl, user)
      phone = device(standIn.notesUrl, second)
      const later = Array.from({ length: 12 }, () => newNoteEntry())
      expect((await laptop.push(later)).body.errors).toEqual([])
      const { pages } = await phone.pullAll(cursor)
      expect(notesOf(pages).sort()).toEqual(later.map(note => note.id).sort())
    } finally {
      await standIn.close()
    }
  })
})

describe('a due reminder on a note whose attachment name is not text', () => {
  test('goes out from the timer, and the service lives on through a restart', async () => {
    let standIn = await startStandIn({ command: true, dataDir })
    const owner = await makeUser(standIn.notesUrl)
    try {
      const socket = await liveSocket(standIn.notesUrl, owner.token)
      // Due a minute ago: the next tick of the reminder timer takes it.
      const at = new Date(Date.now() - 60_000).toISOString()
      const id = randomUUID()
      const pushed = await device(standIn.notesUrl, owner).push([
        { id, f: { reminder: { v: { at, repeat: 'none' }, t: 1 } }, updates: [b64(nameThatThrows())] },
      ])
      expect(pushed.body.ok).toEqual([id])
      expect(await socket.next(frame => frame.t === 'reminder', 'the reminder')).toEqual({ t: 'reminder', note: id, at, title: '' })
      expect((await call(standIn.notesUrl, 'GET', '/api/me', { token: owner.token })).status).toBe(200)
      socket.close()
    } finally {
      await standIn.close()
    }
    expect(await standIn.exited).toEqual({ code: 0, signal: null })

    standIn = await startStandIn({ command: true, dataDir })
    try {
      // The clock control looks for due reminders before it answers.
      expect((await call(standIn.notesUrl, 'POST', '/test/clock', { body: { advance: 0 } })).status).toBe(200)
      expect((await call(standIn.notesUrl, 'GET', '/api/me', { token: owner.token })).body.notes).toBe(1)
    } finally {
      await standIn.close()
    }
  })
})
