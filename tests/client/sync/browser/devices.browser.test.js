// Devices of one user, each a page in a browser context of its own (its own IndexedDB and
// localStorage) in Debian's Chromium, syncing over HTTP and WebSocket with the real stand-in
// started on loopback port 0.

import * as Y from 'yjs'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { addDevice, call, device as serviceDevice, makeUser } from '../../../service/helpers.js'
import { WAIT, deviceHarness } from './harness.js'

// Browser contexts start slowly on a loaded machine; each test may take minutes there.
vi.setConfig({ testTimeout: 300000 })

const harness = deviceHarness()
const openDevice = harness.openDevice
let standIn
beforeAll(() => { standIn = harness.standIn })

const titleOfService = async (user, id) => {
  const res = await call(standIn.notesUrl, 'GET', `/api/notes/${id}`, { token: user.token })
  const doc = new Y.Doc()
  for (const text of res.body.updates) Y.applyUpdate(doc, Buffer.from(text, 'base64'))
  return doc.getText('title').toString()
}

describe('two devices of one user', () => {
  it.each([['the first device syncs first', 'a'], ['the second device syncs first', 'b']])(
    'edit one note offline and online and converge: %s', async (_, first) => {
      const alice = await makeUser(standIn.notesUrl)
      const a = await openDevice(alice)
      const b = await openDevice(await addDevice(standIn.notesUrl, alice))
      const id = await a.page.evaluate(() => window.device.write('Shared'))
      expect(await a.run()).toEqual({ state: 'synced', detail: '' })
      expect(await b.run()).toEqual({ state: 'synced', detail: '' })
      expect((await b.notes()).map(note => note.title)).toEqual(['Shared'])

      // Online edits on both, then both offline with more edits.
      await a.page.evaluate(id => window.device.type(id, ' by A'), id)
      await b.page.evaluate(id => window.device.type(id, ' by B'), id)
      await a.run()
      await b.run()
      await a.context.setOffline(true)
      await b.context.setOffline(true)
      await a.page.evaluate(id => {
        const note = window.device.store.notesById.get(id)
        window.device.store.setSharedField(note, 'colour', 'red')
        window.device.store.setUserField(note, 'tags', ['from-a'])
        window.device.type(id, ' offline A')
      }, id)
      await b.page.evaluate(id => {
        const note = window.device.store.notesById.get(id)
        window.device.store.setUserField(note, 'pinned', true)
        window.device.type(id, ' offline B')
      }, id)
      // B writes the colour after A, on a later millisecond, so B's value wins everywhere.
      const redTime = await a.page.evaluate(id => window.device.store.notesById.get(id).f.colour.t, id)
      await b.page.evaluate(async ({ id, redTime }) => {
        while (Date.now() <= redTime) await new Promise(resolve => setTimeout(resolve, 1))
        window.device.store.setSharedField(window.device.store.notesById.get(id), 'colour', 'blue')
      }, { id, redTime })
      expect((await a.run()).state).toBe('offline')
      await a.context.setOffline(false)
      await b.context.setOffline(false)

      const order = first === 'a' ? [a, b, a] : [b, a, b]
      for (const each of order) expect(await each.run()).toEqual({ state: 'synced', detail: '' })
      const [seenByA] = await a.notes()
      const [seenByB] = await b.notes()
      expect(seenByA).toEqual(seenByB)
      expect(seenByA.f.colour.v).toBe('blue')
      expect(seenByA.u.pinned.v).toBe(true)
      expect(seenByA.u.tags.v).toEqual(['from-a'])
      for (const part of ['Shared', ' by A', ' by B', ' offline A', ' offline B']) expect(seenByA.title).toContain(part)
      expect(await titleOfService(alice, id)).toBe(seenByA.title)
      expect(await a.page.evaluate(() => window.device.settled())).toBe(true)
    })

  it('a third device starts empty and pulls everything, notebooks and attachments included', async () => {
    const bob = await makeUser(standIn.notesUrl)
    const a = await openDevice(bob, { start: true })
    const written = await a.page.evaluate(async () => {
      const { store, files } = window.device
      const notebook = store.createNotebook('Garden')
      const ids = []
      for (let i = 0; i < 120; i++) ids.push(window.device.write(`Note ${i}`, { notebook: i % 2 ? notebook.id : null }))
      const file = await files.addFile(ids[0], new Blob(['seed list'], { type: 'text/plain' }), 'seeds.txt')
      return { notebook: notebook.id, fileId: file.id }
    })
    await a.page.waitForFunction(() => window.device.settled() && window.device.engine.syncStatus().state === 'synced', null, WAIT)
    // The upload waits for the run after the push; one more run makes sure it has gone.
    await a.run()

    const c = await openDevice(await addDevice(standIn.notesUrl, bob, 'Third'), { start: true })
    expect(await c.notes()).toEqual(await a.notes())
    const pulled = await c.page.evaluate(async ({ notebook, fileId }) => {
      const { store, files } = window.device
      const blob = await files.fileBlob(fileId)
      return {
        notebook: store.notebooksById.get(notebook)?.f.name.v,
        file: await blob.text(),
        cursor: await store.getKv('cursor'),
        stored: (await store.getAllNotes()).length
      }
    }, written)
    expect(pulled).toMatchObject({ notebook: 'Garden', file: 'seed list', stored: 120 })
    expect(pulled.cursor).not.toBe('0')
  })
})

