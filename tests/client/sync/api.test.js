import { afterEach, describe, expect, it, vi } from 'vitest'
import { fakeService, installPage, memoryStorage, noReply } from './support.js'

async function loadApi () {
  vi.resetModules()
  return import('../../../client/sync/api.js')
}

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('the service address', () => {
  it.each([
    ['no override', null, ''],
    ['an override', 'https://notes.example.com', 'https://notes.example.com'],
    ['one trailing slash', 'https://notes.example.com/', 'https://notes.example.com'],
    ['two trailing slashes lose one', 'https://notes.example.com//', 'https://notes.example.com/'],
    ['an empty override', '', '']
  ])('%s', async (_, override, expected) => {
    const { storage } = installPage()
    if (override !== null) storage.setItem('tessik-notes-server', override)
    const api = await loadApi()
    expect(api.serverBase()).toBe(expected)
  })

  it('is read again at every call and falls back when storage throws', async () => {
    const { storage } = installPage()
    const api = await loadApi()
    storage.setItem('tessik-notes-server', 'http://127.0.0.1:9/')
    expect(api.serverBase()).toBe('http://127.0.0.1:9')
    storage.setItem('tessik-notes-server', 'http://127.0.0.1:10')
    expect(api.serverBase()).toBe('http://127.0.0.1:10')
    vi.stubGlobal('localStorage', memoryStorage({ failing: true }))
    expect(api.serverBase()).toBe('')
    expect(api.getToken()).toBe('')
    expect(() => api.setToken('abc')).not.toThrow()
  })

  it('is the page itself on the web', async () => {
    const { storage } = installPage({ native: false })
    storage.setItem('tessik-notes-server', 'https://notes.example.com')
    const api = await loadApi()
    expect(api.serverBase()).toBe('')
  })
})

describe('the token', () => {
  it('is stored, read and removed by an empty value', async () => {
    const { storage } = installPage()
    const api = await loadApi()
    expect(api.getToken()).toBe('')
    api.setToken('t-1')
    expect(storage.getItem('tessik-notes-token')).toBe('t-1')
    expect(api.getToken()).toBe('t-1')
    api.setToken('')
    expect(storage.getItem('tessik-notes-token')).toBe(null)
    api.setToken('t-2')
    api.setToken(undefined)
    expect(api.getToken()).toBe('')
  })
})

describe('apiRequest', () => {
  it('sends the bearer token, JSON bodies and no cookies, and sets the online flag from the outcome', async () => {
    const { storage } = installPage()
    storage.setItem('tessik-notes-server', 'http://127.0.0.1:9/')
    const api = await loadApi()
    const service = fakeService(() => ({ body: { fine: true } }))
    api.setOnline(false)
    expect(await api.apiRequest('POST', '/api/sync', { notes: [] }, 'text/plain')).toEqual({ fine: true })
    expect(api.isOnline()).toBe(true)
    const [request] = service.requests
    expect(request.url).toBe('http://127.0.0.1:9/api/sync')
    expect(request.headers).toEqual({ Authorization: 'Bearer ', 'Content-Type': 'application/json' })
    expect(request.credentials).toBe('omit')
    expect(request.body).toEqual({ notes: [] })
  })

  it.each([
    ['the given type', new Blob(['x'], { type: 'image/png' }), 'text/plain', 'text/plain'],
    ['the blob\'s own type', new Blob(['x'], { type: 'image/png' }), undefined, 'image/png'],
    ['octet-stream for an untyped blob', new Blob(['x']), undefined, 'application/octet-stream']
  ])('sends a Blob as raw bytes with %s', async (_, blob, contentType, expected) => {
    installPage()
    const api = await loadApi()
    api.setToken('secret')
    const service = fakeService(() => ({ body: {} }))
    await api.apiRequest('PUT', '/api/files', blob, contentType)
    const [request] = service.requests
    expect(request.body).toBe(blob)
    expect(request.headers).toEqual({ Authorization: 'Bearer secret', 'Content-Type': expected })
  })

  it('sends no body and no content type without a body, and uses the cookie on the web', async () => {
    installPage({ native: false })
    const api = await loadApi()
    const service = fakeService(() => ({ body: [] }))
    await api.apiRequest('GET', '/api/me')
    const [request] = service.requests
    expect(request.url).toBe('/api/me')
    expect(request.headers).toEqual({})
    expect(request.body).toBe(undefined)
    expect(request.credentials).toBe('same-origin')
  })

  it.each([
    ['a JSON sentence', { status: 500, body: { error: 'The disk is full.' } }, 500, 'The disk is full.'],
    ['an HTML page', { status: 502, body: '<html>Bad gateway</html>', type: 'text/html' }, 502, 'The server said 502.'],
    ['an empty error text', { status: 409, body: { error: '' } }, 409, 'The server said 409.'],
    ['a JSON null', { status: 400, body: 'null', type: 'application/json' }, 400, 'The server said 400.'],
    ['no body', { status: 404 }, 404, 'The server said 404.']
  ])('fails with an ApiError for %s', async (_, reply, status, message) => {
    installPage()
    const api = await loadApi()
    fakeService(() => reply)
    const error = await api.apiRequest('GET', '/api/me').catch(failure => failure)
    expect(error).toBeInstanceOf(api.ApiError)
    expect(error).toBeInstanceOf(Error)
    expect({ status: error.status, message: error.message }).toEqual({ status, message })
    expect(api.isOnline()).toBe(true)
  })

  it('resolves a reply without content type as a Blob, an empty one for 204', async () => {
    installPage()
    const api = await loadApi()
    fakeService(request => (request.path === '/empty' ? { status: 204 } : { body: 'bytes', type: 'text/plain' }))
    const empty = await api.apiRequest('DELETE', '/empty')
    expect(empty).toBeInstanceOf(Blob)
    expect(empty.size).toBe(0)
    expect(await (await api.apiRequest('GET', '/text')).text()).toBe('bytes')
  })

  it('lets the fetch failure through when no reply comes, and marks the client offline', async () => {
    installPage()
    const api = await loadApi()
    fakeService(noReply)
    const error = await api.apiRequest('GET', '/api/me').catch(failure => failure)
    expect(error).toBeInstanceOf(TypeError)
    expect(error.message).toBe('Failed to fetch')
    expect(api.isNoReply(error)).toBe(true)
    expect(api.isOnline()).toBe(false)
  })

  it('counts a failing reply as a reply: the client is online', async () => {
    installPage()
    const api = await loadApi()
    api.setOnline(false)
    fakeService(() => ({ status: 503, body: { error: 'Busy.' } }))
    const error = await api.apiRequest('GET', '/api/me').catch(failure => failure)
    expect([error.status, error.message]).toEqual([503, 'Busy.'])
    expect(api.isOnline()).toBe(true)
  })

  it('rejects a reply declared as JSON that is not', async () => {
    installPage()
    const api = await loadApi()
    fakeService(() => ({ body: '{broken', type: 'application/json' }))
    await expect(api.apiRequest('GET', '/api/me')).rejects.toThrow(SyntaxError)
  })
})

