// The stand-in serving the web build: the client's files at "/", browser sessions in a cookie for
// HTTP and for the live channel, sign-in by navigation and the checks that keep other sites out.

import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { WebSocket } from 'ws'
import { browserLabel, safeReturn } from '../../service/web.js'
import { call, makeUser, rawExchange, startStandIn, tempDir } from './helpers.js'

let root
let standIn
let base
let origin

beforeAll(async () => {
  // A small stand-in for the built client: the page, a hashed script, the manifest, the worker.
  root = tempDir('tessik-web-root-')
  mkdirSync(join(root, 'assets'))
  writeFileSync(join(root, 'index.html'), '<!doctype html><title>Tessik Notes</title>')
  writeFileSync(join(root, 'assets', 'index-abc.js'), 'export {}')
  writeFileSync(join(root, 'manifest.webmanifest'), '{"name":"Tessik Notes"}')
  writeFileSync(join(root, 'sw.js'), '// worker')
  standIn = await startStandIn({ webRoot: root, devLogin: true })
  base = standIn.notesUrl
  origin = new URL(base).origin
})

afterAll(async () => {
  await standIn?.close()
})

/** Signs a browser in through the development sign-in; answers its cookie's token. */
async function signInBrowser (path = '/auth/login?return=/') {
  const reply = await call(base, 'GET', path, { headers: { 'user-agent': 'Mozilla/5.0 (X11; Linux x86_64) Chrome/140.0 Safari/537.36' } })
  expect(reply.status).toBe(302)
  const cookie = reply.headers.get('set-cookie')
  expect(cookie).toMatch(/^tessik_session=[A-Za-z0-9_-]{43}; Path=\/; HttpOnly; SameSite=Lax; Max-Age=\d+$/)
  return { token: cookie.split(';')[0].split('=')[1], location: reply.headers.get('location') }
}

const withCookie = (token, headers = {}) => ({ headers: { cookie: `other=1; tessik_session=${token}`, ...headers } })

describe('files of the web client', () => {
  it.each([
    ['/', 200, 'text/html; charset=utf-8', 'no-cache'],
    ['/assets/index-abc.js', 200, 'text/javascript; charset=utf-8', 'public, max-age=31536000, immutable'],
    ['/manifest.webmanifest', 200, 'application/manifest+json', 'no-cache'],
    ['/sw.js', 200, 'text/javascript; charset=utf-8', 'no-cache'],
  ])('%s is served as %i %s', async (path, status, type, cache) => {
    const reply = await call(base, 'GET', path)
    expect(reply.status).toBe(status)
    expect(reply.headers.get('content-type')).toBe(type)
    expect(reply.headers.get('cache-control')).toBe(cache)
    expect(reply.headers.get('x-content-type-options')).toBe('nosniff')
  })

  it.each([
    ['a missing file', 'GET /nothing.js HTTP/1.1'],
    ['a climb out of the folder', 'GET /../../etc/passwd HTTP/1.1'],
    ['an encoded climb', 'GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1'],
    ['a backslash climb', 'GET /..%5c..%5cetc/passwd HTTP/1.1'],
    ['a service path', 'GET /api/index.html HTTP/1.1'],
  ])('%s is 404', async (_, line) => {
    const reply = await rawExchange(base, `${line}\r\nHost: ${new URL(base).host}\r\nConnection: close\r\n\r\n`)
    expect(reply.status).toBe(404)
  })

  it('a stand-in without the web build serves no page', async () => {
    const plain = await startStandIn()
    try {
      expect((await call(plain.notesUrl, 'GET', '/')).status).toBe(404)
      expect((await call(plain.notesUrl, 'GET', '/auth/login?return=/')).status).toBe(404)
    } finally {
      await plain.close()
    }
  })
})

