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
