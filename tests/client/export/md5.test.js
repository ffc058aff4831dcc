import { createHash } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { md5 } from '../../../client/export/md5.js'

describe('md5', () => {
  // The test suite of RFC 1321, appendix A.5.
  it.each([
    ['', 'd41d8cd98f00b204e9800998ecf8427e'],
    ['a', '0cc175b9c0f1b6a831c399e269772661'],
    ['abc', '900150983cd24fb0d6963f7d28e17f72'],
    ['message digest', 'f96b697d7cb7938d525a2f31aaf161d0'],
    ['abcdefghijklmnopqrstuvwxyz', 'c3fcd3d76192e4007dfb496cca67e13b'],
    ['ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789', 'd174ab98d277d9f5a5611c2c9f419d9f'],
    ['12345678901234567890123456789012345678901234567890123456789012345678901234567890', '57edf4a22be3c955ac49da2e2107b67a']
  ])('of %j', (text, digest) => {
    expect(md5(text)).toBe(digest)
  })

  it('agrees with node for bytes across the padding edges and a large buffer', () => {
    const sizes = [55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 300000]
    for (const size of sizes) {
      const bytes = new Uint8Array(size).map((_, i) => (i * 131 + size) & 0xff)
      expect(md5(bytes), `size ${size}`).toBe(createHash('md5').update(bytes).digest('hex'))
      expect(md5(bytes.buffer)).toBe(md5(bytes))
      // A view into a larger buffer reads its own bytes only.
      expect(md5(bytes.subarray(3, size - 1))).toBe(createHash('md5').update(bytes.subarray(3, size - 1)).digest('hex'))
    }
  })

  it('reads text as UTF-8', () => {
    expect(md5('Café ☕')).toBe(createHash('md5').update('Café ☕', 'utf8').digest('hex'))
  })
})