describe('browser sessions', () => {
  it('the development sign-in sets the cookie, goes back and names the browser', async () => {
    const { token, location } = await signInBrowser('/auth/login?return=' + encodeURIComponent('/#/notes'))
    expect(location).toBe('/#/notes')
    const me = await call(base, 'GET', '/api/me', withCookie(token))
    expect(me.status).toBe(200)
    expect(me.body.email).toBe('dev@example.com')
    const sessions = await call(base, 'GET', '/api/sessions', withCookie(token))
    const mine = sessions.body.find(entry => entry.current)
    expect(mine).toMatchObject({ kind: 'web', label: 'Chrome on Linux' })
  })

  it('a return address outside Latin-1 goes back encoded, with one session for the one cookie', async () => {
    const sessions = () => standIn.service.db.sessionsOf(standIn.service.db.userByEmail('dev@example.com').sub).length
    await signInBrowser()
    const before = sessions()
    const { token, location } = await signInBrowser('/auth/login?return=' + encodeURIComponent('/#/tag/\u65e5\u672c'))
    expect(location).toBe('/#/tag/%E6%97%A5%E6%9C%AC')
    expect(sessions()).toBe(before + 1)
    expect((await call(base, 'GET', '/api/me', withCookie(token))).status).toBe(200)
  })

  it('sign-up by navigation signs in too and goes to the app', async () => {
    const { location } = await signInBrowser('/auth/signup')
    expect(location).toBe('/')
  })

  it('a request with the cookie from another origin may read but not act', async () => {
    const { token } = await signInBrowser()
    const subscription = { endpoint: 'https://push.example/one', keys: { p256dh: 'AAAA', auth: 'BBBB' } }
    const foreign = await call(base, 'POST', '/api/push/subscribe',
      { ...withCookie(token, { origin: 'http://localhost:1' }), body: subscription })
    expect(foreign.status).toBe(403)
    const own = await call(base, 'POST', '/api/push/subscribe', { ...withCookie(token, { origin }), body: subscription })
    expect(own.status).toBe(200)
    expect((await call(base, 'GET', '/api/me', withCookie(token, { origin: 'http://localhost:1' }))).status).toBe(200)
  })

  it('the bearer token of the apps works beside the cookie, from any origin it is sent from', async () => {
    const user = await makeUser(base)
    const reply = await call(base, 'GET', '/api/me', { token: user.token })
    expect(reply.body.sub).toBe(user.sub)
  })

  it('signing out ends the session and clears the cookie, also when it had ended already', async () => {
    const { token } = await signInBrowser()
    const first = await call(base, 'POST', '/auth/logout', withCookie(token, { origin }))
    expect(first.status).toBe(200)
    expect(first.headers.get('set-cookie')).toMatch(/^tessik_session=; .*Max-Age=0$/)
    expect((await call(base, 'GET', '/api/me', withCookie(token))).status).toBe(401)
    const again = await call(base, 'POST', '/auth/logout', withCookie(token, { origin }))
    expect(again.status).toBe(200)
    expect(again.headers.get('set-cookie')).toMatch(/Max-Age=0$/)
  })

  it('another site cannot sign the browser out', async () => {
    const { token } = await signInBrowser()
    const reply = await call(base, 'POST', '/auth/logout', withCookie(token, { origin: 'http://localhost:1' }))
    expect(reply.status).toBe(403)
    expect((await call(base, 'GET', '/api/me', withCookie(token))).status).toBe(200)
  })
})

/** Opens the live channel as a browser page would: its origin and its cookie, no auth frame. */
function openLive (headers) {
  const ws = new WebSocket(base.replace(/^http/, 'ws') + '/api/live', { headers })
  return new Promise(resolve => {
    ws.once('message', data => { resolve({ frame: JSON.parse(data.toString()), ws }) })
    ws.once('unexpected-response', (_, res) => { resolve({ status: res.statusCode, ws }) })
    ws.once('close', code => { resolve({ closed: code, ws }) })
  })
}

describe('the live channel of a browser', () => {
  it('the page of the own origin is signed in by its cookie alone', async () => {
    const { token } = await signInBrowser()
    const { frame, ws } = await openLive({ origin, cookie: `tessik_session=${token}` })
    expect(frame).toEqual({ t: 'hello' })
    ws.close()
  })

  it('another origin is refused, cookie or not', async () => {
    const { token } = await signInBrowser()
    const { status } = await openLive({ origin: 'http://localhost:1', cookie: `tessik_session=${token}` })
    expect(status).toBe(403)
  })

  it('a cookie sent without an origin does not sign the socket in', async () => {
    const { token } = await signInBrowser()
    const ws = new WebSocket(base.replace(/^http/, 'ws') + '/api/live', { headers: { cookie: `tessik_session=${token}` } })
    await new Promise(resolve => ws.once('open', resolve))
    // Signed in, the socket would greet first and ignore this frame; waiting for auth, it closes.
    ws.send(JSON.stringify({ t: 'auth', token: 'not-a-token' }))
    const first = await new Promise(resolve => {
      ws.once('message', data => resolve(JSON.parse(data.toString())))
      ws.once('close', code => resolve(code))
    })
    expect(first).toBe(4401)
  })
})

describe('return addresses and browser labels', () => {
  it.each([
    ['/', '/'],
    ['/#/note/1', '/#/note/1'],
    ['//evil.example/', '/'],
    ['/\\evil.example', '/'],
    ['https://evil.example/', '/'],
    ['notes', '/'],
    ['/\u0000x', '/'],
    [null, '/'],
    ['/#/tag/\u2713', '/#/tag/%E2%9C%93'],
    ['/#/tag/caf\u00e9 au lait', '/#/tag/caf%C3%A9%20au%20lait'],
    ['/#/tag/\u{1F600}', '/#/tag/%F0%9F%98%80'],
    ['/#/tag/a%20b', '/#/tag/a%20b'],
    ['/#/tag/\uD800', '/'],
  ])('return %j goes to %j', (value, expected) => {
    expect(safeReturn(value)).toBe(expected)
  })

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0', 'Firefox on Linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/140.0 Safari/537.36 Edg/140.0', 'Edge on Windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 Version/18.0 Safari/605.1.15', 'Safari on Mac'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 Version/18.0 Mobile Safari/604.1', 'Safari on iPhone'],
    ['Mozilla/5.0 (Linux; Android 15) AppleWebKit/537.36 Chrome/140.0 Mobile Safari/537.36', 'Chrome on Android'],
    [undefined, 'A browser on Linux'],
  ])('%s is "%s"', (agent, label) => {
    expect(browserLabel(agent)).toBe(label)
  })
})
