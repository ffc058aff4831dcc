// What another user of a shared note writes (title, document, checklist, file, fields), reaching
// a device whose notes were read back from its store at a restart: the real store and sync
// modules in Chromium against the real stand-in on loopback port 0. Notes read back share one
// empty map and list for what they lack, so nothing written to one note may land in the others.

import { beforeAll, describe, expect, it, vi } from 'vitest'
import { makeUser } from '../../../service/helpers.js'
import { deviceHarness, share } from './harness.js'

vi.setConfig({ testTimeout: 300000 })

const harness = deviceHarness()
let standIn
beforeAll(() => { standIn = harness.standIn })

const SYNCED = { state: 'synced', detail: '' }
const run = page => page.evaluate(() => window.device.run())

/** What a test reads of a note beyond `notes()`: its preview's lists, its people, its own fields. */
const held = (page, id) => page.evaluate(id => {
  const { store } = window.device
  const note = store.notesById.get(id)
  return {
    items: note.preview.items.map(item => item.text),
    files: note.preview.files.map(file => file.name),
    people: note.people.map(person => person.sub).sort(),
    colour: store.fieldValue(note.f, 'colour'),
    tags: store.fieldValue(note.u, 'tags', []),
    pinned: store.fieldValue(note.u, 'pinned', false)
  }
}, id)

/** Every empty map or list the page's notes share: frozen, and still empty. */
const sharedEmpties = page => page.evaluate(() => {
  const found = new Set()
  for (const note of window.device.store.notesById.values()) {
    for (const value of [note.pf, note.pu, note.people, note.preview.items, note.preview.files]) {
      if (Object.isFrozen(value)) found.add(value)
    }
  }
  return [...found].map(value => Object.keys(value).length)
})

describe("a collaborator's writing, on a device whose notes were read back from its store", () => {
  it('reaches the shared note alone, with the owner\'s own edits kept on both sides', async () => {
    const ada = await makeUser(standIn.notesUrl)
    const bee = await makeUser(standIn.notesUrl)
    const context = await harness.openContext()
    const first = await harness.openPage(context, ada)
    const ids = await first.evaluate(() => ({
      shared: window.device.write('Shopping'),
      own: window.device.write('Diary'),
      untouched: window.device.write('Recipes')
    }))
    expect(await run(first)).toEqual(SYNCED)
    await first.close()
    await share(standIn.notesUrl, ada, bee, 'note', ids.shared, 'editor')

    // Ada starts again: every note comes from the store, sharing its empties.
    const a = await harness.openPage(context, ada)
    expect((await sharedEmpties(a)).length).toBeGreaterThan(0)

    const b = await harness.openDevice(bee)
    expect(await b.run()).toEqual(SYNCED)
    const fileId = await b.page.evaluate(async id => {
      const { store, files, Y } = window.device
      const note = store.notesById.get(id)
      const file = await files.addFile(id, new Blob(['eggs, milk'], { type: 'text/plain' }), 'list\u202etxt.exe')
      store.transactNote(note, doc => {
        const title = doc.getText('title')
        title.insert(title.length, ' \u202eby Bee')
        doc.getArray('items').push([new Y.Map([['id', 'i-1'], ['text', 'Milk'], ['checked', false], ['indent', 0]])])
        const attachment = new Y.XmlElement('attachment')
        attachment.setAttribute('id', file.id)
        attachment.setAttribute('name', file.name)
        attachment.setAttribute('mime', file.mime)
        doc.getXmlFragment('body').insert(0, [attachment])
      })
      store.setSharedField(note, 'colour', 'teal')
      store.setUserField(note, 'tags', ['bees'])
      return file.id
    }, ids.shared)
    expect(await b.run()).toEqual(SYNCED)
    // The upload goes with the run after the push.
    expect(await b.run()).toEqual(SYNCED)

    // Meanwhile Ada writes in the shared note and in notes of her own.
    await a.evaluate(ids => {
      const { store } = window.device
      window.device.type(ids.shared, ' and Ada')
      store.setSharedField(store.notesById.get(ids.own), 'colour', 'red')
      store.setUserField(store.notesById.get(ids.own), 'pinned', true)
    }, ids)
    expect(await run(a)).toEqual(SYNCED)
    expect(await b.run()).toEqual(SYNCED)

    const [adaShared, beeShared] = [await a.evaluate(id => window.device.notes().find(note => note.id === id), ids.shared), (await b.notes())[0]]
    expect(adaShared.title).toBe(beeShared.title)
    for (const part of ['Shopping', ' and Ada', ' \u202eby Bee']) expect(adaShared.title).toContain(part)
    expect(await held(a, ids.shared)).toEqual({
      items: ['Milk'], files: ['list\u202etxt.exe'], people: [ada.sub, bee.sub].sort(), colour: 'teal', tags: [], pinned: false
    })
    expect(await held(b.page, ids.shared)).toMatchObject({ tags: ['bees'] })
    expect(await held(a, ids.own)).toEqual({ items: [], files: [], people: expect.any(Array), colour: 'red', tags: [], pinned: true })
    expect(await held(a, ids.untouched)).toEqual({ items: [], files: [], people: expect.any(Array), colour: 'default', tags: [], pinned: false })
    expect((await sharedEmpties(a)).every(size => size === 0)).toBe(true)
    // Bee's file comes down when it is first asked for, through the hooks sync sets at its start.
    expect(await a.evaluate(async fileId => {
      window.device.engine.startSync()
      return (await window.device.files.fileBlob(fileId))?.text()
    }, fileId)).toBe('eggs, milk')
    expect(await a.evaluate(() => window.device.settled())).toBe(true)

    // And once more from the store: what came in was stored as it is held.
    const before = await a.evaluate(() => window.device.notes())
    const heldBefore = await Promise.all(Object.values(ids).map(id => held(a, id)))
    await a.close()
    const again = await harness.openPage(context, ada)
    expect(await again.evaluate(() => window.device.notes())).toEqual(before)
    expect(await Promise.all(Object.values(ids).map(id => held(again, id)))).toEqual(heldBefore)
    expect((await sharedEmpties(again)).every(size => size === 0)).toBe(true)
  })
})
