// Refusals met by people a note or notebook is shared with, and a note too large to send: the
// real store and sync modules in Chromium against the real stand-in on loopback port 0. Bee's
// device is a page; Ada, who owns what is shared, works over plain HTTP.

import { randomUUID } from 'node:crypto'
import * as Y from 'yjs'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { call, device as serviceDevice, makeUser, newNoteEntry } from '../../../service/helpers.js'
import { deviceHarness, noticedDevice, share as shareOn } from './harness.js'

vi.setConfig({ testTimeout: 300000 })

const harness = deviceHarness()
let standIn
beforeAll(() => { standIn = harness.standIn })

/** Bee's device, whose notices are kept. */
const openDevice = user => noticedDevice(harness, user)

/** The note as `user` gets it from the service: title, shared fields, owner; null when gone. */
async function serviceNote (user, id) {
  const res = await call(standIn.notesUrl, 'GET', `/api/notes/${id}`, { token: user.token })
  if (res.status === 404) return null
  const doc = new Y.Doc()
  for (const text of res.body.updates) Y.applyUpdate(doc, Buffer.from(text, 'base64'))
  return { title: doc.getText('title').toString(), f: res.body.f, owner: res.body.owner, role: res.body.role }
}

/** Ada shares `kind` ("note" or "notebook") `id` with Bee as `role`, and Bee accepts. */
const share = (ada, bee, kind, id, role) => shareOn(standIn.notesUrl, ada, bee, kind, id, role)

const lower = (ada, bee, kind, id) =>
  call(standIn.notesUrl, 'PATCH', `/api/${kind}s/${id}/share/${bee.sub}`, { token: ada.token, body: { role: 'viewer' } })

const SYNCED = { state: 'synced', detail: '' }

describe('lowered to viewer while writing offline', () => {
  it('a note of my own moved offline into a notebook where I became a viewer keeps its text on the service', async () => {
    const ada = await makeUser(standIn.notesUrl)
    const bee = await makeUser(standIn.notesUrl)
    const notebookId = randomUUID()
    const t = Date.now()
    await serviceDevice(standIn.notesUrl, ada).push([], [{ id: notebookId, f: { name: { v: 'Team', t }, stack: { v: '', t }, sort: { v: 0, t }, deleted: { v: false, t } } }])
    await share(ada, bee, 'notebook', notebookId, 'editor')
    const b = await openDevice(bee)
    const id = await b.page.evaluate(() => window.device.write('Plan'))
    expect(await b.run()).toEqual(SYNCED)
    expect(await b.page.evaluate(id => window.device.store.notebooksById.get(id)?.role, notebookId)).toBe('editor')

    await b.context.setOffline(true)
    await b.page.evaluate(({ id, notebookId }) => {
      window.device.type(id, ', typed offline')
      window.device.store.setSharedField(window.device.store.notesById.get(id), 'notebook', notebookId)
    }, { id, notebookId })
    expect((await lower(ada, bee, 'notebook', notebookId)).status).toBe(200)
    await b.context.setOffline(false)
    expect(await b.run()).toEqual(SYNCED)

    expect(await serviceNote(bee, id)).toMatchObject({ title: 'Plan, typed offline', owner: bee.sub, f: { notebook: { v: null } } })
    const [held] = await b.notes()
    expect(held).toMatchObject({ id, title: 'Plan, typed offline', f: { notebook: { v: null } } })
    expect(await b.notices()).toEqual(['"Plan, typed offline" was saved, but not every change to it. You can\'t add notes to that notebook.'])
    expect(await b.page.evaluate(() => window.device.settled())).toBe(true)
  })

  it('an editor lowered to viewer keeps their offline writing as a new note of their own', async () => {
    const ada = await makeUser(standIn.notesUrl)
    const bee = await makeUser(standIn.notesUrl)
    const entry = newNoteEntry({ title: 'Shared plan', t: Date.now() })
    await serviceDevice(standIn.notesUrl, ada).push([entry])
    await share(ada, bee, 'note', entry.id, 'editor')
    const b = await openDevice(bee)
    expect(await b.run()).toEqual(SYNCED)

    await b.context.setOffline(true)
    await b.page.evaluate(id => window.device.type(id, ' and my part'), entry.id)
    expect((await lower(ada, bee, 'note', entry.id)).status).toBe(200)
    await b.context.setOffline(false)
    expect(await b.run()).toEqual(SYNCED)
    expect(await b.notices()).toEqual(['You can only view "Shared plan" now, so your latest changes to it were kept in a new note of your own, "Shared plan and my part (copy)".'])
    // The copy goes up with the next run, as a note of Bee's own.
    expect(await b.run()).toEqual(SYNCED)
    const notes = await b.notes()
    expect(notes.map(note => note.title).sort()).toEqual(['Shared plan', 'Shared plan and my part (copy)'])
    const copy = notes.find(note => note.id !== entry.id)
    expect(await serviceNote(bee, copy.id)).toMatchObject({ title: 'Shared plan and my part (copy)', owner: bee.sub, role: 'owner' })
    expect(await serviceNote(ada, entry.id)).toMatchObject({ title: 'Shared plan' })
    expect(await b.page.evaluate(() => window.device.settled())).toBe(true)
  })
})

describe('a note too large to send', () => {
  it('is named in the status while the rest goes up and comes down, and is not sent again unchanged', async () => {
    const ada = await makeUser(standIn.notesUrl)
    const bee = await makeUser(standIn.notesUrl)
    const b = await openDevice(bee)
    const posts = []
    b.page.on('request', request => {
      if (request.method() === 'POST' && request.url().endsWith('/api/sync')) posts.push(request.url())
    })
    const { small } = await b.page.evaluate(() => {
      const { Y, store } = window.device
      // Its document alone passes the service's 32 MiB limit once in Base64.
      store.createNote({
        init: doc => {
          doc.getText('title').insert(0, 'Huge')
          const paragraph = new Y.XmlElement('paragraph')
          doc.getXmlFragment('body').insert(0, [paragraph])
          const text = new Y.XmlText()
          paragraph.insert(0, [text])
          text.insert(0, 'x'.repeat(26_000_000))
        }
      })
      return { small: window.device.write('Small one') }
    })
    const tooLarge = { state: 'error', detail: '"Huge" is too large to sync. Make it shorter, or split it into several notes.' }
    expect(await b.run()).toEqual(tooLarge)
    expect(await serviceNote(bee, small)).toMatchObject({ title: 'Small one' })

    // Someone shares a note later: it still arrives, and the big note is not sent again.
    const entry = newNoteEntry({ title: 'From Ada', t: Date.now() })
    await serviceDevice(standIn.notesUrl, ada).push([entry])
    await share(ada, bee, 'note', entry.id, 'viewer')
    posts.length = 0
    expect(await b.run()).toEqual(tooLarge)
    expect(posts).toEqual([])
    expect((await b.notes()).map(note => note.title).sort()).toEqual(['From Ada', 'Huge', 'Small one'])
  })
})
