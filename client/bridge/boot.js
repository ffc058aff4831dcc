// What the client does once its page has loaded: find out who is signed in, open and load that
// user's store, start the interface and sync, and tell the shell the app is up. Every reload
// (after sign-in and after sign-out) runs it again from the start.

import { applyRemoteAwareness } from '../editor/presence.js'
import { ME_KEY } from '../keys.js'
import { fromServer, startReminders } from '../reminders/reminders.js'
import { loadInvites } from '../sharing/invites.js'
import { loadAll, openStore, setCurrentUser } from '../store/index.js'
import { ApiError, apiRequest } from '../sync/api.js'
import { startSync } from '../sync/engine.js'
import { setSyncHandlers } from '../sync/live.js'
import { toast } from '../ui/kit.js'
import { startShell } from '../ui/shell.js'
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
  await openStore(profile.sub)
  await loadAll()
  // Before anything can call them.
  setSyncHandlers({
    invites: loadInvites, awareness: applyRemoteAwareness, reminder: fromServer, notice: text => toast(text)
  })
  startShell(signOut, () => { location.hash = '#/settings' })
  startReminders()
  startSync().catch(warn('Starting sync'))
  loadInvites()
  listenShellEvent('quick-note', () => newNote('note'))
  listenShellEvent('quick-list', () => newNote('list'))
  document.addEventListener('signed-out', () => signedOutBanner(), { once: true })
  const shell = globalThis.__SHELL__
  if (isDesktop() && shell?.core?.invoke) {
    // The shell carries on the same whether or not it heard this.
    Promise.resolve().then(() => shell.core.invoke('app_ready')).catch(warn('Telling the shell the app is up'))
  }
}
