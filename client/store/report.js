// Where the store puts failures it has decided not to pass on. The store has no screen of its own,
// so these go to the console, where a developer looks; what the user sees is decided by callers.

/**
 * A rejection handler for a write whose failure the store deliberately drops (the record stays
 * right in memory and is written again after its next change).
 * @param {string} what what was being done, for the console line
 * @returns {(error: unknown) => void}
 */
export const reportIgnored = what => error => {
  console.warn(`Tessik Notes store: ${what} failed and was skipped.`, error)
}

/**
 * Reports an exception thrown by a listener without stopping the others from hearing the notice.
 * @param {unknown} error
 */
export function reportListenerError (error) {
  if (typeof globalThis.reportError === 'function') globalThis.reportError(error)
  else console.error('Tessik Notes store: a change listener failed.', error)
}
