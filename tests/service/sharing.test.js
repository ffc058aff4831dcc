import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { addDevice, device, makeUser, newNoteEntry, startStandIn } from './helpers.js'

let standIn
let base
beforeAll(async () => {
  standIn = await startStandIn()
  base = standIn.notesUrl
})
afterAll(() => standIn.close())

const person = async (fields = {}) => device(base, await makeUser(base, fields))

/** Owner shares `path` with `guest` in `role`, and the guest accepts. */
async function shareWith (owner, guest, path, role = 'editor') {
  expect((await owner.post(`${path}/share`, { email: guest.user.email, role })).status).toBe(200)
  const invite = (await guest.get('/api/invites')).body.at(-1)
  expect((await guest.post(`/api/invites/${invite.id}/accept`)).status).toBe(200)
}

const notesOf = pages => pages.flatMap(page => page.notes)

describe('invitations', () => {
  test('an invitation reaches the address, and accepting brings the note in whole', async () => {
    const owner = await person({ name: 'Olive' })
    const guest = await person({ name: 'Gus' })
    const entry = newNoteEntry({ title: 'Trip' })
    await owner.push([entry])
    const { cursor } = await guest.pullAll()

    const invited = await owner.post(`/api/notes/${entry.id}/share`, { email: ` ${guest.user.email.toUpperCase()} `, role: 'editor' })
    expect(invited.status).toBe(200)
    expect(invited.body.invites).toEqual([{ id: expect.any(String), email: guest.user.email, role: 'editor' }])

    const list = (await guest.get('/api/invites')).body
    expect(list).toEqual([{ id: invited.body.invites[0].id, kind: 'note', title: 'Trip', role: 'editor', from: { name: 'Olive', email: owner.user.email } }])
    const flagged = await guest.pullAll(cursor)
    expect(flagged.pages.some(page => page.invites === true)).toBe(true)

    expect((await guest.post(`/api/invites/${list[0].id}/accept`)).status).toBe(200)
    expect((await guest.get('/api/invites')).body).toEqual([])
    const note = notesOf((await guest.pullAll(flagged.cursor)).pages).find(n => n.id === entry.id)
    expect(note).toMatchObject({ role: 'editor', owner: owner.user.sub, full: true })
    expect(note.people.map(p => [p.sub, p.role, p.me])).toEqual([[owner.user.sub, 'owner', false], [guest.user.sub, 'editor', true]])

    const ownerInfo = (await owner.get(`/api/notes/${entry.id}/share`)).body
    expect(ownerInfo).toEqual({ canShare: true, people: [{ sub: guest.user.sub, name: 'Gus', email: guest.user.email, role: 'editor', me: false }], invites: [] })
    const guestInfo = (await guest.get(`/api/notes/${entry.id}/share`)).body
    expect(guestInfo.canShare).toBe(false)
    expect(guestInfo.people).toEqual([{ sub: guest.user.sub, name: 'Gus', email: guest.user.email, role: 'editor', me: true }])
  })

  test('only a confirmed, matching address may take an invitation up', async () => {
    const owner = await person()
    const email = `${randomUUID().slice(0, 8)}@example.com`
    const unconfirmed = await person({ email, email_verified: false })
    const stranger = await person()
    const entry = newNoteEntry()
    await owner.push([entry])
    const { id } = (await owner.post(`/api/notes/${entry.id}/share`, { email, role: 'viewer' })).body.invites[0]

    expect((await unconfirmed.get('/api/invites')).body).toEqual([])
    for (const who of [unconfirmed, stranger]) {
      expect((await who.post(`/api/invites/${id}/accept`)).status).toBe(403)
      expect((await who.post(`/api/invites/${id}/decline`)).status).toBe(403)
      expect((await who.get(`/api/notes/${entry.id}`)).status).toBe(404)
    }
    expect((await stranger.del(`/api/invites/${id}`)).status).toBe(404)
    expect((await owner.get(`/api/notes/${entry.id}/share`)).body.invites).toHaveLength(1)
  })

  test('declining and cancelling remove the invitation without sharing', async () => {
    const owner = await person()
    const guest = await person()
    const entry = newNoteEntry()
    await owner.push([entry])
    const first = (await owner.post(`/api/notes/${entry.id}/share`, { email: guest.user.email, role: 'editor' })).body.invites[0]
    expect((await guest.post(`/api/invites/${first.id}/decline`)).status).toBe(200)
    expect((await guest.post(`/api/invites/${first.id}/accept`)).status).toBe(404)

    const second = (await owner.post(`/api/notes/${entry.id}/share`, { email: guest.user.email, role: 'editor' })).body.invites[0]
    expect((await owner.del(`/api/invites/${second.id}`)).status).toBe(200)
    expect((await guest.get('/api/invites')).body).toEqual([])
    expect((await guest.get(`/api/notes/${entry.id}`)).status).toBe(404)
  })

  test.each([
    ['an address that is not one', { email: 'nobody', role: 'editor' }, 400, "That doesn't look like an email address."],
    ['no address', { role: 'editor' }, 400, "That doesn't look like an email address."],
    ['an unknown role', { email: 'x@example.com', role: 'owner' }, 400, 'The role must be editor or viewer.'],
    ['my own address', null, 400, "That's your own email address."],
  ])('inviting with %s is refused', async (name, body, status, sentence) => {
    const owner = await person()
    const entry = newNoteEntry()
    await owner.push([entry])
    const res = await owner.post(`/api/notes/${entry.id}/share`, body ?? { email: owner.user.email, role: 'editor' })
    expect(res.status).toBe(status)
    expect(res.body).toEqual({ error: sentence })
    expect((await owner.get(`/api/notes/${entry.id}/share`)).body.invites).toEqual([])
  })

  test('inviting the same address again changes the pending role; inviting a member is refused', async () => {
    const owner = await person()
    const guest = await person()
    const entry = newNoteEntry()
    await owner.push([entry])
    await owner.post(`/api/notes/${entry.id}/share`, { email: 'later@example.com', role: 'editor' })
    const again = await owner.post(`/api/notes/${entry.id}/share`, { email: 'later@example.com', role: 'viewer' })
    expect(again.body.invites).toEqual([{ id: expect.any(String), email: 'later@example.com', role: 'viewer' }])
    await shareWith(owner, guest, `/api/notes/${entry.id}`)
    expect((await owner.post(`/api/notes/${entry.id}/share`, { email: guest.user.email, role: 'viewer' })).status).toBe(409)
  })

  test('an invitation to a note deleted meanwhile is answered 404 and goes away', async () => {
    const owner = await person()
    const guest = await person()
    const entry = newNoteEntry()
    await owner.push([entry])
    const { id } = (await owner.post(`/api/notes/${entry.id}/share`, { email: guest.user.email, role: 'editor' })).body.invites[0]
    await owner.del(`/api/notes/${entry.id}`)
    expect((await guest.get('/api/invites')).body).toEqual([])
    expect((await guest.post(`/api/invites/${id}/accept`)).status).toBe(404)
  })
})

