import { createHash, randomBytes, randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { addDevice, call, device, makeUser, startStandIn } from './helpers.js'

const REDIRECT = 'http://127.0.0.1:53683/callback'
const CLIENT = 'tessik-notes-desktop'

const pkce = () => {
  const verifier = randomBytes(32).toString('base64url')
  return {
    verifier,
    challenge: createHash('sha256').update(verifier).digest('base64url'),
    state: randomBytes(16).toString('base64url'),
  }
}

const authorizeQuery = (values, overrides = {}) => new URLSearchParams({
  client_id: CLIENT,
  redirect_uri: REDIRECT,
  response_type: 'code',
  scope: 'openid profile email offline_access',
  code_challenge: values.challenge,
  code_challenge_method: 'S256',
  state: values.state,
  ...overrides,
})

/** Fills in the identity stand-in's form as the sign-in window would; answers the reply. */
const submitForm = (identity, fields) => fetch(identity + '/oauth/v2/authorize', {
  method: 'POST',
  headers: { 'content-type': 'application/x-www-form-urlencoded' },
  body: new URLSearchParams(fields).toString(),
  redirect: 'manual',
})

/** Runs the authorization step for an account; answers the callback address the shell would see. */
async function authorize (identity, values, account, mode = 'signin') {
  const res = await submitForm(identity, { ...Object.fromEntries(authorizeQuery(values)), mode, ...account })
  expect(res.status).toBe(302)
  return new URL(res.headers.get('location'))
}

describe('sign-in with PKCE', () => {
  let standIn
  const password = 'correct horse battery'
  let email
  beforeAll(async () => {
    standIn = await startStandIn()
    email = `${randomUUID().slice(0, 8)}@example.com`
    await makeUser(standIn.notesUrl, { email, name: 'Pat', password })
  })
  afterAll(() => standIn.close())

  test('discovery and app-config name the listening identity address', async () => {
    const config = await call(standIn.notesUrl, 'GET', '/api/auth/app-config')
    expect(config.status).toBe(200)
    expect(config.body).toEqual({ issuer: standIn.issuer, clientId: CLIENT })
    expect(standIn.issuer).toMatch(/^http:\/\/localhost:\d+$/)
    const discovery = await call(standIn.identityUrl, 'GET', '/.well-known/openid-configuration')
    expect(discovery.body.issuer).toBe(standIn.issuer)
    expect(discovery.body.authorization_endpoint).toBe(standIn.issuer + '/oauth/v2/authorize')
    expect(discovery.body.code_challenge_methods_supported).toEqual(['S256'])
  })

  test('the authorization page offers sign-in, and sign-up for prompt=create', async () => {
    const values = pkce()
    const signIn = await call(standIn.identityUrl, 'GET', `/oauth/v2/authorize?${authorizeQuery(values)}`)
    expect(signIn.status).toBe(200)
    expect(signIn.headers.get('content-type')).toMatch(/text\/html/)
    expect(signIn.body).toContain('Sign in to Tessik ID')
    expect(signIn.headers.get('content-security-policy')).toContain("frame-ancestors 'none'")
    const signUp = await call(standIn.identityUrl, 'GET', `/oauth/v2/authorize?${authorizeQuery(values, { prompt: 'create' })}`)
    expect(signUp.body).toContain('Create your Tessik ID')
  })

  test('a code and its verifier give a token for the account that signed in', async () => {
    const values = pkce()
    const callback = await authorize(standIn.identityUrl, values, { email, password })
    expect(callback.origin + callback.pathname).toBe(REDIRECT)
    expect(callback.searchParams.get('state')).toBe(values.state)
    const exchange = await call(standIn.notesUrl, 'POST', '/api/auth/app', {
      body: { code: callback.searchParams.get('code'), verifier: values.verifier, redirect_uri: REDIRECT, state: values.state, device: 'Tessik Notes (desktop, Linux)' },
    })
    expect(exchange.status).toBe(200)
    const me = await call(standIn.notesUrl, 'GET', '/api/me', { token: exchange.body.token })
    expect(me.body).toMatchObject({ name: 'Pat', email, email_verified: true })
    const sessions = await call(standIn.notesUrl, 'GET', '/api/sessions', { token: exchange.body.token })
    expect(sessions.body.find(row => row.current)).toMatchObject({ kind: 'app', label: 'Tessik Notes (desktop, Linux)' })
  })

  test('sign-up makes the account and signs it in', async () => {
    const values = pkce()
    const newEmail = `${randomUUID().slice(0, 8)}@example.com`
    const callback = await authorize(standIn.identityUrl, values, { name: 'Sam', email: newEmail, password: 'long enough pw' }, 'signup')
    const exchange = await call(standIn.notesUrl, 'POST', '/api/auth/app', {
      body: { code: callback.searchParams.get('code'), verifier: values.verifier, redirect_uri: REDIRECT, state: values.state, device: 'd' },
    })
    const me = await call(standIn.notesUrl, 'GET', '/api/me', { token: exchange.body.token })
    expect(me.body).toMatchObject({ name: 'Sam', email: newEmail })
  })

  // Each case spoils one part of an otherwise good exchange; every one is refused with 400.
  const unchecked = "The sign-in couldn't be checked. Please sign in again."
  const refusals = [
    ['a wrong verifier', (body) => ({ ...body, verifier: pkce().verifier }), unchecked],
    ['a verifier that is too short', (body) => ({ ...body, verifier: 'short' }), unchecked],
    ['another redirect address', (body) => ({ ...body, redirect_uri: 'http://127.0.0.1:53683/other' }), 'That sign-in code was made for another app. Please sign in again.'],
    ['another state', (body) => ({ ...body, state: 'not-the-state' }), "The sign-in didn't match. Please try again."],
    ['an unknown code', (body) => ({ ...body, code: randomBytes(32).toString('base64url') }), "That sign-in code isn't valid any more. Please sign in again."],
    ['no code', ({ code, ...body }) => body, 'The sign-in is missing its code.'],
    ['a code of the wrong type', (body) => ({ ...body, code: 12 }), 'The sign-in is missing its code.'],
  ]
  test.each(refusals)('an exchange with %s is refused and spends the code', async (name, spoil, sentence) => {
    const values = pkce()
    const callback = await authorize(standIn.identityUrl, values, { email, password })
    const good = { code: callback.searchParams.get('code'), verifier: values.verifier, redirect_uri: REDIRECT, state: values.state, device: 'd' }
    const refused = await call(standIn.notesUrl, 'POST', '/api/auth/app', { body: spoil(good) })
    expect(refused.status).toBe(400)
    expect(refused.body).toEqual({ error: sentence })
    if (name !== 'no code' && name !== 'a code of the wrong type' && name !== 'an unknown code') {
      const retry = await call(standIn.notesUrl, 'POST', '/api/auth/app', { body: good })
      expect(retry.status).toBe(400)
    }
  })

  test('a code works once, and not after a minute', async () => {
    const values = pkce()
    const callback = await authorize(standIn.identityUrl, values, { email, password })
    const body = { code: callback.searchParams.get('code'), verifier: values.verifier, redirect_uri: REDIRECT, state: values.state, device: 'd' }
    expect((await call(standIn.notesUrl, 'POST', '/api/auth/app', { body })).status).toBe(200)
    expect((await call(standIn.notesUrl, 'POST', '/api/auth/app', { body })).status).toBe(400)

    const later = pkce()
    const late = await authorize(standIn.identityUrl, later, { email, password })
    await call(standIn.notesUrl, 'POST', '/test/clock', { body: { advance: 61_000 } })
    const expired = await call(standIn.notesUrl, 'POST', '/api/auth/app', {
      body: { code: late.searchParams.get('code'), verifier: later.verifier, redirect_uri: REDIRECT, state: later.state, device: 'd' },
    })
    expect(expired.status).toBe(400)
  })

  test('bad authorization requests: unknown apps get a page, the rest go back with an error', async () => {
    const values = pkce()
    for (const overrides of [{ client_id: 'someone-else' }, { redirect_uri: 'https://attacker.example/cb' }]) {
      const res = await call(standIn.identityUrl, 'GET', `/oauth/v2/authorize?${authorizeQuery(values, overrides)}`)
      expect(res.status).toBe(400)
      expect(res.headers.get('location')).toBeNull()
    }
    const backToApp = [
      [{ code_challenge_method: 'plain' }, 'invalid_request'],
      [{ code_challenge: '' }, 'invalid_request'],
      [{ response_type: 'token' }, 'unsupported_response_type'],
      [{ scope: 'profile' }, 'invalid_scope'],
    ]
    for (const [overrides, error] of backToApp) {
      const res = await call(standIn.identityUrl, 'GET', `/oauth/v2/authorize?${authorizeQuery(values, overrides)}`)
      expect(res.status).toBe(302)
      const target = new URL(res.headers.get('location'))
      expect(target.origin + target.pathname).toBe(REDIRECT)
      expect(target.searchParams.get('error')).toBe(error)
      expect(target.searchParams.get('code')).toBeNull()
      expect(target.searchParams.get('state')).toBe(values.state)
    }
  })

  test('cancel, a wrong password and a taken address', async () => {
    const values = pkce()
    const base = Object.fromEntries(authorizeQuery(values))
    const cancelled = await submitForm(standIn.identityUrl, { ...base, mode: 'signin', cancel: '1' })
    const target = new URL(cancelled.headers.get('location'))
    expect(target.searchParams.get('error')).toBe('access_denied')
    expect(target.searchParams.get('error_description')).toBe('Sign-in was cancelled.')

    const wrong = await submitForm(standIn.identityUrl, { ...base, mode: 'signin', email, password: 'not it at all' })
    expect(wrong.status).toBe(200)
    expect(await wrong.text()).toContain('That email and password don&#39;t match.')

    const taken = await submitForm(standIn.identityUrl, { ...base, mode: 'signup', name: 'X', email, password: 'long enough pw' })
    expect(taken.status).toBe(200)
    expect(await taken.text()).toContain('There&#39;s already a Tessik ID with that email. Sign in instead.')
  })

  test('the development sign-in is refused unless the service offers it', async () => {
    const res = await call(standIn.notesUrl, 'POST', '/api/auth/app', { body: { as: 'dev', device: 'd' } })
    expect(res.status).toBe(400)
    expect(res.body).toEqual({ error: "Development sign-in isn't on." })
  })
})

describe('development sign-in', () => {
  test('with --dev-login the config announces it and {as: "dev"} gives a working token', async () => {
    const standIn = await startStandIn({ devLogin: true })
    try {
      const config = await call(standIn.notesUrl, 'GET', '/api/auth/app-config')
      expect(config.body.devLogin).toBe(true)
      const res = await call(standIn.notesUrl, 'POST', '/api/auth/app', { body: { as: 'dev', device: 'Tessik Notes (desktop, Linux)' } })
      expect(res.status).toBe(200)
      const me = await call(standIn.notesUrl, 'GET', '/api/me', { token: res.body.token })
      expect(me.status).toBe(200)
      expect(me.body.email_verified).toBe(true)
    } finally {
      await standIn.close()
    }
  })
})

describe('tokens and sessions', () => {
  let standIn
  beforeAll(async () => { standIn = await startStandIn() })
  afterAll(() => standIn.close())

  const protectedCalls = [
    ['GET', '/api/me'],
    ['POST', '/auth/logout'],
    ['POST', '/api/sync'],
    ['GET', '/api/sync?since=0'],
    ['GET', `/api/notes/${randomUUID()}`],
    ['DELETE', `/api/notes/${randomUUID()}`],
    ['PUT', `/api/notes/${randomUUID()}/files/${randomUUID()}?name=a`],
    ['GET', `/api/files/${randomUUID()}`],
    ['GET', `/api/notes/${randomUUID()}/share`],
    ['GET', `/api/notebooks/${randomUUID()}/share`],
    ['GET', '/api/invites'],
    ['POST', `/api/invites/${randomUUID()}/accept`],
    ['GET', `/api/notes/${randomUUID()}/history`],
    ['GET', '/api/sessions'],
    ['DELETE', `/api/sessions/${randomUUID()}`],
    ['GET', '/api/push/key'],
    ['POST', '/api/push/subscribe'],
  ]

  test.each(protectedCalls)('%s %s needs a valid token', async (method, path) => {
    for (const token of [undefined, '', 'not-a-token', randomBytes(32).toString('base64url')]) {
      const res = await call(standIn.notesUrl, method, path, { token, body: method === 'POST' ? {} : undefined })
      expect(res.status).toBe(401)
      expect(res.body).toEqual({ error: "You're not signed in. Please sign in again." })
    }
  })

  test('logout ends only its own session; a session signed out elsewhere stops working', async () => {
    const user = await makeUser(standIn.notesUrl)
    const laptop = device(standIn.notesUrl, user)
    const phone = device(standIn.notesUrl, await addDevice(standIn.notesUrl, user, 'Phone'))
    const third = device(standIn.notesUrl, await addDevice(standIn.notesUrl, user, 'Tablet'))

    const list = await laptop.get('/api/sessions')
    expect(list.body).toHaveLength(3)
    expect(list.body.filter(row => row.current).map(row => row.label)).toEqual(['Test device'])
    for (const row of list.body) expect(Number.isNaN(Date.parse(row.last_used))).toBe(false)

    expect((await phone.post('/auth/logout')).status).toBe(200)
    expect((await phone.get('/api/me')).status).toBe(401)
    expect((await laptop.get('/api/me')).status).toBe(200)

    const tablet = (await laptop.get('/api/sessions')).body.find(row => row.label === 'Tablet')
    expect((await laptop.del(`/api/sessions/${tablet.id}`)).status).toBe(200)
    expect((await third.get('/api/me')).status).toBe(401)

    const stranger = device(standIn.notesUrl, await makeUser(standIn.notesUrl))
    const mine = (await laptop.get('/api/sessions')).body[0]
    expect((await stranger.del(`/api/sessions/${mine.id}`)).status).toBe(404)
    expect((await laptop.get('/api/me')).status).toBe(200)
  })

  test('/api/me carries the account figures', async () => {
    const user = await makeUser(standIn.notesUrl, { limit: 5000, fileLimit: 1000 })
    const me = await device(standIn.notesUrl, user).get('/api/me')
    expect(me.body).toEqual({ sub: user.sub, name: user.name, email: user.email, email_verified: true, notes: 0, used: 0, limit: 5000, fileLimit: 1000 })
  })
})
