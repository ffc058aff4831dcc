// A new note the service answers with a 404: the real store and sync modules in Chromium against
// the real stand-in. The writing is kept, goes up under a new id and the user is told, whether
// the 404 is the stand-in's own (the first push's reply lost, the note then deleted on another
// device) or a hostile reply served in its place.

import * as Y from 'yjs'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { addDevice, call, makeUser } from '../../../service/helpers.js'
import { WAIT, deviceHarness, noticedDevice } from './harness.js'

vi.setConfig({ testTimeout: 300000 })

const harness = deviceHarness()
let standIn
beforeAll(() => { standIn = harness.standIn })

async function openDevice (user) {
  const device = await noticedDevice(harness, user)
  return { ...device, settled: () => device.page.evaluate(() => window.device.settled()) }
}

/** The note's title as `user` gets it from the service; null when the service has no such note. */
async function serviceTitle (user, id) {
  const res = await call(standIn.notesUrl, 'GET', `/api/notes/${id}`, { token: user.token })
  if (res.status === 404) return null
  const doc = new Y.Doc()
  for (const text of res.body.updates) Y.applyUpdate(doc, Buffer.from(text, 'base64'))
  return doc.getText('title').toString()
}

const isPush = route => route.request().method() === 'POST' && new URL(route.request().url()).pathname === '/api/sync'

describe('a new note the service answers with a 404', () => {
  it('its first push taken, the reply lost, then deleted on another device: kept, synced again and told', async () => {
    const bee = await makeUser(standIn.notesUrl)
    const b = await openDevice(bee)
    const id = await b.page.evaluate(() => window.device.write('Plan'))
    // The service takes the push; the page never hears back.
    await b.page.route('**/api/sync', async route => {
      if (!isPush(route)) return route.continue()
      await route.fetch()
      await route.abort('connectionreset')
    })
    expect((await b.run()).state).toBe('offline')
    await b.page.unrouteAll()
    expect(await serviceTitle(bee, id)).toBe('Plan')
    expect(await b.page.evaluate(id => window.device.store.notesById.get(id).known, id)).toBe(false)

    const phone = await addDevice(standIn.notesUrl, bee, 'Phone')
    expect((await call(standIn.notesUrl, 'DELETE', `/api/notes/${id}`, { token: phone.token })).status).toBe(200)
    await b.page.evaluate(id => window.device.type(id, ', typed after'), id)
    await b.run()

    await expect.poll(() => b.settled(), WAIT).toBe(true)
    const [kept] = await b.notes()
    expect(kept.id).not.toBe(id)
    expect(kept.title).toBe('Plan, typed after')
    expect(await serviceTitle(bee, kept.id)).toBe('Plan, typed after')
    expect(await b.notices()).toEqual(['"Plan, typed after" isn\'t on the service, so it was kept here as a new note.'])
    await expect.poll(() => b.run(), WAIT).toEqual({ state: 'synced', detail: '' })
  })

  it('a hostile {"status":404}: the note with writing goes on with its attachment, the empty one leaves quietly', async () => {
    const bee = await makeUser(standIn.notesUrl)
    const b = await openDevice(bee)
    const { written, empty, fileId } = await b.page.evaluate(async () => {
      const written = window.device.write('Shopping \u202e')
      const empty = window.device.store.createNote().id
      const file = await window.device.files.addFile(written, new Blob(['eggs']), 'list.txt')
      return { written, empty, fileId: file.id }
    })
    let refused = false
    await b.page.route('**/api/sync', async route => {
      if (!isPush(route) || refused) return route.continue()
      refused = true
      await route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ ok: [], errors: [{ id: written, status: 404 }, { id: empty, status: 404 }] })
      })
    })
    await b.run()

    await expect.poll(() => b.settled(), WAIT).toBe(true)
    const notes = await b.notes()
    expect(notes.map(note => note.title)).toEqual(['Shopping \u202e'])
    expect([written, empty]).not.toContain(notes[0].id)
    expect(await b.notices()).toEqual(['"\u2068Shopping \u202e\u202c\u2069" isn\'t on the service, so it was kept here as a new note.'])
    expect(await serviceTitle(bee, notes[0].id)).toBe('Shopping \u202e')
    // The attachment went up under the note it now belongs to.
    await expect.poll(async () => (await call(standIn.notesUrl, 'GET', `/api/files/${fileId}`, { token: bee.token, raw: true })).status, WAIT).toBe(200)
    expect(await b.page.evaluate(async () => (await window.device.store.getAllFiles()).map(file => file.noteId))).toEqual([notes[0].id])
  })
})