describe('fetchFile', () => {
  it('gets the bytes with their type, says the one fixed text on failure, and leaves the flag', async () => {
    installPage()
    const api = await loadApi()
    api.setToken('tok')
    const service = fakeService(request => (request.path.endsWith('/good')
      ? { body: new Blob(['png bytes']), type: 'image/png' }
      : { status: 403, body: { error: 'Not yours.' } }))
    const blob = await api.fetchFile('good')
    expect(blob.type).toBe('image/png')
    expect(await blob.text()).toBe('png bytes')
    expect(service.requests[0]).toMatchObject({ method: 'GET', path: '/api/files/good', headers: { Authorization: 'Bearer tok' }, credentials: 'omit' })
    const error = await api.fetchFile('bad').catch(failure => failure)
    expect({ status: error.status, message: error.message }).toEqual({ status: 403, message: "Couldn't fetch the file." })
    api.setOnline(true)
    fakeService(noReply)
    await expect(api.fetchFile('x')).rejects.toThrow(TypeError)
    expect(api.isOnline()).toBe(true)
  })

  it('keeps an id from steering the request to another endpoint', async () => {
    installPage()
    const api = await loadApi()
    const service = fakeService(() => ({ body: new Blob([]) }))
    await api.fetchFile('../me?x=1')
    expect(service.requests[0].path).toBe('/api/files/..%2Fme%3Fx%3D1')
  })
})

describe('Base64', () => {
  it('matches the standard encoding for every length, also past one slice', async () => {
    const api = await loadApi()
    const big = Uint8Array.from({ length: 100000 }, (_, i) => (i * 7919) % 256)
    for (const bytes of [new Uint8Array(0), Uint8Array.of(0xfb), Uint8Array.of(0xfb, 0xff), Uint8Array.of(1, 2, 3), big]) {
      const text = api.toBase64(bytes)
      expect(text).toBe(Buffer.from(bytes).toString('base64'))
      expect(api.fromBase64(text)).toEqual(bytes)
    }
  })

  it('writes the same characters as bytes, for every length of the last group', async () => {
    const { toBase64Bytes } = await import('../../../client/sync/base64.js')
    const every = Uint8Array.from({ length: 256 }, (_, i) => i)
    for (const length of [0, 1, 2, 3, 4, 5, 6, 255, 256, 257, 32767, 32768, 32769, 100001]) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i < 256 ? every[i] : (i * 7919) % 256))
      expect(Buffer.from(toBase64Bytes(bytes)).toString('latin1')).toBe(Buffer.from(bytes).toString('base64'))
    }
  })

  it('gives Base64url without padding: 43 characters for 32 bytes, 22 for 16', async () => {
    const api = await loadApi()
    const bytes32 = Uint8Array.from({ length: 32 }, (_, i) => 250 - i)
    const bytes16 = bytes32.subarray(0, 16)
    expect(api.base64url(bytes32)).toBe(Buffer.from(bytes32).toString('base64url'))
    expect(api.base64url(bytes32)).toHaveLength(43)
    expect(api.base64url(bytes16)).toHaveLength(22)
    expect(api.base64url(bytes16)).not.toMatch(/[+/=]/)
  })
})
