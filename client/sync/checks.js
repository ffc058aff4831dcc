// Every note and notebook entry from the service is checked where it comes in: a reply can hold
// anything, and a register or person of the wrong shape, once stored, would break every later
// read of the record. What can be repaired is; what cannot is dropped.

import { soundPeople, soundRegisters, soundRole } from '../store/index.js'

const isPlainObject = value => typeof value === 'object' && value !== null && !Array.isArray(value)

/** What an entry that names no record fails with: that entry's failure, not the run's. */
export class UnreadableEntry extends Error {}

/**
 * The entry with its owner, role, people and registers in the shapes the store keeps; `updates`,
 * `created`, `bytes` and `full` are read where they are used.
 * @template {object} T
 * @param {T} entry
 * @param {'note' | 'notebook'} kind
 * @returns {T & { id: string, owner: string, role: 'owner' | 'editor' | 'viewer', people: any[], f: object, u?: object }}
 * @throws {UnreadableEntry} when the entry is not an object with a text id
 */
export function checkedEntry (entry, kind) {
  if (!isPlainObject(entry) || typeof (/** @type {any} */ (entry)).id !== 'string') {
    throw new UnreadableEntry(`The service sent a ${kind} that can't be read.`)
  }
  const given = /** @type {any} */ (entry)
  const checked = {
    ...given,
    owner: typeof given.owner === 'string' ? given.owner : '',
    role: soundRole(given.role),
    people: soundPeople(given.people),
    f: soundRegisters(given.f)
  }
  if (kind === 'note') checked.u = soundRegisters(given.u)
  return checked
}
