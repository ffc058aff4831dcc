import { execFileSync } from 'node:child_process'
import { randomUUID } from 'node:crypto'
import { rmSync } from 'node:fs'
import https from 'node:https'
import net from 'node:net'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { call, makeUser, newNoteEntry, rawExchange, startStandIn, tempDir } from './helpers.js'

const SHELL = 'tessik://localhost'

describe('CORS', () => {
  let standIn
  beforeAll(async () => { standIn = await startStandIn() })
  afterAll(() => standIn.close())

  test.each([['/api/sync'], ['/api/notes/7c4d64b5-7f49-4b8f-9d2b-3b3e4fdcdf70/files/0b7b5f59-6e0a-4a6b-8f7e-2d3f3a0c9a11'], ['/auth/logout']])(
    'a preflight from the shell to %s is allowed with the methods and headers the client sends', async path => {
      const res = await call(standIn.notesUrl, 'OPTIONS', path, {
        headers: { origin: SHELL, 'access-control-request-method': 'PUT', 'access-control-request-headers': 'authorization,content-type' },
      })
      expect(res.status).toBe(204)
      expect(res.headers.get('access-control-allow-origin')).toBe(SHELL)
      expect(res.headers.get('access-control-allow-methods')).toMatch(/PUT/)
      expect(res.headers.get('access-control-allow-methods')).toMatch(/PATCH/)
      expect(res.headers.get('access-control-allow-headers').toLowerCase()).toContain('authorization')
      expect(res.headers.get('access-control-allow-headers').toLowerCase()).toContain('content-type')
    })

  test('successes and errors alike carry the header for the shell, and none for other origins', async () => {
    const user = await makeUser(standIn.notesUrl)
    const replies = [
      await call(standIn.notesUrl, 'GET', '/api/me', { token: user.token, headers: { origin: SHELL } }),
      await call(standIn.notesUrl, 'GET', '/api/me', { headers: { origin: SHELL } }),
      await call(standIn.notesUrl, 'GET', '/api/nothing', { headers: { origin: SHELL } }),
      await call(standIn.notesUrl, 'GET', '/api/notes/nope', { token: user.token, headers: { origin: SHELL } }),
      await call(standIn.identityUrl, 'GET', '/.well-known/openid-configuration', { headers: { origin: SHELL } }),
    ]
    expect(replies.map(r => r.status)).toEqual([200, 401, 404, 400, 200])
    for (const reply of replies) expect(reply.headers.get('access-control-allow-origin')).toBe(SHELL)
    const elsewhere = await call(standIn.notesUrl, 'GET', '/api/me', { token: user.token, headers: { origin: 'https://evil.example' } })
    expect(elsewhere.headers.get('access-control-allow-origin')).toBeNull()
    const preflight = await call(standIn.notesUrl, 'OPTIONS', '/api/me', { headers: { origin: 'https://evil.example' } })
    expect(preflight.status).toBe(403)
    expect(preflight.headers.get('access-control-allow-origin')).toBeNull()
  })

  test.each([
    ['GET', '/', 404, "There's nothing here."],
    ['DELETE', '/api/me', 405, "That method isn't allowed here."],
    ['GET', '/api/sync', 401, "You're not signed in. Please sign in again."],
  ])('%s %s is refused as JSON with its sentence', async (method, path, status, sentence) => {
    const res = await call(standIn.notesUrl, method, path)
    expect(res.status).toBe(status)
    expect(res.headers.get('content-type')).toMatch(/application\/json/)
    expect(res.body).toEqual({ error: sentence })
  })
})

