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
 * @property {(text: string) => unknown} notice something sync did to the user's notes that they
 *   must hear of once (a refused change, a note moved out of a notebook)
 */

/** @type {SyncHandlers} */
export const syncHandlers = {
  invites: () => {},
  awareness: () => {},
  reminder: () => {},
  notice: () => {}
}

/**
 * Replaces the handlers present in `handlers`; those left out stay as they are.
 * @param {Partial<SyncHandlers>} handlers
 */
export function setSyncHandlers (handlers) {
  for (const name of ['invites', 'awareness', 'reminder', 'notice']) {
    if (typeof handlers[name] === 'function') syncHandlers[name] = handlers[name]
  }
}

/**
 * The engine registers these here, so the live channel can ask for a run, and push and merge can
 * name an item that did not get through (`itemFailed` of the engine: key, text, retry).
 */
export const syncDoors = {
  /** @type {(ms: number) => void} */
  scheduleSync: () => {},
  /** @type {(key: string, text: string, retry?: boolean) => void} */
  itemFailed: () => {}
}

/**
 * Tells the user `text` through the notice handler. A failing handler is reported and does not
 * stop sync.
 * @param {string} text
 */
export function tellUser (text) {
  try {
    Promise.resolve(syncHandlers.notice(text)).catch(reportNotice)
  } catch (error) {
    reportNotice(error)
  }
}

const reportNotice = error => console.warn('Tessik Notes sync: showing a notice failed.', error)
