// Last-writer-wins field registers. A register is never changed in place: writers and merges
// build new maps, so the sync engine can keep the map it sent and compare it afterwards.

/**
 * One last-writer-wins value with its time.
 * @typedef {object} FieldRegister
 * @property {unknown} v any value that has a JSON text
 * @property {number} t whole milliseconds since the epoch
 */

/** @typedef {Record<string, FieldRegister>} RegisterMap */

/**
 * The one factory of registers.
 * @param {unknown} v
 * @param {number} t
 * @returns {FieldRegister}
 */
export const newRegister = (v, t) => ({ v, t })

/**
 * The value of the named register, or the fallback when the map has none. A register holding
 * null, false, 0 or an empty text is a value, not an absence.
 * @param {RegisterMap | undefined} registers
 * @param {string} name
 * @param {unknown} [fallback]
 */
export function fieldValue (registers, name, fallback) {
  return registers != null && Object.hasOwn(registers, name) ? registers[name].v : fallback
}

/**
 * Whether the map holds a register. It makes nothing, unlike a list of its keys: sync asks it of
 * every note on every run, and 30,000 notes' key lists cost the page about 6 MiB.
 * @param {RegisterMap | null | undefined} registers
 */
export function hasEntries (registers) {
  if (registers == null) return false
  for (const name in registers) if (Object.hasOwn(registers, name)) return true
  return false
}

/**
 * The time for a register that replaces `previous`: now, but always past the old time, so two
 * writes in one millisecond or a clock running behind still order correctly. Never past the
 * largest whole number a double holds exactly: beyond it times no longer count up.
 * @param {FieldRegister | undefined} previous
 * @returns {number}
 */
export function nextStamp (previous) {
  return Math.min(Number.MAX_SAFE_INTEGER, Math.max(Date.now(), (previous ? previous.t : 0) + 1))
}

/**
 * Whether `incoming` beats `current`. Equal times fall back to comparing JSON texts code unit by
 * code unit, so every device picks the same winner whatever order registers arrive in.
 * @param {FieldRegister | undefined} current
 * @param {FieldRegister} incoming
 */
export function registerWins (current, incoming) {
  if (current === undefined) return true
  if (incoming.t !== current.t) return incoming.t > current.t
  return JSON.stringify(incoming.v) > JSON.stringify(current.v)
}

/**
 * Merges `incoming` into a copy of `local`; neither argument is changed and the winning register
 * objects are kept as they are.
 * @param {RegisterMap | undefined} local
 * @param {RegisterMap | undefined} incoming
 * @returns {RegisterMap}
 */
export function mergeFields (local, incoming) {
  const merged = { ...local }
  if (incoming == null) return merged
  for (const name of Object.keys(incoming)) {
    const register = incoming[name]
    if (registerWins(Object.hasOwn(merged, name) ? merged[name] : undefined, register)) {
      // Defined rather than assigned: a field named "__proto__" must stay a field.
      Object.defineProperty(merged, name, {
        value: register, enumerable: true, writable: true, configurable: true
      })
    }
  }
  return merged
}

/**
 * A copy of `registers` with `register` under `name`.
 * @param {RegisterMap} registers
 * @param {string} name
 * @param {FieldRegister} register
 * @returns {RegisterMap}
 */
export const withRegister = (registers, name, register) => ({ ...registers, [name]: register })
