// A note's state re-encoded from its document (what was deleted dropped) while another device
// edits the same note: the real store and sync modules in Chromium, two devices of one user
// against the real stand-in on loopback port 0, with its test clock for the day's versions.

import * as Y from 'yjs'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { addDevice, call, fromB64, makeUser } from '../../../service/helpers.js'
import { deviceHarness } from './harness.js'

vi.setConfig({ testTimeout: 300000 })

const harness = deviceHarness()
let standIn
beforeAll(() => { standIn = harness.standIn })

const setClock = at => call(standIn.notesUrl, 'POST', '/test/clock', { body: { at } })
const SYNCED = { state: 'synced', detail: '' }

const titleOf = bytes => {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, bytes)
  return doc.getText('title').toString()
}

async function serviceTitle (user, id) {
  const res = await call(standIn.notesUrl, 'GET', `/api/notes/${id}`, { token: user.token })
  const doc = new Y.Doc()
  for (const text of res.body.updates) Y.applyUpdate(doc, fromB64(text))
  return doc.getText('title').toString()
}

describe('a note re-encoded on one device while another edits it', () => {
  it('both converge with the service, what the service lacked is all it gets, and the earlier version stays as it was', async () => {
    const user = await makeUser(standIn.notesUrl)
    const a = await harness.openDevice(user)
    const b = await harness.openDevice(await addDevice(standIn.notesUrl, user))
    await setClock('2031-03-01T10:00:00.000Z')
    const long = 'Head ' + 'lorem ipsum '.repeat(5000) + 'tail'
    const id = await a.page.evaluate(long => window.device.write(long), long)
    expect(await a.run()).toEqual(SYNCED)
    expect(await b.run()).toEqual(SYNCED)

    // The next day, at the same time: A cuts most of it in the editor and closes the note;
    // B, not yet told, types into the part A cut and at its end.
    await setClock('2031-03-02T10:00:00.000Z')
    const onA = await a.page.evaluate(id => {
      const { Y, store } = window.device
      const note = store.notesById.get(id)
      const doc = store.openDoc(note)
      const title = doc.getText('title')
      title.delete(5, title.length - 9)
      title.insert(title.length, ' (cut by A)')
      const grown = store.heldBytes(note.state)
      store.releaseDoc(id)
      const held = store.heldBytes(note.state)
      const vector = state => [...Y.encodeStateVectorFromUpdate(state)]
      return { grown: grown.length, held: held.length, sameVector: JSON.stringify(vector(grown)) === JSON.stringify(vector(held)) }
    }, id)
    expect(onA.grown).toBeGreaterThan(60000)
    expect(onA.held).toBeLessThan(1000)
    expect(onA.sameVector).toBe(true)
    await b.page.evaluate(id => {
      const { store } = window.device
      store.transactNote(store.notesById.get(id), doc => {
        const title = doc.getText('title')
        title.insert(3000, '[B inside]')
        title.insert(title.length, ' [B at the end]')
      })
    }, id)

    // A's first push after the cut carries only what the service lacks: no deleted text.
    const pushed = await a.page.evaluate(async () => {
      const sizes = []
      const original = window.fetch
      window.fetch = async (url, init) => {
        if (init?.method === 'POST' && String(url).endsWith('/api/sync')) sizes.push(init.body.length)
        return original(url, init)
      }
      try {
        await window.device.run()
      } finally {
        window.fetch = original
      }
      return { sizes }
    })
    expect(pushed.sizes).toHaveLength(1)
    expect(pushed.sizes[0]).toBeLessThan(2000)
    expect(await b.run()).toEqual(SYNCED)
    expect(await a.run()).toEqual(SYNCED)

    const [onADevice] = await a.notes()
    const [onBDevice] = await b.notes()
    const served = await serviceTitle(user, id)
    expect(onADevice.title).toBe(served)
    expect(onBDevice.title).toBe(served)
    // The two endings were typed at once after the same character: Yjs orders them by device.
    expect(served.startsWith('Head [B inside]tail ')).toBe(true)
    expect([...served.slice('Head [B inside]tail'.length).matchAll(/ \(cut by A\)| \[B at the end\]/g)].map(m => m[0]).sort())
      .toEqual([' (cut by A)', ' [B at the end]'])
    expect(served.length).toBe('Head [B inside]tail (cut by A) [B at the end]'.length)

    // The first day's version is the document as that day left it.
    await setClock('2031-03-03T10:00:00.000Z')
    const list = (await call(standIn.notesUrl, 'GET', `/api/notes/${id}/history`, { token: user.token })).body
    const dayOne = list.find(version => version.at.startsWith('2031-03-01'))
    const version = await call(standIn.notesUrl, 'GET', `/api/notes/${id}/history/${dayOne.id}`, { token: user.token })
    expect(titleOf(fromB64(version.body.data))).toBe(long)
  })
})
