// A note's document and acknowledged state vector as records hold them: bytes once something
// here has made or changed them, else the text they are stored as, one character a byte, exactly
// as the load read it back. Tens of thousands of notes are listed from their previews alone;
// making byte arrays of every document at load cost a large store about 12 MiB that nothing
// read, so each reader takes the bytes it needs through `heldBytes`.

/** Bytes per String.fromCharCode call: well under any engine's argument limit. */
const TEXT_CHUNK = 0x2000

/** @typedef {Uint8Array | string} HeldBytes bytes, or their stored text */

/** @param {Uint8Array} bytes */
export function bytesToText (bytes) {
  if (bytes.length <= TEXT_CHUNK) return String.fromCharCode.apply(null, /** @type {any} */ (bytes))
  const parts = []
  for (let at = 0; at < bytes.length; at += TEXT_CHUNK) {
    parts.push(String.fromCharCode.apply(null, /** @type {any} */ (bytes.subarray(at, at + TEXT_CHUNK))))
  }
  return parts.join('')
}

/**
 * The bytes of a text `bytesToText` made; null for a text with a character above 255, which no
 * version wrote.
 * @param {string} text
 */
export function textToBytes (text) {
  const bytes = new Uint8Array(text.length)
  for (let at = 0; at < text.length; at++) {
    const code = text.charCodeAt(at)
    if (code > 255) return null
    bytes[at] = code
  }
  return bytes
}

/**
 * The bytes of a document or state vector as a record holds it. A stored text that is not one
 * byte a character (a damaged database) fails here, as a document Yjs cannot read does.
 * @param {HeldBytes} held
 * @returns {Uint8Array}
 */
export function heldBytes (held) {
  if (typeof held !== 'string') return held
  const bytes = textToBytes(held)
  if (bytes === null) throw new Error("The note's stored document can't be read.")
  return bytes
}
