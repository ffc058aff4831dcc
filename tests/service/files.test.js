import { randomBytes, randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { call, device, makeUser, newNoteEntry, startStandIn } from './helpers.js'

let standIn
let base
beforeAll(async () => {
  standIn = await startStandIn()
  base = standIn.notesUrl
})
afterAll(() => standIn.close())

async function ownerWithNote (fields = {}) {
  const owner = device(base, await makeUser(base, fields))
  const entry = newNoteEntry()
  await owner.push([entry])
  return { owner, noteId: entry.id }
}

const upload = (who, noteId, fileId, bytes, type, name = 'file') =>
  call(base, 'PUT', `/api/notes/${noteId}/files/${fileId}?name=${encodeURIComponent(name)}`, {
    token: who.user.token, body: bytes, headers: type ? { 'content-type': type } : {}, raw: true,
  })

describe('attachments', () => {
  test('bytes go up and come back, counted in the account and the note', async () => {
    const { owner, noteId } = await ownerWithNote()
    const bytes = randomBytes(5000)
    const fileId = randomUUID()
    const put = await upload(owner, noteId, fileId, bytes, 'image/png', 'Holiday photo.png')
    expect(put.status).toBe(200)
    const got = await call(base, 'GET', `/api/files/${fileId}`, { token: owner.user.token, raw: true })
    expect(got.status).toBe(200)
    expect(got.headers.get('content-type')).toBe('image/png')
    expect(got.headers.get('x-content-type-options')).toBe('nosniff')
    expect(got.bytes.equals(bytes)).toBe(true)
    expect((await owner.get('/api/me')).body.used).toBe(5000)
    expect((await owner.get(`/api/notes/${noteId}`)).body.bytes).toBeGreaterThan(5000)

    // Sending the same file again replaces it rather than counting it twice.
    await upload(owner, noteId, fileId, bytes, 'image/png')
    expect((await owner.get('/api/me')).body.used).toBe(5000)
  })

  test.each([
    ['image/jpeg', 'image/jpeg'],
    ['application/pdf', 'application/pdf'],
    ['audio/mpeg', 'audio/mpeg'],
    ['video/mp4', 'video/mp4'],
    ['text/plain; charset=utf-8', 'text/plain'],
    ['text/html', 'application/octet-stream'],
    ['image/svg+xml', 'application/octet-stream'],
    ['application/javascript', 'application/octet-stream'],
    ['not a type', 'application/octet-stream'],
    [undefined, 'application/octet-stream'],
  ])('a file sent as %s is served as %s', async (sent, served) => {
    const { owner, noteId } = await ownerWithNote()
    const fileId = randomUUID()
    expect((await upload(owner, noteId, fileId, Buffer.from('<script>alert(1)</script>'), sent)).status).toBe(200)
    const got = await call(base, 'GET', `/api/files/${fileId}`, { token: owner.user.token, raw: true })
    expect(got.headers.get('content-type')).toBe(served)
  })

  test('uploads over the file limit or the storage left are refused with 413 and stored not at all', async () => {
    const { owner, noteId } = await ownerWithNote({ fileLimit: 1000, limit: 1500 })
    const tooBig = await upload(owner, noteId, randomUUID(), randomBytes(1001), 'image/png')
    expect(tooBig.status).toBe(413)
    expect(tooBig.body.error).toBe('That file is too big. Files can be up to 1000 bytes.')
    expect((await upload(owner, noteId, randomUUID(), randomBytes(1000), 'image/png')).status).toBe(200)
    const noRoom = randomUUID()
    const full = await upload(owner, noteId, noRoom, randomBytes(600), 'image/png')
    expect(full.status).toBe(413)
    expect(full.body.error).toBe("There isn't enough room left in the account for this file.")
    expect((await call(base, 'GET', `/api/files/${noRoom}`, { token: owner.user.token })).status).toBe(404)
    expect((await owner.get('/api/me')).body).toMatchObject({ used: 1000, limit: 1500, fileLimit: 1000 })
  })

  test('viewers and strangers may not upload; only people with the note may download', async () => {
    const { owner, noteId } = await ownerWithNote()
    const viewer = device(base, await makeUser(base))
    const stranger = device(base, await makeUser(base))
    await owner.post(`/api/notes/${noteId}/share`, { email: viewer.user.email, role: 'viewer' })
    const [invite] = (await viewer.get('/api/invites')).body
    await viewer.post(`/api/invites/${invite.id}/accept`)

    const fileId = randomUUID()
    expect((await upload(viewer, noteId, fileId, randomBytes(10), 'image/png')).status).toBe(403)
    expect((await upload(stranger, noteId, fileId, randomBytes(10), 'image/png')).status).toBe(404)
    expect((await upload(owner, noteId, fileId, randomBytes(10), 'image/png')).status).toBe(200)
    expect((await call(base, 'GET', `/api/files/${fileId}`, { token: viewer.user.token, raw: true })).status).toBe(200)
    expect((await call(base, 'GET', `/api/files/${fileId}`, { token: stranger.user.token })).status).toBe(404)

    // A file id belongs to one note; another note cannot take it over.
    const other = newNoteEntry()
    await stranger.push([other])
    expect((await upload(stranger, other.id, fileId, randomBytes(10), 'image/png')).status).toBe(409)
    const names = await upload(owner, noteId, randomUUID(), randomBytes(10), 'image/png', 'x'.repeat(256))
    expect(names.status).toBe(400)
  })

  test("deleting a note frees its files' storage", async () => {
    const { owner, noteId } = await ownerWithNote()
    await upload(owner, noteId, randomUUID(), randomBytes(2000), 'image/png')
    expect((await owner.get('/api/me')).body.used).toBe(2000)
    await owner.del(`/api/notes/${noteId}`)
    expect((await owner.get('/api/me')).body).toMatchObject({ used: 0, notes: 0 })
  })
})

describe('web push (web build only)', () => {
  test('the key is a P-256 point in Base64url, and subscriptions are checked before they are kept', async () => {
    const user = device(base, await makeUser(base))
    const key = (await user.get('/api/push/key')).body.key
    expect(key).toMatch(/^[A-Za-z0-9_-]+$/)
    const point = Buffer.from(key, 'base64url')
    expect(point.length).toBe(65)
    expect(point[0]).toBe(4)
    expect((await user.get('/api/push/key')).body.key).toBe(key)

    const good = { endpoint: 'https://push.example/abc', keys: { p256dh: 'BNc', auth: 'tBH' } }
    expect((await user.post('/api/push/subscribe', good)).status).toBe(200)
    const noEndpoint = 'The push subscription needs an https endpoint.'
    const noKeys = 'The push subscription needs its keys.'
    for (const [bad, sentence] of [[{ ...good, endpoint: 'http://push.example/abc' }, noEndpoint], [{ ...good, endpoint: 'not a url' }, noEndpoint],
      [{ endpoint: good.endpoint }, noKeys], [{ ...good, keys: { p256dh: 'a b', auth: 'c' } }, noKeys]]) {
      const res = await user.post('/api/push/subscribe', bad)
      expect(res.status).toBe(400)
      expect(res.body).toEqual({ error: sentence })
    }
  })
})
