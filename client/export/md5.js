// MD5 (RFC 1321) in lower-case hex. Evernote files name each resource by the MD5 of its bytes, so
// both the export and the Evernote import need it; it is not used for anything secret.

const SHIFTS = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21]
const SINES = Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 2 ** 32) >>> 0)

/**
 * The digest of `input`: bytes as they are, text as its UTF-8 bytes.
 * @param {Uint8Array | ArrayBuffer | string} input
 * @returns {string} 32 lower-case hex digits
 */
export function md5 (input) {
  const bytes = typeof input === 'string'
    ? new TextEncoder().encode(input)
    : input instanceof Uint8Array ? input : new Uint8Array(input)
  // Whole blocks are read from the input itself; only the last one or two, with the 1 bit, the
  // zeros up to 56 bytes mod 64 and the length in bits (little-endian), are copied.
  const whole = bytes.length - (bytes.length & 63)
  const tail = new Uint8Array((bytes.length & 63) < 56 ? 64 : 128)
  tail.set(bytes.subarray(whole))
  tail[bytes.length - whole] = 0x80
  const bits = bytes.length * 8
  const view = new DataView(tail.buffer)
  view.setUint32(tail.length - 8, bits >>> 0, true)
  view.setUint32(tail.length - 4, Math.floor(bits / 2 ** 32), true)

  const state = Int32Array.of(0x67452301, 0xefcdab89 | 0, 0x98badcfe | 0, 0x10325476)
  const m = new Int32Array(16)
  for (let offset = 0; offset < whole; offset += 64) compress(state, m, bytes, offset)
  for (let offset = 0; offset < tail.length; offset += 64) compress(state, m, tail, offset)
  let hex = ''
  for (const word of state) {
    for (let i = 0; i < 4; i++) hex += ((word >>> (i * 8)) & 0xff).toString(16).padStart(2, '0')
  }
  return hex
}

/**
 * One 64-byte block of `bytes` at `offset` into the state.
 * @param {Int32Array} state
 * @param {Int32Array} m room for the block's 16 words
 * @param {Uint8Array} bytes
 * @param {number} offset
 */
function compress (state, m, bytes, offset) {
  for (let i = 0; i < 16; i++) {
    const at = offset + i * 4
    m[i] = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)
  }
  let a = state[0]
  let b = state[1]
  let c = state[2]
  let d = state[3]
  for (let i = 0; i < 64; i++) {
    let f
    let g
    if (i < 16) {
      f = (b & c) | (~b & d)
      g = i
    } else if (i < 32) {
      f = (d & b) | (~d & c)
      g = (5 * i + 1) & 15
    } else if (i < 48) {
      f = b ^ c ^ d
      g = (3 * i + 5) & 15
    } else {
      f = c ^ (b | ~d)
      g = (7 * i) & 15
    }
    const sum = (a + f + SINES[i] + m[g]) | 0
    const shift = SHIFTS[(i >>> 4) * 4 + (i & 3)]
    a = d
    d = c
    c = b
    b = (b + ((sum << shift) | (sum >>> (32 - shift)))) | 0
  }
  state[0] = (state[0] + a) | 0
  state[1] = (state[1] + b) | 0
  state[2] = (state[2] + c) | 0
  state[3] = (state[3] + d) | 0
}