describe('failures against the stand-in', () => {
  it('a 401 in the middle of a pull keeps what was pushed', async () => {
    const carol = await makeUser(standIn.notesUrl)
    const other = await addDevice(standIn.notesUrl, carol, 'Other')
    const a = await openDevice(carol)
    await a.page.evaluate(() => { for (let i = 0; i < 3; i++) window.device.write(`Pushed ${i}`) })
    // The device's session is withdrawn after its push was answered, before its pull reaches
    // the service, so the real service answers that pull with 401.
    await a.page.route('**/api/sync?since=*', async route => {
      await call(standIn.notesUrl, 'DELETE', `/api/sessions/${carol.session}`, { token: other.token })
      await route.continue()
    })
    expect(await a.run()).toEqual({ state: 'error', detail: 'signed-out' })
    expect(await a.page.evaluate(() => window.device.settled())).toBe(true)
    const { pages } = await serviceDevice(standIn.notesUrl, other).pullAll()
    const titles = []
    for (const page of pages) for (const note of page.notes) titles.push(await titleOfService(other, note.id))
    expect(titles.sort()).toEqual(['Pushed 0', 'Pushed 1', 'Pushed 2'])
    // Nothing local is deleted, and the next run says signed out again.
    expect(await a.page.evaluate(() => window.device.store.notesById.size)).toBe(3)
    await a.page.unroute('**/api/sync?since=*')
    expect(await a.run()).toEqual({ state: 'error', detail: 'signed-out' })
  })

  it('the fail-next control: a failed run is retried by itself; offline waits for the network', async () => {
    const dave = await makeUser(standIn.notesUrl)
    const a = await openDevice(dave, { start: true })
    await call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 1, status: 503 } })
    const id = await a.page.evaluate(() => window.device.write('Retried'))
    await a.page.waitForFunction(() => window.device.statuses.some(s => s.state === 'error'), null, WAIT)
    const failed = await a.page.evaluate(() => window.device.statuses.find(s => s.state === 'error'))
    expect(failed.detail).toBe('The service failed this request on purpose, for a test.')
    // The retry comes 15 s later with nobody asking.
    await a.page.waitForFunction(() => window.device.settled() && window.device.engine.syncStatus().state === 'synced', null, WAIT)
    expect(await titleOfService(dave, id)).toBe('Retried')

    await a.context.setOffline(true)
    await a.page.evaluate(() => window.device.write('Written offline'))
    await a.page.waitForFunction(() => window.device.engine.syncStatus().state === 'offline', null, WAIT)
    await a.context.setOffline(false)
    await a.page.waitForFunction(() => window.device.settled() && window.device.engine.syncStatus().state === 'synced', null, WAIT)
  })

  it('no reply from the service reads as offline and the next run sends what is left', async () => {
    const erin = await makeUser(standIn.notesUrl)
    const a = await openDevice(erin)
    await a.page.evaluate(() => window.device.write('Unsent'))
    await a.page.route('**/api/**', route => route.abort('connectionrefused'))
    expect(await a.run()).toEqual({ state: 'offline', detail: '' })
    expect(await a.page.evaluate(() => window.device.api.isOnline())).toBe(false)
    await a.page.unroute('**/api/**')
    expect(await a.run()).toEqual({ state: 'synced', detail: '' })
    expect(await a.page.evaluate(() => window.device.settled())).toBe(true)
  })
})

