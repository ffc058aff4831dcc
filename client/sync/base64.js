// Base64 as the wire formats use it: standard Base64 for document updates and presence, and
// Base64url without padding for the sign-in's PKCE values.

/** Bytes turned into characters per call; keeps `fromCharCode` under the engine's argument limit. */
const SLICE = 32768

/**
 * Standard Base64 (with "+", "/" and "=" padding) of the bytes, of any length.
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function toBase64 (bytes) {
  const parts = []
  for (let start = 0; start < bytes.length; start += SLICE) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(start, start + SLICE)))
  }
  return btoa(parts.join(''))
}

/** The standard Base64 alphabet as character codes. */
const ALPHABET = Uint8Array.from('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/', c => c.charCodeAt(0))

/**
 * Standard Base64 of the bytes as the ASCII bytes of its text: for files written as bytes (an
 * export's Evernote resources), where the text would only be made to be encoded again.
 * @param {Uint8Array} bytes
 * @returns {Uint8Array} the same characters as `toBase64`
 */
export function toBase64Bytes (bytes) {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4)
  const whole = bytes.length - bytes.length % 3
  let at = 0
  for (let i = 0; i < whole; i += 3) {
    const triple = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2]
    out[at++] = ALPHABET[triple >>> 18]
    out[at++] = ALPHABET[(triple >>> 12) & 63]
    out[at++] = ALPHABET[(triple >>> 6) & 63]
    out[at++] = ALPHABET[triple & 63]
  }
  const left = bytes.length - whole
  if (left > 0) {
    const triple = (bytes[whole] << 16) | (left === 2 ? bytes[whole + 1] << 8 : 0)
    out[at++] = ALPHABET[triple >>> 18]
    out[at++] = ALPHABET[(triple >>> 12) & 63]
    out[at++] = left === 2 ? ALPHABET[(triple >>> 6) & 63] : 61 // =
    out[at] = 61
  }
  return out
}

/**
 * The bytes of a standard Base64 text. Throws the engine's error for a text that is not Base64.
 * @param {string} text
 * @returns {Uint8Array}
 */
export function fromBase64 (text) {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

/**
 * Base64url without trailing "=", for the short PKCE values only (converted in one piece).
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function base64url (bytes) {
  return btoa(String.fromCharCode.apply(null, bytes))
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '')
}