describe('requests no HTTP client would send', () => {
  let standIn
  beforeAll(async () => { standIn = await startStandIn() })
  afterAll(() => standIn.close())

  test.each([
    ['a header line without a colon', 'GET /api/me HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n'],
    ['a Content-Length that is not a number', 'POST /api/sync HTTP/1.1\r\nHost: x\r\nContent-Length: lots\r\n\r\n{}'],
    ['a request line that is not one', 'HELLO THERE\r\n\r\n'],
  ])('%s gets a 400 with a JSON sentence', async (name, text) => {
    const reply = await rawExchange(standIn.notesUrl, text)
    expect(reply.status).toBe(400)
    expect(reply.head.toLowerCase()).toContain('content-type: application/json')
    expect(JSON.parse(reply.body)).toEqual({ error: "That request isn't valid HTTP." })
  })

  test('an upgrade anywhere but the live channel gets a JSON sentence', async () => {
    const reply = await rawExchange(standIn.notesUrl,
      'GET /api/elsewhere HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n')
    expect(reply.status).toBe(404)
    expect(JSON.parse(reply.body)).toEqual({ error: "There's nothing here." })
  })

  test('an upload cut off mid-body is logged as aborted, without a stack, and the service carries on', async () => {
    const user = await makeUser(standIn.notesUrl)
    const entry = newNoteEntry()
    expect((await call(standIn.notesUrl, 'POST', '/api/sync', { token: user.token, body: { notes: [entry] } })).body.ok).toEqual([entry.id])
    const { hostname, port } = new URL(standIn.notesUrl)
    const socket = net.connect(Number(port), hostname)
    await new Promise(resolve => socket.once('connect', resolve))
    // "100 Continue" comes once the service has the request in hand, so the cut falls mid-body.
    socket.write(`PUT /api/notes/${entry.id}/files/${randomUUID()}?name=a.bin HTTP/1.1\r\nHost: x\r\n` +
      `Authorization: Bearer ${user.token}\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n\r\n`)
    await new Promise(resolve => socket.once('data', resolve))
    socket.write('x'.repeat(1000))
    socket.destroy()
    const line = await standIn.log.waitFor(/aborted/)
    expect(line).toMatch(/^Request aborted by the client: PUT \/api\/notes\/[0-9a-f-]+\/files\/[0-9a-f-]+$/)
    const me = await call(standIn.notesUrl, 'GET', '/api/me', { token: user.token })
    expect(me).toMatchObject({ status: 200, body: { used: 0 } })
  })
})

/**
 * Sends a request's body piece by piece, each once the one before is handed over, and reads the
 * reply meanwhile. `sentAtReply` is how much of the body had been handed over when the first
 * byte of the reply came: a client that reads no reply before its body is written (the desktop
 * web view's HTTP stack) meets a reset connection when the service answers and closes earlier.
 */
function sendWholeThenRead (base, head, body) {
  const { hostname, port } = new URL(base)
  return new Promise(resolve => {
    const socket = net.connect(Number(port), hostname)
    const chunks = []
    let failure = null
    let sent = 0
    let sentAtReply = -1
    const finish = () => {
      const reply = Buffer.concat(chunks).toString('utf8')
      const [top, ...rest] = reply.split('\r\n\r\n')
      socket.destroy()
      resolve({ failure, sentAtReply, status: Number(top.split(' ')[1]), head: top, body: rest.join('\r\n\r\n') })
    }
    socket.on('data', chunk => {
      if (chunks.length === 0) sentAtReply = sent
      chunks.push(chunk)
      // A reply on a connection kept open ends with its declared length.
      const text = Buffer.concat(chunks).toString('utf8')
      const end = text.indexOf('\r\n\r\n')
      const length = /content-length: (\d+)/i.exec(text.slice(0, end))
      if (end >= 0 && length && Buffer.byteLength(text.slice(end + 4)) >= Number(length[1])) finish()
    })
    socket.on('error', error => { failure = error.code ?? error.message })
    socket.on('close', finish)
    const PIECE = 1 << 20
    const next = () => {
      if (sent >= body.length || socket.destroyed) return
      const piece = body.subarray(sent, sent + PIECE)
      sent += piece.length
      socket.write(piece, error => { if (!error) next() })
    }
    socket.once('connect', () => socket.write(head, next))
  })
}

