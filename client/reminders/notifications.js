// Turning reminder notifications on. Loaded on first use: the first reminder set after a start
// asks quietly, and the settings ask with an explanation.

import { isDesktop } from '../platform/shell.js'
import { toast } from '../ui/kit.js'

export const DESKTOP_NOTICE = "Tessik Notes shows reminders while it's running (it keeps running in the tray)."

// The browser's permission and push subscription live in a module of their own, which only a
// plain web page loads.
const webPush = import.meta.glob('./web-push.js')

/**
 * Resolves true when reminders can be shown on this device; `verbose` explains the outcome in a
 * toast. Never rejects.
 * @param {boolean} verbose
 * @returns {Promise<boolean>}
 */
export async function enableNotifications (verbose) {
  try {
    if (isDesktop()) {
      // The page keeps running in the tray and the shell shows notifications without asking.
      if (verbose) toast(DESKTOP_NOTICE)
      return true
    }
    const load = webPush['./web-push.js']
    if (load === undefined) throw new Error('this build cannot show notifications in a browser.')
    const module = /** @type {{ enableWebNotifications: (verbose: boolean) => Promise<boolean> }} */ (await load())
    return await module.enableWebNotifications(verbose)
  } catch (error) {
    if (verbose) toast("Couldn't turn on notifications: " + (error instanceof Error ? error.message : String(error)))
    return false
  }
}