describe('live channel and attachments', () => {
  it('a change on one device prompts a run on the other through the live channel', async () => {
    const fay = await makeUser(standIn.notesUrl)
    const a = await openDevice(fay)
    const b = await openDevice(await addDevice(standIn.notesUrl, fay), { start: true })
    await b.page.waitForFunction(() => window.device.engine.syncStatus().state === 'synced', null, WAIT)
    const runsBefore = await b.page.evaluate(() => window.device.statuses.filter(s => s.state === 'syncing').length)
    const id = await a.page.evaluate(() => window.device.write('Live'))
    expect(await a.run()).toEqual({ state: 'synced', detail: '' })
    // Nothing on B schedules a run within this wait but the live channel's "changed".
    await b.page.waitForFunction(id => window.device.store.notesById.has(id), id, WAIT)
    expect(await b.page.evaluate(() => window.device.statuses.filter(s => s.state === 'syncing').length)).toBeGreaterThan(runsBefore)
    expect((await b.notes()).map(note => note.title)).toEqual(['Live'])
  })

  it('an attachment uploads once its note is known, once only, and downloads on the other device', async () => {
    const gus = await makeUser(standIn.notesUrl)
    const a = await openDevice(gus)
    const puts = []
    a.page.on('request', request => { if (request.method() === 'PUT') puts.push(request.url()) })
    const bytes = Array.from({ length: 70000 }, (_, i) => (i * 31) % 256)
    const { noteId, fileId } = await a.page.evaluate(async bytes => {
      const noteId = window.device.write('With a file')
      const info = await window.device.files.addFile(noteId, new Blob([Uint8Array.from(bytes)], { type: 'image/png' }), 'pic one.png')
      return { noteId, fileId: info.id }
    }, bytes)
    expect(await a.run()).toEqual({ state: 'synced', detail: '' })
    expect(await a.run()).toEqual({ state: 'synced', detail: '' })
    expect(puts).toEqual([`${standIn.notesUrl}/api/notes/${noteId}/files/${fileId}?name=pic%20one.png`])

    const b = await openDevice(await addDevice(standIn.notesUrl, gus), { start: true })
    const fetched = await b.page.evaluate(async fileId => {
      const blob = await window.device.files.fileBlob(fileId)
      return { type: blob.type, bytes: Array.from(new Uint8Array(await blob.arrayBuffer())) }
    }, fileId)
    expect(fetched.type).toBe('image/png')
    expect(fetched.bytes).toEqual(bytes)
  })
})

// A page that goes down right after the service took its push, before the acknowledgement
// reached the disk.
const openPage = harness.openPage
const onService = async (user, id) => (await call(standIn.notesUrl, 'GET', `/api/notes/${id}`, { token: user.token })).status

describe('a crash right after a push is acknowledged', () => {
  it('"Delete for good" on a note stored as never synced deletes it on the service, and no pull brings it back', async () => {
    const user = await makeUser(standIn.notesUrl)
    const context = await harness.openContext()
    const first = await openPage(context, user)
    const id = await first.evaluate(async () => {
      const id = window.device.write('Pushed before the crash')
      await window.device.store.flushSaves()
      return id
    })
    // The push reaches the service; the page goes down before its answer does.
    let crashed
    const gone = new Promise(resolve => first.once('crash', resolve))
    await context.route(`${standIn.notesUrl}/api/sync`, async route => {
      if (route.request().method() !== 'POST') return route.continue()
      const reply = await route.fetch()
      expect(reply.status()).toBe(200)
      const cdp = await context.newCDPSession(first)
      cdp.send('Page.crash').catch(() => 'no answer from a crashed page')
      crashed = true
      await gone
      await route.abort().catch(() => 'the page is gone')
    })
    first.evaluate(() => window.device.run()).catch(() => 'the page went down')
    await gone
    expect(crashed).toBe(true)
    await first.close()
    await context.unroute(`${standIn.notesUrl}/api/sync`)
    expect(await onService(user, id)).toBe(200)

    const second = await openPage(context, user)
    const stored = await second.evaluate(id => ({ ...window.device.store.notesById.get(id) }), id)
    expect(stored.known).toBe(false)
    // The deletion goes with the run it asked for; the stored cursor is still the first one, so
    // that run pulls everything the service has.
    expect(await second.evaluate(() => window.device.store.getKv('cursor'))).toBe(undefined)
    const status = await second.evaluate(async id => {
      const { deletions, engine, store } = window.device
      await deletions.deleteNoteForGood(store.notesById.get(id))
      // Behind the run the deletion asked for in 0 ms, if any; this one is folded into it.
      await new Promise(resolve => setTimeout(resolve, 0))
      await engine.syncNow()
      while (engine.syncStatus().state === 'syncing') await new Promise(resolve => setTimeout(resolve, 20))
      return engine.syncStatus()
    }, id)
    expect(status).toEqual({ state: 'synced', detail: '' })
    expect(await onService(user, id)).toBe(404)
    expect(await second.evaluate(() => window.device.run())).toEqual({ state: 'synced', detail: '' })
    expect(await second.evaluate(id => window.device.store.notesById.has(id), id)).toBe(false)
    await second.close()
    const third = await openPage(context, user)
    expect(await third.evaluate(async () => { await window.device.run(); return window.device.notes().length })).toBe(0)
  })
})