describe('a refused request body', () => {
  let standIn
  let user
  beforeAll(async () => {
    standIn = await startStandIn()
    user = await makeUser(standIn.notesUrl)
  })
  afterAll(() => standIn.close())

  const pushHead = (bytes, token) => `POST /api/sync HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${bytes}\r\n\r\n`
  const sizes = { 'over the push limit': 34_000_000, 'over a JSON limit': 12_000_000 }

  test.each([
    ['a push over 32 MiB', () => pushHead(sizes['over the push limit'], user.token), sizes['over the push limit'], 413, 'That request is too large.'],
    ['a share request over 1 MiB', () => `POST /api/notes/${randomUUID()}/share HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${user.token}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${sizes['over a JSON limit']}\r\n\r\n`, sizes['over a JSON limit'], 413, 'That request is too large.'],
  ])('%s is answered, once its body has arrived, with its JSON sentence', async (_, head, bytes, status, sentence) => {
    const reply = await sendWholeThenRead(standIn.notesUrl, head(), Buffer.alloc(bytes, 0x20))
    expect(reply.sentAtReply).toBe(bytes)
    expect(reply.failure).toBe(null)
    expect(reply.status).toBe(status)
    expect(JSON.parse(reply.body)).toEqual({ error: sentence })
    // The service goes on answering.
    expect((await call(standIn.notesUrl, 'GET', '/api/me', { token: user.token })).status).toBe(200)
  })

  test('a body sent without a declared length is refused once past the limit, and answered after its end', async () => {
    const head = `POST /api/sync HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${user.token}\r\n` +
      'Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n'
    const piece = Buffer.alloc(1_000_000, 0x20)
    const chunk = Buffer.concat([Buffer.from(piece.length.toString(16) + '\r\n'), piece, Buffer.from('\r\n')])
    const body = Buffer.concat([...Array(64).fill(chunk), Buffer.from('0\r\n\r\n')])
    const reply = await sendWholeThenRead(standIn.notesUrl, head, body)
    expect(reply.sentAtReply).toBe(body.length)
    expect(reply.failure).toBe(null)
    expect(reply.status).toBe(413)
    expect(JSON.parse(reply.body)).toEqual({ error: 'That request is too large.' })
  })
})

describe('the test clock', () => {
  let standIn
  beforeAll(async () => { standIn = await startStandIn() })
  afterAll(() => standIn.close())

  test.each([
    ['a time past the year 9999', { at: 1e300 }, 'That time is outside the years 1970 to 9999.'],
    ['an ISO text past the year 9999', { at: '+275760-09-13T00:00:00.000Z' }, 'That time is outside the years 1970 to 9999.'],
    ['a time before 1970', { at: -1 }, 'That time is outside the years 1970 to 9999.'],
    ['a step past the year 9999', { advance: 1e300 }, 'That time is outside the years 1970 to 9999.'],
    ['a step that is not a number', { advance: '5' }, "That time isn't valid."],
    ['a text that is not a time', { at: 'soon' }, "That time isn't valid."],
    ['neither', {}, 'Give at or advance.'],
  ])('%s is refused with 400 and the clock keeps working', async (name, body, sentence) => {
    const res = await call(standIn.notesUrl, 'POST', '/test/clock', { body })
    expect(res.status).toBe(400)
    expect(res.body).toEqual({ error: sentence })
    const after = await call(standIn.notesUrl, 'POST', '/test/clock', { body: { at: '2030-01-01T00:00:00.000Z' } })
    expect(after.status).toBe(200)
    expect(Date.parse(after.body.now) - Date.parse('2030-01-01T00:00:00.000Z')).toBeLessThan(60_000)
  })
})

