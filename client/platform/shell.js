// Where the client runs, and the few things its surroundings do for it: native commands,
// notifications, links opened outside, files handed to the user and the shell's events.
// Nothing is remembered: every test looks at the page again, so a bridge object that appears
// later counts from then on.

/** How long a web download's object address stays valid. */
const DOWNLOAD_URL_LIFETIME = 60000
/** The icon of web notifications. */
const WEB_NOTIFICATION_ICON = '/img/icon-192.png'

const shellObject = () => globalThis.__SHELL__
const ipcObject = () => globalThis.__SHELL_IPC__

/** True when the page holds the desktop shell's bridge (either of its two objects). */
export const isDesktop = () => ipcObject() != null || shellObject() != null

/** Phone shells bring a bridge library of their own; this program never carries one. */
export const isPhone = () => false

/** True inside any native shell: the desktop one here. */
export const isNative = () => isDesktop() || isPhone()

/**
 * "desktop" inside the desktop shell, else "web".
 * @returns {string}
 */
export const platformName = () => (isDesktop() ? 'desktop' : 'web')

/**
 * Calls a native command and hands back the shell's promise unchanged: it resolves with the
 * command's JSON result or rejects with its error text. Callers test `isDesktop` first.
 * @param {string} command
 * @param {Record<string, unknown>} [args]
 * @returns {Promise<unknown>}
 */
export function shellInvoke (command, args = {}) {
  const shell = shellObject()
  if (shell != null) return shell.core.invoke(command, args)
  const ipc = ipcObject()
  if (ipc != null) return ipc.invoke(command, args)
  return Promise.reject(new Error('The desktop shell is not there to run ' + command + '.'))
}

/**
 * Subscribes to a shell event for the life of the page; `callback` gets the event's payload.
 * Does nothing outside the desktop or when the shell offers no event subscription.
 * @param {string} name
 * @param {(payload: unknown) => void} callback
 */
export function listenShellEvent (name, callback) {
  if (!isDesktop()) return
  const listen = shellObject()?.event?.listen
  if (typeof listen !== 'function') return
  Promise.resolve(listen(name, message => callback(message?.payload))).catch(error => {
    console.warn(`Tessik Notes: listening to the shell's "${name}" event failed.`, error)
  })
}

/**
 * The quick commands' failures are dropped on purpose: the client carries on as if they had
 * worked, and the shell has already done what it could.
 */
const dropShellFailure = () => {}

/**
 * Shows a notification. On the desktop the shell shows it (tag and note id are not used);
 * the promise always resolves. On the web it needs the granted permission.
 * @param {string} title
 * @param {string} body
 * @param {string} tag
 * @param {string} noteId
 * @returns {Promise<void>}
 */
export async function notifyUser (title, body, tag, noteId) {
  if (isDesktop()) {
    await shellInvoke('notify', { title, body }).catch(dropShellFailure)
    return
  }
  const WebNotification = globalThis.Notification
  if (WebNotification == null || WebNotification.permission !== 'granted') return
  const registration = await globalThis.navigator?.serviceWorker?.getRegistration?.()
  if (registration != null) {
    await registration.showNotification(title, { body, tag, icon: WEB_NOTIFICATION_ICON, data: { noteId } })
    return
  }
  // A page notification shows itself once made; nothing more is done with it.
  new WebNotification(title, { body, tag })
}

/**
 * A stable notification id for a text: a 31-fold hash over its UTF-16 code units, wrapped to
 * signed 32 bits at each step, then made positive below 2,000,000,000.
 * @param {string} text
 * @returns {number}
 */
export function notificationId (text) {
  let hash = 0
  for (const character of text) {
    // Outside the Basic Multilingual Plane only the high surrogate counts.
    hash = (Math.imul(hash, 31) + character.charCodeAt(0)) | 0
  }
  return Math.abs(hash) % 2000000000
}

/**
 * Opens an address outside the app: the system browser on the desktop, a new browsing context
 * on the web. Never fails.
 * @param {string} url
 * @returns {Promise<void>}
 */
export async function openExternal (url) {
  if (isDesktop()) {
    await shellInvoke('open_external', { url }).catch(dropShellFailure)
    return
  }
  globalThis.open?.(url, '_blank', 'noopener')
}

/**
 * Hands a file to the user: the shell's save dialog on the desktop (the bridge sends the bytes as
 * the one array of numbers the command reads), a download on the web. Resolves with the shell's
 * answer on the desktop (the path written, where the shell tells it; null when the user cancels)
 * and true for a download; the shell's error text rejects. Bytes already in hand (a zip just
 * made) are passed as they are, without a copy through a Blob.
 * @param {string} name
 * @param {Blob | Uint8Array} file
 * @param {string} [type] the download's type, for bytes on the web
 * @returns {Promise<unknown>}
 */
export async function saveFile (name, file, type = '') {
  if (isDesktop()) {
    const bytes = file instanceof Uint8Array ? file : new Uint8Array(await file.arrayBuffer())
    return shellInvoke('save_file', { name, bytes })
  }
  const blob = file instanceof Uint8Array ? new Blob([/** @type {Uint8Array<ArrayBuffer>} */ (file)], { type }) : file
  const address = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = address
  link.download = name
  document.body.append(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(address), DOWNLOAD_URL_LIFETIME)
  return true
}
