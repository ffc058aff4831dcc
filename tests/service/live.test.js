import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import WebSocket from 'ws'
import { addDevice, b64, call, device, liveSocket, nameThatThrows, makeUser, newNoteEntry, startStandIn } from './helpers.js'

let standIn
let base
beforeAll(async () => {
  standIn = await startStandIn()
  base = standIn.notesUrl
})
afterAll(() => standIn.close())

const isChanged = frame => frame.t === 'changed'

async function sharedNote (owner, guest, role = 'editor') {
  const entry = newNoteEntry()
  await owner.push([entry])
  await owner.post(`/api/notes/${entry.id}/share`, { email: guest.user.email, role })
  const invite = (await guest.get('/api/invites')).body.at(-1)
  await guest.post(`/api/invites/${invite.id}/accept`)
  return entry.id
}

describe('signing in on the live channel', () => {
  test.each([
    ['an "open" before "auth"', ws => ws.send(JSON.stringify({ t: 'open', note: crypto.randomUUID() }))],
    ['a token that is not valid', ws => ws.send(JSON.stringify({ t: 'auth', token: 'x'.repeat(43) }))],
    ['a frame that is not JSON', ws => ws.send('hello?')],
    ['a binary frame', ws => ws.send(Buffer.from([1, 2, 3]))],
  ])('%s closes the socket without a hello', async (name, act) => {
    const socket = await liveSocket(base, null, { auth: false })
    act(socket.ws)
    const { code } = await socket.closedWith()
    expect(code).toBe(4401)
    expect(socket.frames).toEqual([])
  })

  test('a good "auth" is answered with hello; signing out closes the socket', async () => {
    const user = await makeUser(base)
    const second = await addDevice(base, user)
    const socket = await liveSocket(base, second.token)
    expect(await call(base, 'POST', '/auth/logout', { token: second.token })).toMatchObject({ status: 200 })
    expect((await socket.closedWith()).code).toBe(4401)
  })

  test('an upgrade from an origin that is not allowed is refused', async () => {
    const ws = new WebSocket(base.replace('http', 'ws') + '/api/live', { origin: 'https://evil.example' })
    const status = await new Promise(resolve => ws.on('unexpected-response', (req, res) => resolve(res.statusCode)))
    expect(status).toBe(403)
  })
})

describe('"changed"', () => {
  test('goes to the other sockets of whoever the change concerns, not to the one that made it', async () => {
    const user = await makeUser(base)
    const laptop = device(base, user)
    const phone = device(base, await addDevice(base, user, 'Phone'))
    const other = device(base, await makeUser(base))
    const laptopSocket = await liveSocket(base, laptop.user.token)
    const phoneSocket = await liveSocket(base, phone.user.token)
    const otherSocket = await liveSocket(base, other.user.token)

    await laptop.push([newNoteEntry()])
    await phoneSocket.next(isChanged, 'changed on the phone')
    await phone.push([newNoteEntry()])
    await laptopSocket.next(isChanged, 'changed on the laptop')
    // Frames on one socket keep their order, so a "changed" from the laptop's own push would be here.
    expect(laptopSocket.frames.filter(isChanged)).toEqual([])

    // An invitation concerns the invitee.
    const entry = newNoteEntry()
    await laptop.push([entry])
    await laptop.post(`/api/notes/${entry.id}/share`, { email: other.user.email, role: 'viewer' })
    await otherSocket.next(isChanged, 'changed for the invitee')
    expect(otherSocket.frames.filter(isChanged)).toEqual([])
    for (const socket of [laptopSocket, phoneSocket, otherSocket]) socket.close()
  })
})

