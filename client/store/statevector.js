// Yjs state vectors in the V1 encoding, read and written with Yjs's own coders so that the
// acknowledged vector can be merged without a document.

import * as Y from 'yjs'

/**
 * Decodes an encoded state vector; an empty byte array is the empty vector.
 * @param {Uint8Array} bytes
 * @returns {Map<number, number>} clock by client id
 */
export function decodeVectorMap (bytes) {
  return bytes.length === 0 ? new Map() : Y.decodeStateVector(bytes)
}

/**
 * The state vector holding, for every client in either, the larger of the two clocks.
 * @param {Uint8Array} a
 * @param {Uint8Array} b
 * @returns {Uint8Array}
 */
export function mergeStateVectors (a, b) {
  const vector = decodeVectorMap(a)
  for (const [client, clock] of decodeVectorMap(b)) {
    vector.set(client, Math.max(vector.get(client) ?? 0, clock))
  }
  return Y.encodeStateVector(vector)
}

/** Vectors already read out of stored states, by the state's byte array. */
const vectorsOfStates = new WeakMap()

/**
 * Yjs's state vector of a stored document state, read once per byte array: a note's `state` is
 * always replaced by a new array and never changed in place, so an array's vector never changes.
 * The push reads it to acknowledge what it sent, and the pull that follows to see whether the
 * service's echo of that push adds anything.
 * @param {Uint8Array} state
 * @returns {Uint8Array}
 */
export function stateVectorOf (state) {
  let vector = vectorsOfStates.get(state)
  if (vector === undefined) {
    vector = Y.encodeStateVectorFromUpdate(state)
    vectorsOfStates.set(state, vector)
  }
  return vector
}

/**
 * Moves an acknowledged state vector past the updates the service has sent. Yjs reports a
 * client in an update's own state vector only when its items start at clock 0, so an update
 * that continues where `acked` ends would otherwise leave `acked` behind and make the next push
 * send those items again. A client moves only where the update joins on without a gap.
 * @param {Uint8Array} acked
 * @param {Uint8Array[]} updates V1 updates
 * @returns {Uint8Array}
 */
export function advanceStateVector (acked, updates) {
  const vector = decodeVectorMap(acked)
  const spans = updates.map(update => Y.parseUpdateMeta(update))
  // Updates may come in any order; go round until no span joins on any more.
  let moved = true
  while (moved) {
    moved = false
    for (const { from, to } of spans) {
      for (const [client, start] of from) {
        const have = vector.get(client) ?? 0
        const end = to.get(client) ?? 0
        if (start <= have && end > have) {
          vector.set(client, end)
          moved = true
        }
      }
    }
  }
  return Y.encodeStateVector(vector)
}
