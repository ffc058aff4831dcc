// Sign-in and sign-out decisions: the authorization address, the exchange and its failures, the
// sign-out question and the device label. The notes and identity services are played by a small
// HTTP server on loopback in this file, so every reply can be shaped; the shell's bridge is a
// test double that answers "sign_in" with the callback address the test chooses.

import http from 'node:http'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import {
  REDIRECT_URI, authorizationUrl, deviceLabel, signIn, signOutQuestion, systemName
} from '../../../client/bridge/signin.js'
import { SERVER_KEY, TOKEN_KEY } from '../../../client/keys.js'

/** A Storage that lives in memory, for the module's localStorage reads and writes. */
function memoryStorage () {
  const map = new Map()
  return {
    getItem: key => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: key => map.delete(key),
    clear: () => map.clear()
  }
}

// What the server answers, set by each test; requests are recorded in order.
let replies
let requests
let server
let base

beforeAll(async () => {
  server = http.createServer(async (req, res) => {
    let body = ''
    for await (const chunk of req) body += chunk
    const path = req.url
    requests.push({ method: req.method, path, body: body ? JSON.parse(body) : null, headers: req.headers })
    const reply = replies[path.split('?')[0]] ?? { status: 404, body: { error: 'Not here.' } }
    const { status, body: out } = typeof reply === 'function' ? reply() : reply
    res.writeHead(status, { 'content-type': typeof out === 'string' ? 'text/html' : 'application/json' })
    res.end(typeof out === 'string' ? out : JSON.stringify(out))
  })
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve))
  base = `http://127.0.0.1:${server.address().port}`
})

afterAll(() => new Promise(resolve => server.close(resolve)))

let signInCalls
let callback

beforeEach(() => {
  requests = []
  signInCalls = []
  globalThis.localStorage = memoryStorage()
  localStorage.setItem(SERVER_KEY, base)
  localStorage.setItem(TOKEN_KEY, 'old-token')
  // Test double of the shell's bridge: "sign_in" answers what the test put in `callback`.
  globalThis.__SHELL__ = {
    core: {
      invoke: async (command, args) => {
        signInCalls.push(args.url)
        const url = new URL(args.url)
        return typeof callback === 'function' ? callback(url) : callback
      }
    }
  }
  replies = {
    '/api/auth/app-config': { status: 200, body: { issuer: base + '/id', clientId: 'tessik-notes-desktop' } },
    '/id/.well-known/openid-configuration': { status: 200, body: { authorization_endpoint: base + '/id/authorize?x=1' } },
    '/api/auth/app': { status: 200, body: { token: 'new-token' } }
  }
  // By default the identity service signs in: the right state and a code.
  callback = url => `${REDIRECT_URI}?code=the-code&state=${url.searchParams.get('state')}`
})

afterEach(() => {
  delete globalThis.__SHELL__
  delete globalThis.localStorage
})

describe('the authorization address', () => {
  const values = { clientId: 'tessik notes', challenge: 'c'.repeat(43), state: 's'.repeat(22) }

  it('replaces the endpoint query with the parameters in their order, form-encoded', () => {
    const url = new URL(authorizationUrl('https://id.example/oauth/v2/authorize?old=1#frag', { ...values, signUp: false }))
    expect(url.origin + url.pathname).toBe('https://id.example/oauth/v2/authorize')
    expect(url.search).toBe('?client_id=tessik+notes&redirect_uri=http%3A%2F%2F127.0.0.1%3A53683%2Fcallback' +
      '&response_type=code&scope=openid+profile+email+offline_access&code_challenge=' + values.challenge +
      '&code_challenge_method=S256&state=' + values.state)
  })

  it('asks for the sign-up page with prompt=create last, only for sign-up', () => {
    const up = [...new URL(authorizationUrl('https://id.example/a', { ...values, signUp: true })).searchParams.keys()]
    const inn = [...new URL(authorizationUrl('https://id.example/a', { ...values, signUp: false })).searchParams.keys()]
    expect(up).toEqual([...inn, 'prompt'])
    expect(new URL(authorizationUrl('https://id.example/a', { ...values, signUp: true })).searchParams.get('prompt')).toBe('create')
  })
})