describe('roles', () => {
  test('only the owner shares, changes roles and removes people', async () => {
    const owner = await person()
    const editor = await person()
    const viewer = await person()
    const entry = newNoteEntry()
    await owner.push([entry])
    await shareWith(owner, editor, `/api/notes/${entry.id}`, 'editor')
    await shareWith(owner, viewer, `/api/notes/${entry.id}`, 'viewer')
    for (const who of [editor, viewer]) {
      expect((await who.post(`/api/notes/${entry.id}/share`, { email: 'x@example.com', role: 'viewer' })).status).toBe(403)
      const other = who === editor ? viewer : editor
      expect((await who.patch(`/api/notes/${entry.id}/share/${other.user.sub}`, { role: 'editor' })).status).toBe(403)
      expect((await who.del(`/api/notes/${entry.id}/share/${other.user.sub}`)).status).toBe(403)
      expect((await who.del(`/api/notes/${entry.id}/share/${owner.user.sub}`)).status).toBe(403)
    }
    expect((await owner.patch(`/api/notes/${entry.id}/share/${owner.user.sub}`, { role: 'viewer' })).status).toBe(400)
    expect((await owner.patch(`/api/notes/${entry.id}/share/${randomUUID()}`, { role: 'viewer' })).status).toBe(404)
    expect((await owner.patch(`/api/notes/${entry.id}/share/${editor.user.sub}`, { role: 'boss' })).status).toBe(400)
  })

  test('a role change takes effect at once', async () => {
    const owner = await person()
    const guest = await person()
    const entry = newNoteEntry()
    await owner.push([entry])
    await shareWith(owner, guest, `/api/notes/${entry.id}`, 'editor')
    const { cursor } = await guest.pullAll()
    expect((await guest.push([{ id: entry.id, f: { colour: { v: 'red', t: 5000 } } }])).body.ok).toEqual([entry.id])
    expect((await owner.patch(`/api/notes/${entry.id}/share/${guest.user.sub}`, { role: 'viewer' })).status).toBe(200)
    expect((await guest.push([{ id: entry.id, f: { colour: { v: 'blue', t: 6000 } } }])).body.errors[0].status).toBe(403)
    const note = notesOf((await guest.pullAll(cursor)).pages).find(n => n.id === entry.id)
    expect(note.role).toBe('viewer')
    expect(note.f.colour.v).toBe('red')
  })
})

