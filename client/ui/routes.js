// Routes of the app: the location hash's words, the view each shows and the way back from a
// route that opens something over a view. Below the shell, the views and the cards, so all of them
// can use it.

import { ui } from './state.js'

/** Drag data type of a note card being dragged. */
export const NOTE_DRAG_TYPE = 'text/x-note'

const VIEW_WORDS = new Set(['notes', 'reminders', 'untagged', 'shared', 'archive', 'bin'])

/**
 * Splits a location hash into its route word and argument. The whole rest is percent-decoded
 * before it is split, so a tag holding "/" comes back whole; a malformed escape reads as the
 * empty route (the Notes view).
 * @param {string} hash
 * @returns {{ word: string, arg: string }}
 */
export function parseRoute (hash) {
  let rest = hash.startsWith('#') ? hash.slice(1) : hash
  if (rest.startsWith('/')) rest = rest.slice(1)
  try {
    rest = decodeURIComponent(rest)
  } catch {
    return { word: '', arg: '' }
  }
  const [word, ...pieces] = rest.split('/')
  return { word, arg: pieces.join('/') }
}

/**
 * The view a route shows, or null for the routes that open something over the current view
 * (a note with its id, a new note, settings).
 * @param {{ word: string, arg: string }} parsed
 * @returns {import('./state.js').NoteView | null}
 */
export function routeView ({ word, arg }) {
  if (VIEW_WORDS.has(word)) return { kind: /** @type {import('./state.js').NoteView['kind']} */ (word) }
  if (word === 'notebook' && arg !== '') return { kind: 'notebook', id: arg }
  if (word === 'tag' && arg !== '') return { kind: 'tag', id: arg }
  if ((word === 'note' && arg !== '') || word === 'new' || word === 'new-list' || word === 'settings') return null
  return { kind: 'notes' }
}

/**
 * The hash of a view ("#/notes", "#/notebook/<id>", "#/tag/<encoded tag>", "#/<kind>").
 * @param {import('./state.js').NoteView} [view] the current view when absent
 * @returns {string}
 */
export function viewHash (view = ui.currentView) {
  if (view.kind === 'notes') return '#/notes'
  if (view.kind === 'notebook') return '#/notebook/' + view.id
  if (view.kind === 'tag') return '#/tag/' + encodeURIComponent(view.id)
  return '#/' + view.kind
}


/**
 * When the location hash is exactly `hash`, replaces the current history entry with the current
 * view's hash, so Back does not return to a closed note or dialog.
 * @param {string} hash
 */
export function leave (hash) {
  if (location.hash === hash) history.replaceState(history.state, '', viewHash())
}

