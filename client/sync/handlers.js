// What boot hands the sync engine and the live channel, and the engine's own door for the
// channel: modules below the engine call these without importing the engine or boot.

/**
 * One frame of the live channel, its type under `t`.
 * @typedef {{ t: string, [field: string]: unknown }} LiveMessage
 */

/**
 * What boot hands the sync engine and the channel; each does nothing until set.
 * @typedef {object} SyncHandlers
 * @property {() => unknown} invites the user's invitations changed
 * @property {(noteId: string, data: string) => unknown} awareness presence arrived for a note
 * @property {(message: LiveMessage) => unknown} reminder a reminder fell due on the service
 */

/** @type {SyncHandlers} */
export const syncHandlers = {
  invites: () => {},
  awareness: () => {},
  reminder: () => {}
}

/**
 * Replaces the handlers present in `handlers`; those left out stay as they are.
 * @param {Partial<SyncHandlers>} handlers
 */
export function setSyncHandlers (handlers) {
  for (const name of ['invites', 'awareness', 'reminder']) {
    if (typeof handlers[name] === 'function') syncHandlers[name] = handlers[name]
  }
}

/** The engine registers its scheduler here, so the live channel can ask for a run. */
export const syncDoors = {
  /** @type {(ms: number) => void} */
  scheduleSync: () => {}
}