describe('gone and goneNotebooks', () => {
  test('after an unshare, a leave and a delete', async () => {
    const owner = await person()
    const ownerPhone = device(base, await addDevice(base, owner.user))
    const guest = await person()
    const [kept, removed, left] = [newNoteEntry(), newNoteEntry(), newNoteEntry()]
    await owner.push([kept, removed, left])
    for (const entry of [kept, removed, left]) await shareWith(owner, guest, `/api/notes/${entry.id}`)
    const guestStart = await guest.pullAll()
    const phoneStart = await ownerPhone.pullAll()
    expect(notesOf(guestStart.pages).map(n => n.id).sort()).toEqual([kept.id, removed.id, left.id].sort())

    expect((await owner.del(`/api/notes/${removed.id}/share/${guest.user.sub}`)).status).toBe(200)
    expect((await guest.del(`/api/notes/${left.id}/share/${guest.user.sub}`)).status).toBe(200)
    expect((await owner.del(`/api/notes/${left.id}/share/${owner.user.sub}`)).status).toBe(400)
    const afterLeaving = await guest.pullAll(guestStart.cursor)
    expect(afterLeaving.pages.flatMap(page => page.gone).sort()).toEqual([removed.id, left.id].sort())
    expect((await guest.get(`/api/notes/${removed.id}`)).status).toBe(404)
    expect((await guest.push([{ id: left.id, f: { colour: { v: 'red', t: 9000 } } }])).body.errors[0].status).toBe(404)

    expect((await guest.del(`/api/notes/${kept.id}`)).status).toBe(403)
    expect((await owner.del(`/api/notes/${kept.id}`)).status).toBe(200)
    expect((await guest.pullAll(afterLeaving.cursor)).pages.flatMap(page => page.gone)).toEqual([kept.id])
    const phoneGone = (await ownerPhone.pullAll(phoneStart.cursor)).pages.flatMap(page => page.gone)
    expect(phoneGone).toEqual([kept.id])
    // The owner's people lists went back to empty as the others left.
    const ownerNotes = notesOf((await ownerPhone.pullAll(phoneStart.cursor)).pages)
    expect(ownerNotes.find(n => n.id === removed.id)?.people ?? []).toEqual([])
  })

  test('a shared notebook brings its notes; leaving it takes them and the notebook away', async () => {
    const owner = await person()
    const guest = await person()
    const notebookId = randomUUID()
    const inBook = [newNoteEntry({ f: { notebook: { v: notebookId, t: 1000 } } }), newNoteEntry({ f: { notebook: { v: notebookId, t: 1000 } } })]
    const outside = newNoteEntry()
    await owner.push([...inBook, outside], [{ id: notebookId, f: { name: { v: 'Work', t: 1000 }, deleted: { v: false, t: 1000 } } }])
    await shareWith(owner, guest, `/api/notebooks/${notebookId}`, 'editor')

    const start = await guest.pullAll()
    const notebooks = start.pages.flatMap(page => page.notebooks)
    expect(notebooks).toHaveLength(1)
    expect(notebooks[0]).toMatchObject({ id: notebookId, owner: owner.user.sub, role: 'editor', f: { name: { v: 'Work', t: 1000 } } })
    expect(notebooks[0].people.map(p => p.role)).toEqual(['owner', 'editor'])
    expect(notesOf(start.pages).map(n => n.id).sort()).toEqual(inBook.map(n => n.id).sort())
    expect(notesOf(start.pages).every(n => n.full === true && n.role === 'editor')).toBe(true)

    // A note the guest files in the shared notebook is seen by its owner too.
    const guestsNote = newNoteEntry({ f: { notebook: { v: notebookId, t: 2000 } } })
    expect((await guest.push([guestsNote])).body.ok).toEqual([guestsNote.id])
    expect((await owner.get(`/api/notes/${guestsNote.id}`)).body.role).toBe('editor')
    const leaveNote = await guest.del(`/api/notes/${inBook[0].id}/share/${guest.user.sub}`)
    expect(leaveNote.status).toBe(409)

    // Taking a note out of the notebook takes it from the notebook's people.
    const middle = await guest.pullAll(start.cursor)
    await owner.push([{ id: inBook[1].id, f: { notebook: { v: null, t: 3000 } } }])
    const afterMove = await guest.pullAll(middle.cursor)
    expect(afterMove.pages.flatMap(page => page.gone)).toEqual([inBook[1].id])

    expect((await guest.del(`/api/notebooks/${notebookId}/share/${guest.user.sub}`)).status).toBe(200)
    const afterLeave = await guest.pullAll(afterMove.cursor)
    expect(afterLeave.pages.flatMap(page => page.goneNotebooks)).toEqual([notebookId])
    expect(afterLeave.pages.flatMap(page => page.gone)).toEqual([inBook[0].id])
    expect((await owner.get(`/api/notes/${guestsNote.id}`)).status).toBe(404)
    expect((await guest.get(`/api/notes/${guestsNote.id}`)).body.role).toBe('owner')
  })

  test('leaving a note one also has through a shared notebook is refused, and nothing changes', async () => {
    const owner = await person()
    const guest = await person()
    const notebookId = randomUUID()
    const entry = newNoteEntry({ f: { notebook: { v: notebookId, t: 1000 } } })
    await owner.push([entry], [{ id: notebookId, f: { name: { v: 'Home', t: 1000 } } }])
    await shareWith(owner, guest, `/api/notes/${entry.id}`, 'editor')
    await shareWith(owner, guest, `/api/notebooks/${notebookId}`, 'editor')
    const { cursor } = await guest.pullAll()

    const left = await guest.del(`/api/notes/${entry.id}/share/${guest.user.sub}`)
    expect(left.status).toBe(409)
    expect(left.body.error).toBe('You have this note through a shared notebook. Leave the notebook instead.')
    expect((await guest.get(`/api/notes/${entry.id}`)).status).toBe(200)
    expect((await owner.get(`/api/notes/${entry.id}/share`)).body.people.map(p => p.sub)).toEqual([guest.user.sub])
    expect((await guest.pullAll(cursor)).pages.flatMap(page => page.gone)).toEqual([])
  })

  test('filing a note under a notebook id that someone else then creates shares nothing', async () => {
    const victim = await person()
    const intruder = await person()
    const notebookId = randomUUID()
    const entry = newNoteEntry({ f: { notebook: { v: notebookId, t: 1000 } } })
    await victim.push([entry])
    await intruder.push([], [{ id: notebookId, f: { name: { v: 'Mine now', t: 1 } } }])
    expect((await intruder.get(`/api/notes/${entry.id}`)).status).toBe(404)
  })
})