describe('presence', () => {
  test('is relayed untouched to the others who opened the note, never back, never to outsiders', async () => {
    const owner = device(base, await makeUser(base))
    const ownerTablet = device(base, await addDevice(base, owner.user, 'Tablet'))
    const guest = device(base, await makeUser(base))
    const outsider = device(base, await makeUser(base))
    const outsiderPhone = device(base, await addDevice(base, outsider.user, 'Phone'))
    const noteId = await sharedNote(owner, guest)
    const otherShared = await sharedNote(owner, guest)

    const a = await liveSocket(base, owner.user.token)
    const tablet = await liveSocket(base, ownerTablet.user.token)
    const b = await liveSocket(base, guest.user.token)
    const c = await liveSocket(base, outsider.user.token)
    const notOpened = await liveSocket(base, ownerTablet.user.token)
    for (const socket of [a, tablet, b, c]) socket.send({ t: 'open', note: noteId })
    for (const socket of [a, tablet, b, c]) await socket.sync()

    const d = Buffer.from('presence of A').toString('base64')
    // The outsider's open was refused, so its presence goes nowhere either.
    c.send({ t: 'aw', note: noteId, d: Buffer.from('from C').toString('base64') })
    notOpened.send({ t: 'aw', note: noteId, d: Buffer.from('not opened').toString('base64') })
    a.send({ t: 'aw', note: noteId, d })
    const atB = await b.next(frame => frame.t === 'aw', 'presence at B')
    expect(atB).toEqual({ t: 'aw', note: noteId, d })
    expect(Object.keys(atB)[0]).toBe('t')
    expect(await tablet.next(frame => frame.t === 'aw', 'presence at the tablet')).toEqual({ t: 'aw', note: noteId, d })

    // B answers; A gets it and nothing of its own.
    b.send({ t: 'aw', note: noteId, d: 'Qg==' })
    expect((await a.next(frame => frame.t === 'aw', 'presence at A')).d).toBe('Qg==')
    await tablet.next(frame => frame.t === 'aw' && frame.d === 'Qg==', "B's presence at the tablet")
    expect(a.frames.filter(frame => frame.t === 'aw')).toEqual([])

    // After B is removed, nothing reaches B any more; after "close", nothing reaches the tablet.
    await owner.del(`/api/notes/${noteId}/share/${guest.user.sub}`)
    tablet.send({ t: 'close', note: noteId })
    await tablet.sync()
    const tabletOpen = await liveSocket(base, ownerTablet.user.token)
    tabletOpen.send({ t: 'open', note: noteId })
    await tabletOpen.sync()
    tabletOpen.send({ t: 'aw', note: noteId, d: 'Wg==' })
    expect((await a.next(frame => frame.t === 'aw', 'the fresh tablet socket at A')).d).toBe('Wg==')
    a.send({ t: 'aw', note: noteId, d: 'QUFB' })
    expect((await tabletOpen.next(frame => frame.t === 'aw', 'presence at the fresh tablet socket')).d).toBe('QUFB')

    // Sentinels: a later "changed" on each socket proves nothing else was sent before it.
    await owner.push([{ id: otherShared, f: { colour: { v: 'red', t: 9000 } } }])
    await b.next(isChanged, 'changed at B')
    await tablet.next(isChanged, 'changed at the tablet')
    await notOpened.next(isChanged, 'changed at the socket without the note')
    await outsiderPhone.push([newNoteEntry()])
    await c.next(isChanged, 'changed at C')
    expect(b.frames.filter(frame => frame.t === 'aw')).toEqual([])
    expect(tablet.frames.filter(frame => frame.t === 'aw')).toEqual([])
    expect(notOpened.frames.filter(frame => frame.t === 'aw')).toEqual([])
    expect(c.frames.filter(frame => frame.t === 'aw')).toEqual([])
    for (const socket of [a, tablet, b, c, notOpened, tabletOpen]) socket.close()
  })
})

