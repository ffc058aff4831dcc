// Change notices and the local change hook. Notices are gathered per microtask, so code that
// changes many records in one go makes listeners rebuild once.

import { reportListenerError } from './report.js'

/**
 * Exactly one of {all: true}, {note: id} or {notebook: id}.
 * @typedef {{ all?: true, note?: string, notebook?: string }} StoreChange
 */

/** @type {Set<{ listener: (change: StoreChange) => void }>} */
const changeListeners = new Set()

/** @type {{ notes: Set<string>, notebooks: Set<string>, all: boolean } | null} */
let changeBatch = null

/** @type {() => void} */
let localChangeHook = () => {}

/** Counts every change told, at once rather than when its notice goes out. */
let generation = 0

/**
 * A number that differs after every change of the records in memory (told through
 * `emitChange`, or a load through `markLoaded`): what is worked out from the whole store can be
 * kept while it holds.
 * @returns {number}
 */
export const storeGeneration = () => generation

/** Marks the maps as replaced by a load, which tells no one. */
export function markLoaded () {
  generation++
}

/**
 * Adds a change to the current batch, opening one (and queueing its delivery) when none is open.
 * @param {StoreChange} change
 */
export function emitChange (change) {
  const kind = changeKind(change)
  generation++
  if (changeBatch === null) {
    changeBatch = { notes: new Set(), notebooks: new Set(), all: false }
    queueMicrotask(deliverBatch)
  }
  if (kind === 'all') changeBatch.all = true
  else if (kind === 'note') changeBatch.notes.add(change.note)
  else changeBatch.notebooks.add(change.notebook)
}

/** @param {StoreChange} change */
function changeKind (change) {
  if (change != null) {
    if (change.all === true) return 'all'
    if (typeof change.note === 'string') return 'note'
    if (typeof change.notebook === 'string') return 'notebook'
  }
  throw new TypeError('A store change is {all: true}, {note: id} or {notebook: id}.')
}

function deliverBatch () {
  const batch = changeBatch
  changeBatch = null
  let notice
  if (batch.all || batch.notes.size + batch.notebooks.size > 1) notice = () => ({ all: /** @type {true} */ (true) })
  else if (batch.notes.size === 1) {
    const [note] = batch.notes
    notice = () => ({ note })
  } else {
    const [notebook] = batch.notebooks
    notice = () => ({ notebook })
  }
  // Each listener gets its own object, and one that throws does not silence the rest.
  for (const entry of changeListeners) {
    try {
      entry.listener(notice())
    } catch (error) {
      reportListenerError(error)
    }
  }
}

/**
 * Subscribes to change notices, one per batch.
 * @param {(change: StoreChange) => void} listener
 * @returns {() => void} unsubscribes; calling it again does nothing
 */
export function onStoreChange (listener) {
  const entry = { listener }
  changeListeners.add(entry)
  return () => {
    changeListeners.delete(entry)
  }
}

/**
 * Makes `fn` the one hook run after every local change. The sync engine sets it at start.
 * @param {() => void} fn
 */
export function setLocalChangeHook (fn) {
  localChangeHook = fn
}

/** Runs the local change hook; for the store's writers. */
export function runLocalChangeHook () {
  localChangeHook()
}
