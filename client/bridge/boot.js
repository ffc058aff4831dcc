// What the client does once its page has loaded: find out who is signed in, open and load that
// user's store, start the interface and sync, and tell the shell the app is up. Every reload
// (after sign-in and after sign-out) runs it again from the start.

// The editor panel registers its doors, through which the app shell opens it.
import '../editor/panel.js'
import { applyRemoteAwareness } from '../editor/presence.js'
import { ME_KEY } from '../keys.js'
import { fromServer, startReminders } from '../reminders/reminders.js'
import { loadInvites } from '../sharing/invites.js'
import { emitChange, loadAll, loadFirst, openStore, setCurrentUser } from '../store/index.js'
import { ApiError, apiRequest } from '../sync/api.js'
import { startSync } from '../sync/engine.js'
import { setSyncHandlers } from '../sync/live.js'
import { toast } from '../ui/kit.js'
import { startShell } from '../ui/shell.js'
import { parseRoute, routeView } from '../ui/routes.js'
import { newNote } from '../ui/views.js'
import { offlineScreen, signedOutBanner, signInScreen } from './screens.js'
import { isDesktop, listenShellEvent } from '../platform/shell.js'
import { signOut } from './signin.js'

/** A rejection handler for background work whose failure is reported elsewhere or not at all. */
const warn = what => error => console.warn(`Tessik Notes: ${what} failed.`, error)

/**
 * The profile cached by the last successful start, or null when there is none or it cannot be
 * read.
 * @returns {{ sub: string, name: string, email: string, email_verified: boolean } | null}
 */
export function cachedProfile () {
  try {
    const profile = JSON.parse(localStorage.getItem(ME_KEY) ?? 'null')
    return profile !== null && typeof profile === 'object' && typeof profile.sub === 'string' && profile.sub !== ''
      ? profile
      : null
  } catch {
    return null
  }
}

/** Who is signed in: the service's answer, else the cached profile; null when a start screen shows. */
async function findProfile () {
  try {
    const profile = await apiRequest('GET', '/api/me')
    try {
      localStorage.setItem(ME_KEY, JSON.stringify(profile))
    } catch {
      // Without storage the next offline start finds no profile and shows the offline screen.
    }
    return profile
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) {
      signInScreen()
      return null
    }
    const profile = cachedProfile()
    if (profile === null) offlineScreen()
    return profile
  }
}

/**
 * Whether the first screen of this route can be drawn from the newest notes alone.
 * @param {string} hash
 */
export function firstScreenFromIndex (hash) {
  const view = routeView(parseRoute(hash))
  return view !== null && view.kind !== 'reminders'
}

/** The longest wait for the first screen's frame before the rest of the start goes on. */
export const FRAME_WAIT = 250

/** The longest the first screen waits for the page's own fonts. */
const FONT_WAIT = 1000

/**
 * Loads the page's own fonts; resolves once they are in, or after FONT_WAIT at the latest. The
 * first screen is drawn in them, so its cards are measured once: drawn in a stand-in font, they
 * change height when the fonts come, and what the user reads moves.
 * @returns {Promise<void>}
 */
function loadFonts () {
  /** @type {Promise<unknown>[]} */
  const loads = []
  document.fonts?.forEach?.(face => { loads.push(face.load().catch(() => {})) })
  if (loads.length === 0) return Promise.resolve()
  return new Promise(resolve => {
    setTimeout(resolve, FONT_WAIT)
    Promise.all(loads).then(() => resolve())
  })
}

/**
 * Resolves once the next frame has been drawn, or after FRAME_WAIT at the latest: a page hidden
 * after the frame was asked for (the window closed to the tray at once, or minimised) draws no
 * frame until it is shown again, and the planner and sync, which start after this, must not wait
 * for that.
 */
const nextFrame = () => new Promise(resolve => {
  if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') {
    resolve()
    return
  }
  setTimeout(resolve, FRAME_WAIT)
  requestAnimationFrame(() => setTimeout(resolve, 0))
})

/**
 * Starts the client. Runs once per page load; a rejection is for the caller to show as the
 * error screen. Background work it starts (the first sync, the invitations) reports its own
 * failures.
 * @returns {Promise<void>}
 */
export async function boot () {
  const profile = await findProfile()
  if (profile === null) return
  setCurrentUser({
    sub: profile.sub,
    name: profile.name ?? '',
    email: profile.email ?? '',
    email_verified: Boolean(profile.email_verified)
  })
  const fonts = loadFonts()
  await openStore(profile.sub)
  // A view listed by edit time draws from the newest notes before the rest are read; anything
  // else (a note opened by its route, the reminders by due time) needs the whole store first.
  const firstScreen = firstScreenFromIndex(location.hash)
  await (firstScreen ? loadFirst() : loadAll())
  await fonts
  // Before anything can call them.
  setSyncHandlers({
    invites: loadInvites, awareness: applyRemoteAwareness, reminder: fromServer, notice: text => toast(text)
  })
  startShell(signOut, () => { location.hash = '#/settings' })
  listenShellEvent('quick-note', () => newNote('note'))
  listenShellEvent('quick-list', () => newNote('list'))
  if (firstScreen) {
    // After the first screen has been drawn; the redraw keeps the cards and the scroll position.
    await nextFrame()
    await loadAll()
    emitChange({ all: true })
  }
  startReminders()
  startSync().catch(warn('Starting sync'))
  loadInvites()
  document.addEventListener('signed-out', () => signedOutBanner(), { once: true })
  const shell = globalThis.__SHELL__
  if (isDesktop() && shell?.core?.invoke) {
    // The shell carries on the same whether or not it heard this.
    Promise.resolve().then(() => shell.core.invoke('app_ready')).catch(warn('Telling the shell the app is up'))
  }
}