describe('signIn', () => {
  it('makes fresh PKCE values, checks them end to end and stores the token', async () => {
    await signIn()
    await signIn()
    expect(localStorage.getItem(TOKEN_KEY)).toBe('new-token')
    const [first, second] = signInCalls.map(u => new URL(u))
    expect(first.origin + first.pathname).toBe(base + '/id/authorize')
    expect(first.searchParams.get('code_challenge')).toMatch(/^[A-Za-z0-9_-]{43}$/)
    expect(first.searchParams.get('state')).toMatch(/^[A-Za-z0-9_-]{22}$/)
    expect(second.searchParams.get('state')).not.toBe(first.searchParams.get('state'))
    const exchanges = requests.filter(r => r.path === '/api/auth/app')
    expect(Object.keys(exchanges[0].body)).toEqual(['code', 'verifier', 'redirect_uri', 'state', 'device'])
    const { verifier, state } = exchanges[0].body
    expect(state).toBe(first.searchParams.get('state'))
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))
    expect(Buffer.from(digest).toString('base64url')).toBe(first.searchParams.get('code_challenge'))
    expect(exchanges[0].body.redirect_uri).toBe(REDIRECT_URI)
    // Plain requests: the bearer token never goes to the sign-in endpoints.
    expect(requests.every(r => r.headers.authorization === undefined)).toBe(true)
  })

  it('goes to the issuer without its trailing "/" for discovery', async () => {
    replies['/api/auth/app-config'] = { status: 200, body: { issuer: base + '/id/', clientId: 'c' } }
    await signIn()
    expect(requests.map(r => r.path)).toContain('/id/.well-known/openid-configuration')
  })

  it.each([
    ['unreachable', () => { replies['/api/auth/app-config'].body.issuer = 'http://127.0.0.1:9' }, 'http://127.0.0.1:9/oauth/v2/authorize'],
    ['not JSON', () => { replies['/id/.well-known/openid-configuration'] = { status: 200, body: '<html>' } }, null]
  ])('falls back to the usual authorize path when discovery is %s', async (_, setUp, expected) => {
    setUp()
    callback = () => Promise.reject('Sign-in was cancelled.')
    await expect(signIn()).rejects.toBe('Sign-in was cancelled.')
    const url = new URL(signInCalls[0])
    expect(url.origin + url.pathname).toBe(expected ?? base + '/id/oauth/v2/authorize')
  })

  it.each([
    ['the window was closed', () => Promise.reject('Sign-in was cancelled.'), 'Sign-in was cancelled.'],
    ['the state differs', () => `${REDIRECT_URI}?code=c&state=other`, "The sign-in didn't match. Please try again."],
    ['the state is missing', () => `${REDIRECT_URI}?code=c`, "The sign-in didn't match. Please try again."],
    ['there is no code but a description',
      url => `${REDIRECT_URI}?error=access_denied&error_description=You+said+no.&state=${url.searchParams.get('state')}`, 'You said no.'],
    ['there is no code', url => `${REDIRECT_URI}?code=&state=${url.searchParams.get('state')}`, 'Sign-in was cancelled.']
  ])('fails when %s, never sends a code and keeps the token', async (_, answer, message) => {
    callback = answer
    const failure = await signIn().then(() => null, error => error)
    expect(typeof failure === 'string' ? failure : failure.message).toBe(message)
    expect(requests.some(r => r.path === '/api/auth/app')).toBe(false)
    expect(localStorage.getItem(TOKEN_KEY)).toBe('old-token')
  })

  it.each([
    ['400 with a sentence', { status: 400, body: { error: 'That code is spent.' } }, 'That code is spent.'],
    ['an empty 502', { status: 502, body: '' }, "Sign-in didn't work. Please try again."],
    ['200 without a token', { status: 200, body: {} }, "Sign-in didn't work. Please try again."]
  ])('fails when the exchange answers %s and keeps the token', async (_, reply, message) => {
    replies['/api/auth/app'] = reply
    await expect(signIn()).rejects.toThrow(message)
    expect(localStorage.getItem(TOKEN_KEY)).toBe('old-token')
  })

  it('signs in at once with the development sign-in, and keeps the token when it fails', async () => {
    replies['/api/auth/app-config'] = { status: 200, body: { issuer: base + '/id', clientId: 'c', devLogin: true } }
    await signIn()
    expect(localStorage.getItem(TOKEN_KEY)).toBe('new-token')
    expect(signInCalls).toEqual([])
    expect(requests.at(-1).body).toEqual({ as: 'dev', device: 'Tessik Notes (desktop, Linux)' })

    localStorage.setItem(TOKEN_KEY, 'old-token')
    for (const [reply, message] of [
      [{ status: 400, body: { error: "Development sign-in isn't on." } }, "Development sign-in isn't on."],
      [{ status: 200, body: {} }, "Sign-in didn't work. Please try again."],
      [{ status: 500, body: 'oops' }, "Sign-in didn't work. Please try again."]
    ]) {
      replies['/api/auth/app'] = reply
      await expect(signIn()).rejects.toThrow(message)
      expect(localStorage.getItem(TOKEN_KEY)).toBe('old-token')
    }
  })

  it('fails with the engine\'s text when the service cannot be reached', async () => {
    localStorage.setItem(SERVER_KEY, 'http://127.0.0.1:9')
    await expect(signIn()).rejects.toThrow(TypeError)
    expect(localStorage.getItem(TOKEN_KEY)).toBe('old-token')
  })
})

describe('the sign-out question', () => {
  it.each([
    [0, 'Sign out? Your notes are removed from this device (they stay safe in your account).', false],
    [1, "1 note hasn't synced yet. If you sign out now, it will be lost. Sign out anyway?", true],
    [2, "2 notes haven't synced yet. If you sign out now, they will be lost. Sign out anyway?", true]
  ])('for %i unsynced notes', (count, text, danger) => {
    expect(signOutQuestion(count)).toEqual({ text, danger })
  })
})

describe('the device label', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'Linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120 Safari/537.36', 'Windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 Version/17.2 Safari/605.1.15', 'Mac'],
    ['Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148', 'iPhone'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148', 'iPhone'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120 Mobile Safari/537.36', 'Android'],
    ['Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1) Edge/15', 'Windows'],
    ['', 'Linux']
  ])('%s is %s', (agent, name) => {
    expect(systemName(agent)).toBe(name)
  })

  it('says desktop only inside the desktop shell', () => {
    expect(deviceLabel()).toMatch(/^Tessik Notes \(desktop, (Linux|Windows|Mac|Android|iPhone)\)$/)
    delete globalThis.__SHELL__
    expect(deviceLabel()).not.toContain('desktop')
  })
})
