// Checks of what the store takes in from outside: the notes service's replies and records stored
// by earlier versions. A register or person of the wrong shape would make every later read of it
// throw, so each is repaired or dropped where it comes in, and never reaches a screen.

/** @typedef {import('./registers.js').RegisterMap} RegisterMap */
/** @typedef {import('./records.js').Person} Person */

const isPlainObject = value => typeof value === 'object' && value !== null && !Array.isArray(value)

/**
 * Whether `register` is one the store can merge and read: an object with a value and a time in
 * whole milliseconds that the client can still count past.
 * @param {unknown} register
 */
export const isSoundRegister = register =>
  isPlainObject(register) && Object.hasOwn(/** @type {object} */ (register), 'v') &&
  Number.isSafeInteger(/** @type {any} */ (register).t) && /** @type {any} */ (register).t >= 0

/**
 * Whether every register of the map is sound. It runs over every stored record at load, so it
 * makes nothing: a key list and a closure for each of 30,000 records' four maps cost memory the
 * page kept.
 * @param {Record<string, unknown>} registers
 */
function allSound (registers) {
  for (const name in registers) {
    if (Object.hasOwn(registers, name) && !isSoundRegister(registers[name])) return false
  }
  return true
}

/**
 * The sound registers of a map: the map itself when all are, else a copy without the others; an
 * empty map for anything that is not a map.
 * @param {unknown} map
 * @returns {RegisterMap}
 */
export function soundRegisters (map) {
  if (!isPlainObject(map)) return {}
  const registers = /** @type {Record<string, unknown>} */ (map)
  if (allSound(registers)) return /** @type {RegisterMap} */ (registers)
  /** @type {RegisterMap} */
  const kept = {}
  for (const name of Object.keys(registers)) {
    if (!isSoundRegister(registers[name])) continue
    // Defined rather than assigned: a field named "__proto__" must stay a field.
    Object.defineProperty(kept, name, { value: registers[name], enumerable: true, writable: true, configurable: true })
  }
  return kept
}

const ROLES = new Set(['owner', 'editor', 'viewer'])

/**
 * A role text as the store keeps it; anything else counts as the least right.
 * @param {unknown} role
 * @returns {'owner' | 'editor' | 'viewer'}
 */
export const soundRole = role => (typeof role === 'string' && ROLES.has(role) ? ROLE_TEXTS[role] : 'viewer')

// The texts of the roles themselves: a role read back from the store is a text of its own in every
// record, the role it names one shared text.
const ROLE_TEXTS = /** @type {Record<string, 'owner' | 'editor' | 'viewer'>} */ ({ owner: 'owner', editor: 'editor', viewer: 'viewer' })

const textOr = (value, fallback = '') => (typeof value === 'string' ? value : fallback)

/** @param {any} person */
const isSoundPerson = person => isPlainObject(person) && typeof person.sub === 'string' &&
  typeof person.name === 'string' && typeof person.email === 'string' && ROLES.has(person.role) &&
  typeof person.me === 'boolean'

/**
 * The people of a reply or record: every entry an object with a text `sub`, its name, e-mail and
 * role as texts (empty, or the least right, when not), and `me` a boolean; other entries dropped.
 * @param {unknown} list
 * @returns {Person[]}
 */
export function soundPeople (list) {
  if (!Array.isArray(list)) return []
  if (list.every(isSoundPerson)) return list
  return list.filter(person => isPlainObject(person) && typeof person.sub === 'string').map(person => ({
    sub: person.sub,
    name: textOr(person.name),
    email: textOr(person.email),
    role: soundRole(person.role),
    me: person.me === true
  }))
}

const REGISTER_KEYS = ['f', 'u', 'pf', 'pu']

/**
 * Repairs a stored note or notebook in place, so that one written before these checks, or by a
 * reply no longer trusted, can still be shown. Like the checks it calls, it makes nothing for a
 * sound record.
 * @param {Record<string, any>} record
 */
export function repairStoredRecord (record) {
  for (let index = 0; index < REGISTER_KEYS.length; index++) {
    const key = REGISTER_KEYS[index]
    if (key in record) record[key] = soundRegisters(record[key])
  }
  record.people = soundPeople(record.people)
  record.role = soundRole(record.role)
}
