import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import https from 'node:https'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { startService } from '../../service/server.js'
import { call, makeUser, startStandIn } from './helpers.js'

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

  test('every failure is JSON with an error sentence', async () => {
    for (const [method, path] of [['GET', '/'], ['DELETE', '/api/me'], ['GET', '/api/sync']]) {
      const res = await call(standIn.notesUrl, method, path)
      expect(res.status).toBeGreaterThanOrEqual(400)
      expect(res.headers.get('content-type')).toMatch(/application\/json/)
      expect(typeof res.body.error).toBe('string')
    }
  })
})

describe('settings', () => {
  test('--allow-origin replaces the allowed origins', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'tessik-stand-in-'))
    const running = await startService({ port: 0, idPort: 0, dataDir, allowOrigins: ['http://127.0.0.1:5173'] })
    try {
      const page = await call(running.notesUrl, 'GET', '/api/auth/app-config', { headers: { origin: 'http://127.0.0.1:5173' } })
      expect(page.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:5173')
      const shell = await call(running.notesUrl, 'GET', '/api/auth/app-config', { headers: { origin: SHELL } })
      expect(shell.headers.get('access-control-allow-origin')).toBeNull()
      // Without --test there are no test controls.
      expect((await call(running.notesUrl, 'POST', '/test/users', { body: { email: 'a@example.com' } })).status).toBe(404)
    } finally {
      await running.close()
      rmSync(dataDir, { recursive: true, force: true })
    }
  })

  test('test controls refuse to start off loopback, and a second instance cannot share the data', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'tessik-stand-in-'))
    try {
      await expect(startService({ port: 0, idPort: 0, dataDir, host: '0.0.0.0', test: true })).rejects.toThrow(/loopback/)
      const first = await startService({ port: 0, idPort: 0, dataDir })
      await expect(startService({ port: 0, idPort: 0, dataDir })).rejects.toThrow(/Another stand-in/)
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
        expect(typeof failed.body.error).toBe('string')
      }
      expect((await call(standIn.notesUrl, 'GET', '/api/sync?since=0', { token: user.token })).status).toBe(200)
      const plain = await call(standIn.notesUrl, 'POST', '/test/users', { body: '{"email":"x@example.com"}', headers: { 'content-type': 'text/plain' } })
      expect(plain.status).toBe(415)
    } finally {
      await standIn.close()
    }
  })

  test('with a certificate the identity stand-in speaks https and names itself so', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'tessik-tls-'))
    try {
      execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
        '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '1', '-subj', '/CN=localhost'], { stdio: 'ignore' })
      const running = await startService({ port: 0, idPort: 0, dataDir: join(dir, 'data'), tlsCert: join(dir, 'cert.pem'), tlsKey: join(dir, 'key.pem') })
      try {
        expect(running.issuer).toMatch(/^https:\/\/localhost:\d+$/)
        expect(running.notesUrl).toMatch(/^http:\/\/127\.0\.0\.1:/)
        const port = Number(new URL(running.issuer).port)
        const body = await new Promise((resolve, reject) => {
          https.get({ host: '127.0.0.1', port, path: '/.well-known/openid-configuration', rejectUnauthorized: false }, res => {
            let text = ''
            res.on('data', chunk => { text += chunk })
            res.on('end', () => resolve(JSON.parse(text)))
          }).on('error', reject)
        })
        expect(body.issuer).toBe(running.issuer)
      } finally {
        await running.close()
      }
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })
})

describe('command line', () => {
  test('node service/main.js prints both addresses and serves them', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'tessik-stand-in-'))
    const child = spawn(process.execPath, ['service/main.js', '--port', '0', '--id-port', '0', '--data', dataDir, '--dev-login'], { stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      const lines = createInterface({ input: child.stdout })
      const found = {}
      for await (const line of lines) {
        const [name, url] = line.split(' ')
        found[name] = url
        if (found.notes && found.identity) break
      }
      expect(found.notes).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/)
      expect(found.identity).toMatch(/^http:\/\/localhost:\d+$/)
      const config = await call(found.notes, 'GET', '/api/auth/app-config')
      expect(config.body).toMatchObject({ issuer: found.identity, devLogin: true })
    } finally {
      const exited = new Promise(resolve => child.once('exit', resolve))
      child.kill('SIGTERM')
      await exited
      rmSync(dataDir, { recursive: true, force: true })
    }
  })

  test('an unknown option is refused with the usage text', () => {
    let failure
    try {
      execFileSync(process.execPath, ['service/main.js', '--frobnicate'], { stdio: 'pipe' })
    } catch (error) {
      failure = error
    }
    expect(failure.status).toBe(2)
    expect(failure.stderr.toString()).toContain('Usage: node service/main.js')
  })
})
