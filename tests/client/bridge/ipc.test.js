// The page side of the command transport (manifest/bridge/ipc.js), run as the shell injects it,
// in a context of its own whose fetch records the request instead of reaching the shell. The
// shell's side of these requests is tested with the shell (tests/shell) and end to end.

import fs from 'node:fs'
import path from 'node:path'
import vm from 'node:vm'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const SOURCE = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../../manifest/bridge/ipc.js'), 'utf8')

/** The bridge in a fresh window; answers its invoke and the requests it made. */
function bridge () {
  const requests = []
  const window = {
    fetch: async (url, init) => {
      requests.push({ url, ...init })
      return { ok: true, text: async () => 'null' }
    }
  }
  window.window = window
  vm.runInNewContext(SOURCE, { window, TextEncoder, Uint8Array, ArrayBuffer, JSON, Object, Array, String, Promise, encodeURIComponent, setInterval, clearInterval })
  return { invoke: window.__SHELL_IPC__.invoke, requests }
}

/** The request's body as text. */
const bodyText = request => (typeof request.body === 'string' ? request.body : Buffer.from(request.body).toString('utf8'))

/** Every byte value, then a stretch of noise, cut to `length`. */
function bytesOf (length) {
  const bytes = new Uint8Array(length)
  let x = 0x9e3779b9
  for (let i = 0; i < length; i++) {
    if (i < 256) {
      bytes[i] = i
      continue
    }
    x ^= x << 13; x >>>= 0
    x ^= x >>> 17
    x ^= x << 5; x >>>= 0
    bytes[i] = x & 0xff
  }
  return bytes
}

describe('byte arrays in the arguments', () => {
  it.each([0, 1, 2, 9, 10, 99, 100, 255, 256, 257, 4095, 4096, 4097, 65535, 65536, 65537])(
    'write %i bytes as the same JSON text as JSON.stringify of a plain array', async length => {
      const { invoke, requests } = bridge()
      const bytes = bytesOf(length)
      await invoke('save_file', { name: 'Café "notes"/ü.zip', bytes })
      expect(requests).toHaveLength(1)
      expect(requests[0].headers['Content-Type']).toBe('text/plain;charset=UTF-8')
      expect(bodyText(requests[0])).toBe(JSON.stringify({ name: 'Café "notes"/ü.zip', bytes: Array.from(bytes) }))
    })

  it.each([
    ['the array first', { bytes: Uint8Array.of(7), name: 'a' }],
    ['two arrays and a value between', { a: Uint8Array.of(1, 200), n: 3, b: new Uint8Array(0) }],
    ['members JSON.stringify leaves out', { skipped: undefined, bytes: Uint8Array.of(0), f: () => 1, after: undefined }],
    ['only left-out members around', { none: undefined, bytes: Uint8Array.of(42) }],
    ['nested objects and texts with escapes', { name: 'line\nbreak \u2028 \ud83d\ude00', bytes: Uint8Array.of(255, 0), more: { deep: [1, 'x'] } }],
    ['an array in a nested object, as before', { outer: { bytes: Uint8Array.of(1) }, bytes: Uint8Array.of(2) }]
  ])('keep the order and members of JSON.stringify with %s', async (_, args) => {
    const { invoke, requests } = bridge()
    await invoke('save_file', args)
    const plain = Object.fromEntries(Object.entries(args).map(([key, value]) => [key, value instanceof Uint8Array ? Array.from(value) : value]))
    expect(bodyText(requests[0])).toBe(JSON.stringify(plain))
    expect(() => JSON.parse(bodyText(requests[0]))).not.toThrow()
  })

  it('leave other calls as they were: plain JSON text, and a byte array alone as raw bytes', async () => {
    const { invoke, requests } = bridge()
    await invoke('notify', { title: 'T', body: 'B' })
    await invoke('put_bytes', Uint8Array.of(1, 2, 3))
    await invoke('app_info')
    expect(requests[0].body).toBe('{"title":"T","body":"B"}')
    expect(requests[1].headers['Content-Type']).toBe('application/octet-stream')
    expect(Array.from(requests[1].body)).toEqual([1, 2, 3])
    expect(requests[2].body).toBe('{}')
    expect(requests.map(request => request.url)).toEqual(['ipc://localhost/notify', 'ipc://localhost/put_bytes', 'ipc://localhost/app_info'])
  })
})