describe('settings', () => {
  test('--allow-origin replaces the allowed origins', async () => {
    const standIn = await startStandIn({ test: false, allowOrigins: ['http://127.0.0.1:5173'] })
    try {
      const page = await call(standIn.notesUrl, 'GET', '/api/auth/app-config', { headers: { origin: 'http://127.0.0.1:5173' } })
      expect(page.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:5173')
      const shell = await call(standIn.notesUrl, 'GET', '/api/auth/app-config', { headers: { origin: SHELL } })
      expect(shell.headers.get('access-control-allow-origin')).toBeNull()
      // Without --test there are no test controls.
      expect((await call(standIn.notesUrl, 'POST', '/test/users', { body: { email: 'a@example.com' } })).status).toBe(404)
    } finally {
      await standIn.close()
    }
  })

  test('test controls refuse to start off loopback, and a second instance cannot share the data', async () => {
    const dataDir = tempDir()
    try {
      await expect(startStandIn({ dataDir, host: '0.0.0.0' })).rejects.toThrow('Test controls run only on a loopback address.')
      const first = await startStandIn({ dataDir, test: false })
      await expect(startStandIn({ dataDir, test: false })).rejects.toThrow(`Another stand-in is using ${join(dataDir, 'notes.sqlite')}.`)
      await first.close()
    } finally {
      rmSync(dataDir, { recursive: true, force: true })
    }
  })

  test('the next requests fail as a test asks, then work again', async () => {
    const standIn = await startStandIn()
    try {
      const user = await makeUser(standIn.notesUrl)
      await call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 2, status: 503, path: '/api/sync' } })
      expect((await call(standIn.notesUrl, 'GET', '/api/me', { token: user.token })).status).toBe(200)
      for (let i = 0; i < 2; i++) {
        const failed = await call(standIn.notesUrl, 'GET', '/api/sync?since=0', { token: user.token })
        expect(failed.status).toBe(503)
        expect(failed.body).toEqual({ error: 'The service failed this request on purpose, for a test.' })
      }
      expect((await call(standIn.notesUrl, 'GET', '/api/sync?since=0', { token: user.token })).status).toBe(200)
      const plain = await call(standIn.notesUrl, 'POST', '/test/users', { body: '{"email":"x@example.com"}', headers: { 'content-type': 'text/plain' } })
      expect(plain.status).toBe(415)
      expect(plain.body).toEqual({ error: 'Test controls take JSON.' })
    } finally {
      await standIn.close()
    }
  })

  test('with a certificate the identity stand-in speaks https and names itself so', async () => {
    const dir = tempDir('tessik-tls-')
    try {
      execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
        '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '1', '-subj', '/CN=localhost'], { stdio: 'ignore' })
      const standIn = await startStandIn({ test: false, tlsCert: join(dir, 'cert.pem'), tlsKey: join(dir, 'key.pem') })
      try {
        expect(standIn.issuer).toMatch(/^https:\/\/localhost:\d+$/)
        expect(standIn.notesUrl).toMatch(/^http:\/\/127\.0\.0\.1:/)
        const port = Number(new URL(standIn.issuer).port)
        const body = await new Promise((resolve, reject) => {
          https.get({ host: '127.0.0.1', port, path: '/.well-known/openid-configuration', rejectUnauthorized: false }, res => {
            let text = ''
            res.on('data', chunk => { text += chunk })
            res.on('end', () => resolve(JSON.parse(text)))
          }).on('error', reject)
        })
        expect(body.issuer).toBe(standIn.issuer)
      } finally {
        await standIn.close()
      }
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })
})

describe('command line', () => {
  test('node service/main.js prints both addresses and serves them', async () => {
    const standIn = await startStandIn({ command: true, test: false, args: ['--dev-login'] })
    try {
      expect(standIn.notesUrl).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/)
      expect(standIn.identityUrl).toMatch(/^http:\/\/localhost:\d+$/)
      const config = await call(standIn.notesUrl, 'GET', '/api/auth/app-config')
      expect(config.body).toMatchObject({ issuer: standIn.identityUrl, devLogin: true })
    } finally {
      await standIn.close()
    }
    expect(await standIn.exited).toEqual({ code: 0, signal: null })
  })

  test('an unknown option is refused with the usage text', () => {
    let failure
    try {
      execFileSync(process.execPath, ['service/main.js', '--frobnicate'], { stdio: 'pipe' })
    } catch (error) {
      failure = error
    }
    expect(failure.status).toBe(2)
    expect(failure.stderr.toString()).toMatch(/^Unknown option --frobnicate\.\n\nUsage: node service\/main.js/)
  })
})
