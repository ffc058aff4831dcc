// Field registers on the service side: the client's last-writer-wins rule, and the checks a
// pushed register map must pass before anything of it is stored.

import { httpError, isUuid } from './http.js'
import { MAX_FIELDS, MAX_FIELD_MAP_BYTES, MAX_REGISTER_BYTES, MAX_REGISTER_LEAD_MS, MAX_VALUE_DEPTH } from './limits.js'

// Field names are short identifiers; this also keeps "__proto__" and friends out of the maps.
const FIELD_NAME = /^[A-Za-z][A-Za-z0-9_]{0,63}$/

/** @typedef {{ v: any, t: number }} FieldRegister */

/** The fields the app writes, by map: a note's shared ones, each person's own, a notebook's. */
export const NOTE_FIELDS = new Set(['kind', 'colour', 'notebook', 'binned', 'reminder'])
export const USER_FIELDS = new Set(['pinned', 'archived', 'tags'])
export const NOTEBOOK_FIELDS = new Set(['name', 'stack', 'sort', 'deleted'])

/** The one factory of a register record. */
export const newRegister = (v, t) => ({ v, t })

/**
 * Merges `incoming` over `local` by the client's rule: a greater `t` wins; with equal times the
 * greater JSON text of `v` (compared code unit by code unit) wins, so every replica picks the
 * same value in any order. Neither map is changed.
 * @returns {Record<string, FieldRegister>}
 */
export function mergeFields (local, incoming) {
  const merged = { ...local }
  for (const name of Object.keys(incoming)) {
    const theirs = incoming[name]
    const mine = Object.hasOwn(merged, name) ? merged[name] : undefined
    if (!mine || theirs.t > mine.t || (theirs.t === mine.t && JSON.stringify(theirs.v) > JSON.stringify(mine.v))) {
      merged[name] = theirs
    }
  }
  return merged
}

/** True when `value` nests arrays and objects deeper than `limit`; walks without recursion. */
function nestsDeeperThan (value, limit) {
  const pending = [[value, 1]]
  while (pending.length > 0) {
    const [item, depth] = pending.pop()
    if (item === null || typeof item !== 'object') continue
    if (depth > limit) return true
    for (const child of Object.values(item)) pending.push([child, depth + 1])
  }
  return false
}

/** The names whose register differs (by object) between two maps. */
export const changedNames = (before, after) =>
  Object.keys(after).filter(name => !Object.hasOwn(before, name) || before[name] !== after[name])

/**
 * Checks a pushed register map and returns a clean copy holding only {v, t} per name. A missing
 * map counts as empty. Only the fields the app writes are taken: any other would take room in
 * the note's budget that the app's own fields need. A time further ahead of `now` than
 * MAX_REGISTER_LEAD_MS is refused: it would win over every later write, the pusher's own
 * included. Throws a 400 naming what is wrong.
 * @param {unknown} value
 * @param {string} what "f" or "u", for the message
 * @param {number} now the service's clock
 * @param {Set<string>} known the names the map may hold
 */
export function checkRegisters (value, what, now, known) {
  if (value === undefined) return {}
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw httpError(400, `The ${what} fields must be an object.`)
  }
  const names = Object.keys(value)
  if (names.length > MAX_FIELDS) throw httpError(400, `Too many ${what} fields.`)
  const clean = {}
  for (const name of names) {
    const register = value[name]
    if (!FIELD_NAME.test(name)) throw httpError(400, `"${name.slice(0, 40)}" isn't a valid field name.`)
    if (!known.has(name)) throw httpError(400, `"${name}" isn't a field of this app.`)
    if (register === null || typeof register !== 'object' || Array.isArray(register) ||
        !Object.hasOwn(register, 'v') || !Number.isSafeInteger(register.t) || register.t < 0) {
      throw httpError(400, `The field ${name} must be a register with a value and a time.`)
    }
    if (register.t > now + MAX_REGISTER_LEAD_MS) {
      throw httpError(400, `The time of the field ${name} is too far ahead of the service's clock.`)
    }
    // Checked before anything turns the value into text, which recurses once per level.
    if (nestsDeeperThan(register.v, MAX_VALUE_DEPTH)) throw httpError(400, `The field ${name} nests too deeply.`)
    if (JSON.stringify(register.v).length > MAX_REGISTER_BYTES) throw httpError(400, `The field ${name} is too large.`)
    clean[name] = newRegister(register.v, register.t)
  }
  return clean
}

