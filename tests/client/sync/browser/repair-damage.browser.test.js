// Damage a store can hold that no ordinary write makes: an acknowledged vector garbled but not
// empty, a document that is a real update with a gap in it, a document gone, a change count that
// is no count. The real store and sync modules in Chromium on the real IndexedDB, against the real
// stand-in; the damage is written into the database between two pages, as a crash or an older
// version would leave it, and the second page syncs with the cursor the first one stored.

import * as Y from 'yjs'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { call, fromB64, makeUser } from '../../../service/helpers.js'
import { WAIT, deviceHarness } from './harness.js'

vi.setConfig({ testTimeout: 300000 })

const harness = deviceHarness()
let standIn
beforeAll(() => { standIn = harness.standIn })

/** The note's document as the service holds it, or null when it has none. */
async function serviceDoc (user, id) {
  const res = await call(standIn.notesUrl, 'GET', `/api/notes/${id}`, { token: user.token })
  if (res.status === 404) return null
  const doc = new Y.Doc()
  for (const text of res.body.updates) Y.applyUpdate(doc, fromB64(text))
  return doc
}

const serviceTitle = async (user, id) => (await serviceDoc(user, id))?.getText('title').toString() ?? null

/** One byte a character, as the store keeps bytes. */
const asText = bytes => Array.from(bytes, byte => String.fromCharCode(byte)).join('')

/**
 * A device of `user` with one synced note per title, then the store changed under it as `damage`
 * says ([title, field, value]; a value of undefined deletes the field) and opened again in a new
 * page of the same browser context, whose sync starts from the stored cursor, as boot starts it.
 * Before that start, `before` runs in the new page with the ids.
 */
async function damagedDevice (user, titles, damage, before = () => {}) {
  const first = await harness.openDevice(user)
  const ids = await first.page.evaluate(titles => titles.map(title => window.device.write(title)), titles)
  const id = Object.fromEntries(titles.map((title, index) => [title, ids[index]]))
  expect(await first.run()).toEqual({ state: 'synced', detail: '' })
  const changes = (await damage(id)).map(([title, field, value]) => [id[title], field, value, value === undefined])
  await first.page.evaluate(async ({ changes, sub }) => {
    await window.device.store.flushSaves()
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open('tessik-notes-' + sub)
      request.onsuccess = () => resolve(request.result)
      request.onerror = () => reject(request.error)
    })
    const tx = db.transaction('notes', 'readwrite')
    const notes = tx.objectStore('notes')
    for (const key of new Set(changes.map(([key]) => key))) {
      notes.get(key).onsuccess = event => {
        const record = event.target.result
        for (const [, field, value, remove] of changes.filter(change => change[0] === key)) {
          if (remove) delete record[field]
          else record[field] = value
        }
        notes.put(record)
      }
    }
    await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error) })
    db.close()
  }, { changes, sub: user.sub })
  await first.page.close()
  const page = await harness.openPage(first.context, user)
  await page.evaluate(before, id)
  await page.evaluate(() => window.device.engine.startSync())
  return {
    page,
    id,
    run: () => page.evaluate(() => window.device.run()),
    titles: () => page.evaluate(() => Object.fromEntries(window.device.notes().map(note => [note.id, note.title]))),
    setAside: key => page.evaluate(key => window.device.store.getKv(window.device.store.SET_ASIDE_PREFIX + key), key)
  }
}

describe('a stored acknowledged vector garbled but not empty', () => {
  it('is taken as nothing acknowledged: what is typed into the note reaches the service', async () => {
    const user = await makeUser(standIn.notesUrl)
    // Two stray bytes: a vector Yjs cannot read, though the record holds something.
    const device = await damagedDevice(user, ['Shopping'], () => [['Shopping', 'acked', '\u00ff\u00ff']],
      id => window.device.type(id.Shopping, ' and bread'))
    await expect.poll(() => serviceTitle(user, device.id.Shopping), WAIT).toBe('Shopping and bread')
    expect(await device.run()).toEqual({ state: 'synced', detail: '' })
    expect(await device.page.evaluate(() => window.device.settled())).toBe(true)
  })
})

describe('a stored document with a gap in it', () => {
  it('never leaves the device: it is set aside with its copy kept, and the note is fetched whole', async () => {
    const user = await makeUser(standIn.notesUrl)
    let gap
    const device = await damagedDevice(user, ['Plans'], async id => {
      // Another writer's three updates in a row, of which the store holds the first and the third
      // merged with the note: Yjs takes the update in, but not all of it can be read.
      const served = Y.encodeStateAsUpdate(await serviceDoc(user, id.Plans))
      const writer = new Y.Doc()
      writer.clientID = 424242
      Y.applyUpdate(writer, served)
      const updates = []
      writer.on('update', update => updates.push(update))
      for (const word of [' soon', ' later', ' never']) writer.getText('title').insert(writer.getText('title').length, word)
      gap = asText(Y.mergeUpdates([served, updates[0], updates[2]]))
      return [['Plans', 'state', gap], ['Plans', 'dirty', 1]]
    })
    const id = device.id.Plans
    // The service's copy is whole, and the device holds it again; what was stored is kept aside.
    const onService = await serviceDoc(user, id)
    expect(onService.store.pendingStructs).toBeNull()
    expect(onService.getText('title').toString()).toBe('Plans')
    expect(await device.page.evaluate(key => window.device.notes().find(note => note.id === key).title, id)).toBe('Plans')
    expect((await device.page.evaluate(key => window.device.store.getKv(window.device.store.SET_ASIDE_PREFIX + key), id))?.state).toBe(gap)
  })
})

describe('a stored note without its document, and change counts that are no count', () => {
  it('the note is fetched whole from the service at the first run, and the counted notes settle', async () => {
    const user = await makeUser(standIn.notesUrl)
    const device = await damagedDevice(user, ['Lost', 'Counted NaN', 'Counted text'], () => [
      ['Lost', 'state', undefined],
      ['Counted NaN', 'dirty', NaN],
      ['Counted text', 'dirty', '1']
    ])
    const { id } = device
    await expect.poll(async () => (await device.titles())[id.Lost], WAIT).toBe('Lost')
    expect((await device.setAside(id.Lost))?.id).toBe(id.Lost)
    expect(await device.run()).toEqual({ state: 'synced', detail: '' })
    // Nothing waits to go up any more: sign-out does not warn of notes not yet synced.
    await expect.poll(() => device.page.evaluate(() => window.device.settled()), WAIT).toBe(true)
    expect(await device.titles()).toMatchObject({ [id['Counted NaN']]: 'Counted NaN', [id['Counted text']]: 'Counted text' })
  })
})

describe('a note never sent whose change count says nothing is pending', () => {
  it('still goes up whole: another device sees what it holds', async () => {
    const user = await makeUser(standIn.notesUrl)
    const device = await harness.openDevice(user)
    // As a store written before the count was kept leaves it: new to the service, counted 0.
    const id = await device.page.evaluate(() => {
      const id = window.device.write('Written offline')
      window.device.store.notesById.get(id).dirty = 0
      return id
    })
    expect(await device.run()).toEqual({ state: 'synced', detail: '' })
    expect(await serviceTitle(user, id)).toBe('Written offline')
  })
})
