// Notifications on a plain web page: the browser's permission and the Web Push subscription that
// lets the notes service reach this browser while the app is closed. Never used in a native shell.

import { fromBase64 } from '../sync/base64.js'
import { apiRequest } from '../sync/api.js'
import { toast } from '../ui/kit.js'

/**
 * The bytes of a Base64url text (the push key's form): "-" and "_" become "+" and "/", padding
 * is added up to a multiple of four. Throws the engine's error for a text that is not Base64url.
 * @param {string} text
 * @returns {Uint8Array<ArrayBuffer>}
 */
export function base64UrlToBytes (text) {
  const base64 = text.replace(/-/g, '+').replace(/_/g, '/')
  return /** @type {Uint8Array<ArrayBuffer>} */ (fromBase64(base64 + '='.repeat((4 - (base64.length % 4)) % 4)))
}

/** How long the browser's push service has to answer: a browser without one never does. */
export const PUSH_WAIT = 15_000

/**
 * The browser's subscription to push, made when there is none; rejects once PUSH_WAIT has passed
 * without an answer.
 * @param {PushManager} pushManager
 * @param {Uint8Array<ArrayBuffer>} key
 * @returns {Promise<PushSubscription>}
 */
function subscription (pushManager, key) {
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let timer
  const late = new Promise((_resolve, reject) => {
    timer = setTimeout(() => reject(new Error("the browser's push service didn't answer.")), PUSH_WAIT)
  })
  const asked = (async () => await pushManager.getSubscription() ??
    await pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: key }))()
  return /** @type {Promise<PushSubscription>} */ (Promise.race([asked, late])).finally(() => clearTimeout(timer))
}

/**
 * Subscribes the registered service worker to push, once it is active; without an active worker
 * there is nothing to subscribe and the page shows reminders while it is open.
 */
async function subscribePush () {
  // getRegistration settles also when no worker is registered; serviceWorker.ready would not.
  const registration = await globalThis.navigator?.serviceWorker?.getRegistration?.()
  if (!registration?.active || !registration.pushManager) return
  const reply = await apiRequest('GET', '/api/push/key')
  if (typeof reply?.key !== 'string' || reply.key === '') throw new Error('The service sent no push key.')
  const subscribed = await subscription(registration.pushManager, base64UrlToBytes(reply.key))
  await apiRequest('POST', '/api/push/subscribe', subscribed.toJSON())
}

/**
 * Turns reminder notifications on in this browser. Resolves true when reminders can be shown;
 * with `verbose` a toast says how it went. Never rejects.
 * @param {boolean} verbose
 * @returns {Promise<boolean>}
 */
export async function enableWebNotifications (verbose) {
  const say = text => { if (verbose) toast(text) }
  try {
    const WebNotification = globalThis.Notification
    if (WebNotification == null) {
      say("This browser can't show notifications.")
      return false
    }
    let permission = WebNotification.permission
    if (permission === 'default') permission = await WebNotification.requestPermission()
    if (permission !== 'granted') {
      say("Notifications are blocked for this site in your browser's settings.")
      return false
    }
    await subscribePush()
    say('Reminders will show as notifications on this device.')
    return true
  } catch (error) {
    say("Couldn't turn on notifications: " + (error instanceof Error && error.message ? error.message : String(error)))
    return false
  }
}