describe('reminders', () => {
  test('go once per note and due time to every socket of the people who have the note', async () => {
    const owner = device(base, await makeUser(base))
    const ownerPhone = device(base, await addDevice(base, owner.user, 'Phone'))
    const guest = device(base, await makeUser(base))
    const noteId = await sharedNote(owner, guest, 'viewer')
    const binned = newNoteEntry({ title: 'In the bin' })
    await owner.push([binned])
    const at = '2031-03-04T09:00:00.000Z'
    await call(base, 'POST', '/test/clock', { body: { at: '2031-03-04T08:00:00.000Z' } })
    await owner.push([
      { id: noteId, f: { reminder: { v: { at, repeat: 'none' }, t: 10_000 } } },
      { id: binned.id, f: { reminder: { v: { at, repeat: 'daily' }, t: 10_000 }, binned: { v: true, t: 10_000 } } },
    ])
    const sockets = [await liveSocket(base, owner.user.token), await liveSocket(base, ownerPhone.user.token), await liveSocket(base, guest.user.token)]

    await call(base, 'POST', '/test/clock', { body: { at: '2031-03-04T09:00:01.000Z' } })
    for (const socket of sockets) {
      const frame = await socket.next(f => f.t === 'reminder', 'the reminder')
      expect(frame).toEqual({ t: 'reminder', note: noteId, at, title: 'A note' })
    }
    await call(base, 'POST', '/test/clock', { body: { advance: 60_000 } })
    await ownerPhone.push([{ id: noteId, f: { colour: { v: 'red', t: 11_000 } } }])
    for (const socket of sockets.filter((s, i) => i !== 1)) await socket.next(isChanged, 'the changed after the clock moved')
    for (const socket of sockets) expect(socket.frames.filter(f => f.t === 'reminder')).toEqual([])

    // A new due time is a new reminder.
    const later = '2031-03-04T10:00:00.000Z'
    await owner.push([{ id: noteId, f: { reminder: { v: { at: later, repeat: 'none' }, t: 12_000 } } }])
    await call(base, 'POST', '/test/clock', { body: { at: '2031-03-04T10:00:05.000Z' } })
    expect((await sockets[2].next(f => f.t === 'reminder', 'the second reminder')).at).toBe(later)
    for (const socket of sockets) socket.close()
  })

  test('take only an ISO 8601 time of bounded length, refused with a 400 naming the field', async () => {
    const owner = device(base, await makeUser(base))
    const refused = [
      '2031-03-04T09:00:00.000Z (' + 'x'.repeat(65_000) + ')',
      '2031-03-04T09:00:00.000Z (a)',
      'Tue, 04 Mar 2031 09:00:00 GMT',
      '2031-03-04',
      '+002031-03-04T09:00:00.000000000+00:00 ',
      42
    ]
    const notes = refused.map(at => newNoteEntry({ f: { reminder: { v: { at, repeat: 'none' }, t: 1 } } }))
    const taken = ['2031-03-04T09:00:00.000Z', '2031-03-04T10:00:00+01:00', '+002031-03-04T09:00:00.000000000+00:00']
      .map(at => newNoteEntry({ f: { reminder: { v: { at, repeat: 'none' }, t: 1 } } }))
    const res = await owner.push([...notes, ...taken])
    expect(res.body.ok).toEqual(taken.map(note => note.id))
    expect(res.body.errors).toEqual(notes.map(note => ({ id: note.id, status: 400, error: expect.stringMatching(/^The field reminder must hold its time "at" as ISO 8601 text/) })))
  })
})

describe('a note whose attachment name is not text', () => {
  test('still has its reminder delivered and can be shared', async () => {
    const owner = device(base, await makeUser(base))
    const guest = device(base, await makeUser(base))
    const id = crypto.randomUUID()
    const at = '2032-05-06T07:08:00.000Z'
    await call(base, 'POST', '/test/clock', { body: { at: '2032-05-06T07:00:00.000Z' } })
    const pushed = await owner.push([{ id, f: { reminder: { v: { at, repeat: 'none' }, t: 1000 } }, updates: [b64(nameThatThrows())] }])
    expect(pushed.body).toEqual({ ok: [id], errors: [] })
    const socket = await liveSocket(base, owner.user.token)

    const moved = await call(base, 'POST', '/test/clock', { body: { at: '2032-05-06T07:08:01.000Z' } })
    expect(moved.status).toBe(200)
    // No title, text, entry or attachment name to show: the client puts its own word in.
    expect(await socket.next(f => f.t === 'reminder', 'the reminder')).toEqual({ t: 'reminder', note: id, at, title: '' })

    const invited = await owner.post(`/api/notes/${id}/share`, { email: guest.user.email, role: 'viewer' })
    expect(invited.status).toBe(200)
    expect((await guest.get('/api/invites')).body.map(invite => invite.title)).toEqual(['Untitled note'])
    socket.close()
  })
})

describe('test control: dropping sockets', () => {
  test('cuts every socket off', async () => {
    const user = await makeUser(base)
    const socket = await liveSocket(base, user.token)
    const res = await call(base, 'POST', '/test/drop-sockets', { body: {} })
    expect(res.body.dropped).toBeGreaterThanOrEqual(1)
    const { code } = await socket.closedWith()
    expect(code).toBe(1006)
  })
})
