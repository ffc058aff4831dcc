// The start screens boot shows instead of the app (sign-in, offline, error) and the banner of a
// device that the service signed out while it was in use.

import { clear, el, icon, toast } from '../ui/kit.js'
import { isNative } from '../platform/shell.js'
import { signIn } from './signin.js'

/** The shell's refusals arrive as plain texts, everything else as errors. */
export const errorText = error => (typeof error === 'string' ? error : error?.message || String(error))

const appElement = () => document.getElementById('app')

/**
 * The frame of every start screen: both logos (the stylesheet shows one by colour scheme), then
 * the children.
 * @param {...any} children
 * @returns {HTMLElement}
 */
export function signInCard (...children) {
  return el('div', { class: 'signin' },
    el('div', { class: 'signin-card' },
      el('img', { class: 'logo light-only', src: './img/tessik-notes-light.svg', alt: 'Tessik Notes' }),
      el('img', { class: 'logo dark-only', src: './img/tessik-notes-dark.svg', alt: 'Tessik Notes' }),
      children))
}

/**
 * Runs a sign-in and reloads into the app once it worked; `failed` hears the message otherwise.
 * @param {boolean} signUp
 * @param {(message: string) => void} failed
 */
export async function signInAndReload (signUp, failed) {
  try {
    await signIn(signUp)
  } catch (error) {
    failed(errorText(error))
    return
  }
  // The web build has navigated away already.
  if (isNative()) location.reload()
}

/** Fills the page with the sign-in screen. The buttons stay active while an attempt runs. */
export function signInScreen () {
  const errorLine = el('p', { class: 'bad small', role: 'alert' })
  const show = message => { errorLine.textContent = message }
  clear(appElement(), signInCard(
    el('h1', {}, 'Your notes, everywhere'),
    el('p', { class: 'muted' },
      "Notes, checklists and notebooks on the web, your computer and your phone. They work offline and sync when you're back online."),
    el('button', { type: 'button', class: 'btn big', onclick: () => signInAndReload(false, show) }, 'Sign in with Tessik ID'),
    el('button', { type: 'button', class: 'btn ghost', onclick: () => signInAndReload(true, show) }, 'Create a free Tessik ID'),
    errorLine,
    el('p', { class: 'muted small' }, "Coming from Google Keep or Evernote? You can bring everything over once you're in.")
  ))
}

/** Fills the page with the offline screen of a device never used before; going online reloads. */
export function offlineScreen () {
  clear(appElement(), signInCard(
    el('h1', {}, "You're offline"),
    el('p', { class: 'muted' },
      'Tessik Notes needs a connection the first time you use it on this device. After that it works offline too.'),
    el('button', { type: 'button', class: 'btn', onclick: () => location.reload() }, 'Try again')
  ))
  window.addEventListener('online', () => location.reload(), { once: true })
}

/**
 * Fills the page with the error screen of a failed start.
 * @param {unknown} error
 */
export function errorScreen (error) {
  clear(appElement(), signInCard(
    el('h1', {}, 'Something went wrong'),
    el('p', { class: 'muted' }, errorText(error)),
    el('button', { type: 'button', class: 'btn', onclick: () => location.reload() }, 'Try again')
  ))
}

/**
 * Puts the signed-out banner first into the main area; without a main area nothing is shown.
 * The main area's next rebuild takes it away.
 */
export function signedOutBanner () {
  const main = document.querySelector('.main')
  if (!main) return
  const banner = el('div', { class: 'banner top-banner' },
    icon('signout'),
    el('div', {}, "You've been signed out on this device. Your notes here are safe; sign in again to keep syncing."),
    el('button', { type: 'button', class: 'btn sm', onclick: () => signInAndReload(false, message => toast(message)) }, 'Sign in'))
  main.prepend(banner)
}
