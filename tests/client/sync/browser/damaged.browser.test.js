// Note records this device cannot use as they are (a damaged database, an odd record carried
// through an upgrade): the real store and sync modules in Chromium, their records written into
// the real IndexedDB, against the real stand-in on loopback port 0. One such note fails alone.

import { randomUUID } from 'node:crypto'
import * as Y from 'yjs'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { b64, call, device as serviceDevice, fromB64, makeUser } from '../../../service/helpers.js'
import { deviceHarness } from './harness.js'

vi.setConfig({ testTimeout: 300000 })

const harness = deviceHarness()
let standIn
beforeAll(() => { standIn = harness.standIn })

/** The note's title as the service holds it, or null when it has none. */
async function serviceTitle (user, id) {
  const res = await call(standIn.notesUrl, 'GET', `/api/notes/${id}`, { token: user.token })
  if (res.status === 404) return null
  const doc = new Y.Doc()
  for (const text of res.body.updates) Y.applyUpdate(doc, fromB64(text))
  return doc.getText('title').toString()
}

const SYNCED = { state: 'synced', detail: '' }

describe('a store holding notes it cannot read', () => {
  it('syncs every other note both ways, names the unreadable ones in its own words, and keeps what they held', async () => {
    const user = await makeUser(standIn.notesUrl)
    const first = await harness.openDevice(user)
    const titles = ['Good', 'Buffered', 'No vector', 'No preview', 'Served garbled', 'Served missing']
    const ids = await first.page.evaluate(titles => titles.map(title => window.device.write(title)), titles)
    const id = Object.fromEntries(titles.map((title, index) => [title, ids[index]]))
    expect(await first.run()).toEqual(SYNCED)

    // Another device of the user changes one of them on the service.
    const served = await call(standIn.notesUrl, 'GET', `/api/notes/${id['Served garbled']}`, { token: user.token })
    const doc = new Y.Doc()
    for (const text of served.body.updates) Y.applyUpdate(doc, fromB64(text))
    const before = Y.encodeStateVector(doc)
    doc.getText('title').insert(doc.getText('title').length, ' and more')
    expect((await serviceDevice(standIn.notesUrl, user).push([{ id: id['Served garbled'], updates: [b64(Y.encodeStateAsUpdate(doc, before))] }])).status).toBe(200)

    // The records as a damaged store holds them, and two notes never sent whose documents are lost.
    const fresh = { 'Local garbled': randomUUID(), Wide: randomUUID() }
    await first.page.evaluate(async ({ id, fresh, sub }) => {
      const { store } = window.device
      await store.flushSaves()
      const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open('tessik-notes-' + sub)
        request.onsuccess = () => resolve(request.result)
        request.onerror = () => reject(request.error)
      })
      const read = key => new Promise(resolve => { db.transaction('notes').objectStore('notes').get(key).onsuccess = event => resolve(event.target.result) })
      const records = {}
      for (const [title, key] of Object.entries(id)) records[title] = await read(key)
      const bytes = text => Uint8Array.from(text, c => c.charCodeAt(0))
      records.Buffered.state = bytes(records.Buffered.state).buffer
      delete records['No vector'].acked
      delete records['No preview'].preview
      records['Served garbled'].state = '\u0005\u0001\u0002'
      delete records['Served missing'].state
      const unsent = (key, title, state) => ({
        ...records.Good, id: key, known: false, dirty: 1, state, acked: '\u0000',
        preview: { ...records.Good.preview, title, search: title.toLowerCase() }
      })
      records['Local garbled'] = unsent(fresh['Local garbled'], 'Local garbled', '\u0003\u0009\u00ff\u0001')
      records.Wide = unsent(fresh.Wide, 'Wide', '\u0100\u0001')
      const tx = db.transaction('notes', 'readwrite')
      for (const record of Object.values(records)) tx.objectStore('notes').put(record)
      await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error) })
      db.close()
    }, { id, fresh, sub: user.sub })
    await first.page.close()

    // Started again on that store: one note typed into, then a run.
    const page = await harness.openPage(first.context, user)
    await page.evaluate(key => window.device.type(key, ' edited'), id.Good)
    const run = () => page.evaluate(() => window.device.run())
    const status = await run()
    expect(status.state).toBe('error')
    expect(status.detail).toMatch(/^"(Served garbled|Local garbled|Wide)" couldn't be read on this device, so it(?:'s loaded again from the service| was made again from what its card showed)\. A copy of what was stored was kept\. \(and 2 more couldn't be synced\)$/)
    // What could be read went up in that same run.
    expect(await serviceTitle(user, id.Good)).toBe('Good edited')
    expect(await run()).toEqual(SYNCED)

    const held = Object.fromEntries((await page.evaluate(() => window.device.notes())).map(note => [note.id, note.title]))
    const expected = {
      Good: 'Good edited',
      Buffered: 'Buffered',
      'No vector': 'No vector',
      'No preview': 'No preview',
      'Served garbled': 'Served garbled and more',
      'Served missing': 'Served missing',
      'Local garbled': 'Local garbled',
      Wide: 'Wide'
    }
    const every = { ...id, ...fresh }
    for (const [title, text] of Object.entries(expected)) {
      expect(held[every[title]], title).toBe(text)
      expect(await serviceTitle(user, every[title]), `${title} on the service`).toBe(text)
    }
    const result = await page.evaluate(async keys => {
      const { store } = window.device
      const kept = {}
      for (const key of keys.slice(0, 4)) kept[key] = (await store.getKv(store.SET_ASIDE_PREFIX + key))?.state ?? null
      return {
        kept,
        preview: store.notesById.get(keys[4]).preview.title,
        settled: window.device.settled()
      }
    }, [id['Served garbled'], id['Served missing'], fresh['Local garbled'], fresh.Wide, id['No preview']])
    // Nothing the store held is gone: each unreadable record is kept as it was.
    expect(result.kept).toEqual({
      [id['Served garbled']]: '\u0005\u0001\u0002',
      [id['Served missing']]: null,
      [fresh['Local garbled']]: '\u0003\u0009\u00ff\u0001',
      [fresh.Wide]: '\u0100\u0001'
    })
    expect(await page.evaluate(key => window.device.store.getKv(window.device.store.SET_ASIDE_PREFIX + key).then(copy => copy?.id), id['Served missing'])).toBe(id['Served missing'])
    expect(result.preview).toBe('No preview')
    expect(result.settled).toBe(true)
  })
})
