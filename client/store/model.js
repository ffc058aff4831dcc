// The in-memory model: every note and notebook of the signed-in user, for the life of the page.
// The maps hold the very objects the rest of the client reads; the database is the copy behind.

/** @typedef {import('./records.js').NoteRecord} NoteRecord */
/** @typedef {import('./records.js').NotebookRecord} NotebookRecord */

/**
 * @typedef {object} CurrentUser
 * @property {string} sub identity subject; names the database and owns new records
 * @property {string} name
 * @property {string} email
 * @property {boolean} email_verified
 */

/**
 * Notes by id, in insertion order: database key order after `loadAll`, then as added. Sorted
 * queries keep this order among equal keys.
 * @type {Map<string, NoteRecord>}
 */
export const notesById = new Map()

/** @type {Map<string, NotebookRecord>} */
export const notebooksById = new Map()

/**
 * The signed-in user. Replaced whole by `setCurrentUser`, never changed in place.
 * @type {CurrentUser}
 */
export let currentUser = { sub: '', name: '', email: '', email_verified: false }

/**
 * Replaces the signed-in user. Boot calls it before `openStore`.
 * @param {CurrentUser} user
 */
export function setCurrentUser (user) {
  currentUser = {
    sub: user.sub,
    name: user.name,
    email: user.email,
    email_verified: user.email_verified
  }
}
