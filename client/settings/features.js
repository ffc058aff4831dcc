// The features the settings dialog runs, each a module loaded on first use. A build without one
// of them still builds; using it then fails with a plain sentence.

const modules = import.meta.glob([
  '../reminders/notifications.js',
  '../export/export.js',
  '../import/enex.js',
  '../import/keep.js'
])

/** The sentence of a feature missing from this build. */
export const MISSING_FEATURE = "That part of Tessik Notes isn't in this build."

/**
 * Loads one feature module by its path from the client folder ("reminders/notifications.js").
 * @param {string} path
 * @returns {Promise<any>}
 */
export function loadFeature (path) {
  const load = modules['../' + path]
  if (!load) return Promise.reject(new Error(MISSING_FEATURE))
  return load()
}
