import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import * as Y from 'yjs'
import { b64, call, device, fromB64, makeUser, newNoteEntry, startStandIn } from './helpers.js'

let standIn
let base
beforeAll(async () => {
  standIn = await startStandIn()
  base = standIn.notesUrl
})
afterAll(() => standIn.close())

const setClock = at => call(base, 'POST', '/test/clock', { body: { at } })

const titleOfVersion = data => {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, fromB64(data))
  return doc.getText('title').toString()
}

describe('earlier versions', () => {
  test('one version per day the document changed, as that day left it, newest first', async () => {
    const owner = device(base, await makeUser(base))
    const viewer = device(base, await makeUser(base))
    const stranger = device(base, await makeUser(base))
    const doc = new Y.Doc()
    const edit = async text => {
      const before = Y.encodeStateVector(doc)
      const title = doc.getText('title')
      title.delete(0, title.length)
      title.insert(0, text)
      return owner.push([{ id: entry.id, updates: [b64(Y.encodeStateAsUpdate(doc, before))] }])
    }
    const entry = newNoteEntry({ title: '' })
    Y.applyUpdate(doc, fromB64(entry.updates[0]))

    await setClock('2030-01-10T10:00:00.000Z')
    await owner.push([entry])
    await edit('morning')
    await setClock('2030-01-10T18:30:00.000Z')
    await edit('evening')
    expect((await owner.get(`/api/notes/${entry.id}/history`)).body).toEqual([])

    await setClock('2030-01-11T09:00:00.000Z')
    const dayOne = (await owner.get(`/api/notes/${entry.id}/history`)).body
    // The test clock keeps running after it is set, so times are compared to the minute.
    expect(dayOne).toEqual([{ id: expect.any(String), at: expect.stringMatching(/^2030-01-10T18:30:/) }])
    await edit('second day')
    // A field change is not a document change and makes no version.
    await setClock('2030-01-12T09:00:00.000Z')
    await owner.push([{ id: entry.id, f: { colour: { v: 'red', t: 5000 } } }])
    await setClock('2030-01-13T09:00:00.000Z')

    const list = (await owner.get(`/api/notes/${entry.id}/history`)).body
    expect(list.map(v => v.at.slice(0, 16))).toEqual(['2030-01-11T09:00', '2030-01-10T18:30'])
    expect(list[1].id).toBe(dayOne[0].id)
    const titles = []
    for (const version of list) {
      const res = await owner.get(`/api/notes/${entry.id}/history/${version.id}`)
      expect(res.status).toBe(200)
      titles.push(titleOfVersion(res.body.data))
    }
    expect(titles).toEqual(['second day', 'evening'])

    await owner.post(`/api/notes/${entry.id}/share`, { email: viewer.user.email, role: 'viewer' })
    const [invite] = (await viewer.get('/api/invites')).body
    await viewer.post(`/api/invites/${invite.id}/accept`)
    expect((await viewer.get(`/api/notes/${entry.id}/history`)).body).toHaveLength(2)
    expect((await viewer.get(`/api/notes/${entry.id}/history/${list[0].id}`)).status).toBe(200)
    expect((await stranger.get(`/api/notes/${entry.id}/history`)).status).toBe(404)
    expect((await stranger.get(`/api/notes/${entry.id}/history/${list[0].id}`)).status).toBe(404)
    expect((await owner.get(`/api/notes/${entry.id}/history/${randomUUID()}`)).status).toBe(404)

    const other = newNoteEntry()
    await owner.push([other])
    expect((await owner.get(`/api/notes/${other.id}/history/${list[0].id}`)).status).toBe(404)
  })
})