/** The length of the JSON text of the registers of `fields` named in `known`. */
const knownLength = (fields, known) =>
  JSON.stringify(Object.fromEntries(Object.entries(fields).filter(([name]) => known.has(name)))).length

/**
 * A merged register map as it is stored, refused with 413 when the app's own fields in it would
 * grow past MAX_FIELD_MAP_BYTES, so that no note can swell the pages everyone who has it pulls.
 * Fields of other names stored before they were refused are kept, outside the budget, so they
 * cannot crowd out the app's own. A map stored larger before the limit existed may still change
 * as long as it does not grow.
 * @param {Record<string, FieldRegister>} fields
 * @param {'note' | 'notebook'} kind for the message
 * @param {Set<string>} known the app's own names in this map
 * @param {Record<string, FieldRegister>} [before] the map as stored so far
 * @returns {string} the JSON text to store
 */
export function storedFields (fields, kind, known, before = {}) {
  const text = JSON.stringify(fields)
  // Where every name is the app's own, the budget's text is the stored text itself.
  const length = Object.keys(fields).every(name => known.has(name)) ? text.length : knownLength(fields, known)
  if (length > MAX_FIELD_MAP_BYTES && length > knownLength(before, known)) {
    throw httpError(413, `The fields of this ${kind} are too large to store.`)
  }
  return text
}

/** Checks the shared fields the service itself reads; throws a 400 for a value it cannot use. */
export function checkNoteFields (f) {
  if (Object.hasOwn(f, 'notebook') && f.notebook.v !== null && !isUuid(f.notebook.v)) {
    throw httpError(400, "A note's notebook must be a notebook id or null.")
  }
  // The service delivers what `at` says; a value that is no record is never delivered at all.
  const reminder = Object.hasOwn(f, 'reminder') ? f.reminder.v : null
  if (reminder !== null && typeof reminder === 'object' && !Array.isArray(reminder) && !isReminderTime(reminder.at)) {
    throw httpError(400, `The field reminder must hold its time "at" as ISO 8601 text of at most ${MAX_REMINDER_AT} characters.`)
  }
}

/** The longest reminder time taken: ISO 8601 with a six-digit year, nanoseconds and an offset. */
export const MAX_REMINDER_AT = 40
// The date and time ISO 8601 writes in full, to the second at least, in UTC or with an offset.
const ISO_TIME = /^[+-]?\d{4,6}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d{1,9})?(?:Z|[+-]\d\d:\d\d)$/

/**
 * Whether a reminder's `at` is a time the service relays: the app writes it with the engine's
 * ISO conversion, so anything else (a date followed by a long comment) is no reminder of ours.
 * @param {unknown} at
 */
export const isReminderTime = at => typeof at === 'string' && at.length <= MAX_REMINDER_AT && ISO_TIME.test(at) && Number.isFinite(Date.parse(at))

/** The notebook id a note's merged fields file it in, or null. */
export const notebookOf = f => (f.notebook && isUuid(f.notebook.v) ? f.notebook.v.toLowerCase() : null)

/**
 * The reminder the service should deliver for merged note fields: {at (ms), text (the stored
 * `at` exactly)}, or null when there is none, it cannot be read, or the note is in the bin.
 */
export function reminderOf (f) {
  const value = f.reminder?.v
  if (!value || typeof value !== 'object' || typeof value.at !== 'string') return null
  if (f.binned?.v === true) return null
  // One stored before the check existed is kept but not relayed.
  if (!isReminderTime(value.at)) return null
  const at = Date.parse(value.at)
  return Number.isFinite(at) ? { at, text: value.at } : null
}
