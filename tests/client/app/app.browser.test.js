// The client's start, sign-in, sign-out and app shell in Debian's Chromium against the real
// stand-in on loopback. The desktop shell cannot run here, so its bridge is a test double:
// "sign_in" follows the stand-in's own authorization pages from Node, the way the shell's sign-in
// window would, and answers the callback address; every command is recorded in Node, so calls
// are counted across reloads.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { launchWithShell, serveTestPage, watchErrors } from '../support/browser.js'
import { addDevice, call, makeUser, startStandIn } from '../../service/helpers.js'

const HERE = import.meta.dirname
const SHOTS = process.env.TESSIK_SHOTS_DIR ?? path.join(os.tmpdir(), 'tessik-app-shots')
const WAIT = 20_000
const DEAD_SERVER = 'http://127.0.0.1:9'
const TOKEN_KEY = 'tessik-notes-token'
const ME_KEY = 'tessik-notes-me'
const SERVER_KEY = 'tessik-notes-server'
const LAYOUT_KEY = 'tessik-notes-layout'

let testPage
let pageUrl
let pageOrigin

beforeAll(async () => {
  testPage = await serveTestPage({ root: path.join(HERE, 'browser'), input: path.join(HERE, 'browser/page.html'), folders: ['img'] })
  pageOrigin = testPage.origin
  pageUrl = testPage.url
})

afterAll(async () => {
  await testPage?.close()
})

let standIn
let browser
let context
let shellCalls
let signInMode
let errors

/** Decodes the stand-in's HTML escapes of hidden field values. */
const unescape = text => text.replace(/&#(\d+);/g, (_, code) => String.fromCharCode(Number(code)))

/**
 * Does what the person at the sign-in window would: opens the authorization address, fills in
 * the form and submits it; answers the address the browser is then sent to.
 */
async function followAuthorization (url, mode) {
  const page = await fetch(url)
  const html = await page.text()
  const hidden = [...html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g)]
  const form = new URLSearchParams(hidden.map(([, name, value]) => [name, unescape(value)]))
  if (mode.cancel) form.set('cancel', '1')
  else for (const [key, value] of Object.entries(mode.fields)) form.set(key, value)
  const action = new URL(html.match(/<form method="post" action="([^"]+)"/)[1], url)
  const reply = await fetch(action, { method: 'POST', body: form, redirect: 'manual' })
  if (reply.status !== 302) throw new Error(`the identity page answered ${reply.status}: ${await reply.text()}`)
  return reply.headers.get('location')
}

// Test double of the shell's two bridge objects, put into every page before its scripts.
const FAKE_SHELL = `
window.__signedOutEvents = 0
document.addEventListener('signed-out', () => { window.__signedOutEvents++ })
const listeners = {}
window.__emitShell = name => (listeners[name] || []).forEach(handler => handler({ event: name, payload: null }))
const invoke = async (command, args) => {
  const answer = await window.__shellCall(command, args ?? null)
  if (answer.err !== undefined) throw answer.err
  return answer.ok
}
window.__SHELL__ = {
  core: { invoke },
  event: { listen: async (name, handler) => { (listeners[name] = listeners[name] || []).push(handler); return () => {} } }
}
window.__SHELL_IPC__ = { invoke }
`

beforeEach(async () => {
  standIn = await startStandIn({ allowOrigins: [pageOrigin] })
  signInMode = null
  browser = await launchWithShell({ shell: FAKE_SHELL, notesUrl: standIn.notesUrl, answer: shellAnswer })
  context = browser.context
  shellCalls = browser.calls
})

/** The shell double's answer: "sign_in" goes through the stand-in's pages as `signInMode` says. */
async function shellAnswer (command, args) {
  if (command !== 'sign_in') return { ok: null }
  if (signInMode === null) return { err: 'Sign-in was cancelled.' }
  try {
    const address = await followAuthorization(args.url, signInMode)
    if (signInMode.before) await signInMode.before()
    return { ok: signInMode.tamper ? signInMode.tamper(address) : address }
  } catch (error) {
    return { err: error.message }
  }
}

afterEach(async () => {
  await browser?.close()
  await standIn?.close()
})

/** Waits for a condition of the Node side (what the shell double recorded). */
async function waitFor (probe, what) {
  const deadline = Date.now() + WAIT
  while (!probe()) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what)
    await new Promise(resolve => setTimeout(resolve, 20))
  }
}

// A refused token answers 401 and a missing image 404: the console reports both, and neither is
// a fault of the page.
const pageErrors = () => errors.filter(text => !text.startsWith('Failed to load resource'))

const commands = name => shellCalls.filter(entry => entry.command === name)

/** A new page with its errors watched; `token` signs the device in as that session. */
async function openPage ({ token, hash = '' } = {}) {
  const page = await context.newPage()
  errors = watchErrors(page)
  await page.goto(pageUrl + hash)
  if (token) {
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [TOKEN_KEY, token])
    await page.reload()
  }
  return page
}

const waitShell = page => page.waitForSelector('header.topbar', { timeout: WAIT })
const waitSignInScreen = page => page.waitForSelector('.signin-card h1', { timeout: WAIT })
const storage = (page, key) => page.evaluate(k => localStorage.getItem(k), key)
const noteCount = page => page.evaluate(() => window.__test.store.notesById.size)
const currentView = page => page.evaluate(() => window.__test.ui.currentView)

/** Resolves after the shell has heard the store change that `change` makes in the page. */
function afterStoreChange (page, change, arg) {
  return page.evaluate(async ([source, value]) => {
    const { store } = window.__test
    const heard = new Promise(resolve => { const off = store.onStoreChange(() => { off(); resolve() }) })
    // eslint-disable-next-line no-new-func
    new Function('store', 'value', source)(store, value)
    await heard
  }, [change, arg])
}

describe('signing in', () => {
  it('signs in through the authorization page, reloads into the app and tells the shell once', async () => {
    const user = await makeUser(standIn.notesUrl, { name: 'Ada Lovelace', email: 'ada@example.com', password: 'correct horse battery' })
    const page = await openPage()
    await waitSignInScreen(page)
    expect(await page.textContent('.signin-card h1')).toBe('Your notes, everywhere')
    expect(commands('app_ready')).toEqual([])

    signInMode = { fields: { mode: 'signin', email: 'ada@example.com', password: 'correct horse battery' } }
    const reloaded = page.waitForEvent('load', { timeout: WAIT })
    await page.click('text=Sign in with Tessik ID')
    await reloaded
    await waitShell(page)
    expect(await page.getAttribute('button.avatar', 'title')).toBe('Ada Lovelace')
    expect(await page.textContent('button.avatar')).toBe('AL')
    await waitFor(() => commands('app_ready').length === 1, 'app_ready')

    const address = new URL(commands('sign_in')[0].args.url)
    expect(address.origin + address.pathname).toBe(standIn.identityUrl + '/oauth/v2/authorize')
    expect(address.searchParams.get('prompt')).toBeNull()
    const token = await storage(page, TOKEN_KEY)
    const me = await call(standIn.notesUrl, 'GET', '/api/me', { token })
    expect(me.body.sub).toBe(user.sub)
    expect(JSON.parse(await storage(page, ME_KEY)).sub).toBe(user.sub)
    const devices = await call(standIn.notesUrl, 'GET', '/api/sessions', { token })
    expect(devices.body.find(d => d.current).label).toBe('Tessik Notes (desktop, Linux)')
    expect(pageErrors()).toEqual([])
  })

  it('signs in at once when the service offers its development sign-in', async () => {
    const dev = await startStandIn({ allowOrigins: [pageOrigin], devLogin: true })
    try {
      const page = await openPage()
      await page.evaluate(([key, value]) => localStorage.setItem(key, value), [SERVER_KEY, dev.notesUrl])
      await page.reload()
      await waitSignInScreen(page)
      const reloaded = page.waitForEvent('load', { timeout: WAIT })
      await page.click('text=Sign in with Tessik ID')
      await reloaded
      await waitShell(page)
      expect(await page.getAttribute('button.avatar', 'title')).toBe('Developer')
      expect(commands('sign_in')).toEqual([])
    } finally {
      await dev.close()
    }
  })

  it('creates a Tessik ID through the sign-up page', async () => {
    const page = await openPage()
    await waitSignInScreen(page)
    signInMode = { fields: { mode: 'signup', name: 'Grace Hopper', email: 'grace@example.com', password: 'a long password' } }
    const reloaded = page.waitForEvent('load', { timeout: WAIT })
    await page.click('text=Create a free Tessik ID')
    await reloaded
    await waitShell(page)
    expect(await page.getAttribute('button.avatar', 'title')).toBe('Grace Hopper')
    expect(new URL(commands('sign_in')[0].args.url).searchParams.get('prompt')).toBe('create')
  })

  it.each([
    ['the sign-in window is closed', null, 'Sign-in was cancelled.'],
    ['the page is cancelled', { cancel: true }, 'Sign-in was cancelled.'],
    ['the state comes back changed',
      { fields: { mode: 'signin', email: 'ada@example.com', password: 'correct horse battery' }, tamper: a => a.replace(/state=[^&]+/, 'state=forged') },
      "The sign-in didn't match. Please try again."],
    ['the exchange fails', 'fail-exchange', 'The service failed this request on purpose, for a test.']
  ])('shows the failure on the sign-in screen when %s', async (_, mode, message) => {
    await makeUser(standIn.notesUrl, { email: 'ada@example.com', password: 'correct horse battery' })
    const page = await openPage()
    await waitSignInScreen(page)
    if (mode === 'fail-exchange') {
      signInMode = {
        fields: { mode: 'signin', email: 'ada@example.com', password: 'correct horse battery' },
        before: () => call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 1, status: 400, path: '/api/auth/app' } })
      }
    } else {
      signInMode = mode
    }
    await page.click('text=Sign in with Tessik ID')
    await page.waitForFunction(() => document.querySelector('.signin-card [role=alert]').textContent !== '', null, { timeout: WAIT })
    expect(await page.textContent('.signin-card [role=alert]')).toBe(message)
    expect(await storage(page, TOKEN_KEY)).toBeNull()
    expect(await page.isEnabled('text=Sign in with Tessik ID')).toBe(true)
    expect(commands('app_ready')).toEqual([])
  })
})

describe('starting', () => {
  it('shows the sign-in screen for a refused token, even with a profile cached', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await openPage({ token: user.token })
    await waitShell(page)
    await waitFor(() => commands('app_ready').length === 1, 'app_ready')
    await call(standIn.notesUrl, 'DELETE', `/api/sessions/${user.session}`, { token: (await addDevice(standIn.notesUrl, user)).token })
    await page.reload()
    await waitSignInScreen(page)
    expect(await storage(page, ME_KEY)).not.toBeNull()
    expect(commands('app_ready')).toHaveLength(1)
    await page.evaluate(() => window.__emitShell('quick-note'))
    expect(await page.$('header.topbar')).toBeNull()
  })

  it('opens from the cached profile when the service cannot be reached', async () => {
    const user = await makeUser(standIn.notesUrl, { name: 'Ada Lovelace', email: 'ada@example.com' })
    const page = await openPage({ token: user.token })
    await waitShell(page)
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [SERVER_KEY, DEAD_SERVER])
    await page.reload()
    await waitShell(page)
    expect(await page.getAttribute('button.avatar', 'title')).toBe('Ada Lovelace')
    await page.waitForSelector('button.sync[data-state=offline]', { timeout: WAIT })
    expect(await page.getAttribute('button.sync', 'title')).toBe("Offline: changes are kept on this device and sync when you're back online")
    await waitFor(() => commands('app_ready').length === 2, 'the second app_ready')
  })

  it('shows the offline screen on a new device, and reloads once when the connection comes back', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await context.newPage()
    errors = watchErrors(page)
    await page.goto(pageUrl)
    await page.evaluate(([values]) => { for (const [k, v] of values) localStorage.setItem(k, v) },
      [[[SERVER_KEY, DEAD_SERVER], [TOKEN_KEY, user.token]]])
    await page.reload()
    await page.waitForSelector('text=You\'re offline', { timeout: WAIT })
    expect(await page.textContent('.signin-card p.muted')).toBe(
      'Tessik Notes needs a connection the first time you use it on this device. After that it works offline too.')

    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [SERVER_KEY, standIn.notesUrl])
    let loads = 0
    page.on('load', () => { loads++ })
    await context.setOffline(true)
    const reloaded = page.waitForEvent('load', { timeout: WAIT })
    await context.setOffline(false)
    await reloaded
    await waitShell(page)
    // A second "online" event reaches a page that has no offline screen any more.
    await context.setOffline(true)
    await context.setOffline(false)
    await page.evaluate(() => new Promise(resolve => setTimeout(resolve, 0)))
    expect(loads).toBe(1)
  })

  it('shows the error screen when the store cannot be opened', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await context.newPage()
    errors = watchErrors(page)
    await page.addInitScript(() => {
      indexedDB.open = () => { throw new DOMException('The database is locked for this test.', 'UnknownError') }
    })
    await page.goto(pageUrl)
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [TOKEN_KEY, user.token])
    await page.reload()
    await page.waitForSelector('text=Something went wrong', { timeout: WAIT })
    expect(await page.textContent('.signin-card p.muted')).toContain('The database is locked for this test.')
    expect(commands('app_ready')).toEqual([])
  })
})

describe('signed out during use', () => {
  it('shows the banner once, keeps the signed-out title and loses the banner on the next rebuild', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await openPage({ token: user.token })
    await waitShell(page)
    await page.waitForSelector('button.sync[data-state=synced]', { timeout: WAIT })
    const other = await addDevice(standIn.notesUrl, user)
    await call(standIn.notesUrl, 'DELETE', `/api/sessions/${user.session}`, { token: other.token })

    await page.click('button.sync')
    await page.waitForSelector('.main > .top-banner', { timeout: WAIT })
    expect(await page.textContent('.top-banner div')).toBe(
    "You've been signed out on this device. Your notes here are safe; sign in again to keep syncing.")
    await page.click('button.sync')
    await page.waitForFunction(() => window.__signedOutEvents >= 2, null, { timeout: WAIT })
    expect(await page.$$eval('.top-banner', banners => banners.length)).toBe(1)
    expect(await page.getAttribute('button.sync', 'title')).toBe('Signed out: sign in again to sync')

    await page.fill('input.search', 'x')
    await page.waitForFunction(() => !document.querySelector('.top-banner'), null, { timeout: WAIT })
    await page.click('button.sync')
    await page.waitForFunction(() => window.__signedOutEvents >= 3, null, { timeout: WAIT })
    expect(await page.$('.top-banner')).toBeNull()
    expect(await page.getAttribute('button.sync', 'title')).toBe('Signed out: sign in again to sync')
  })
})

describe('signing out', () => {
  async function signedInWithUnsynced (count) {
    const user = await makeUser(standIn.notesUrl)
    const page = await openPage({ token: user.token })
    await waitShell(page)
    await page.waitForSelector('button.sync[data-state=synced]', { timeout: WAIT })
    await call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 10000, status: 500, path: '/api/sync' } })
    for (let i = 0; i < count; i++) await afterStoreChange(page, 'store.createNote({ kind: "note" })')
    await page.evaluate(([key]) => localStorage.setItem(key, 'list'), [LAYOUT_KEY])
    return { user, page }
  }

  async function askToSignOut (page) {
    await page.click('button.avatar')
    await page.click('.menu >> text=Sign out')
    await page.waitForSelector('dialog[open]', { timeout: WAIT })
    return {
      text: await page.textContent('dialog[open] p'),
      button: await page.getAttribute('dialog[open] .dlg-actions button:last-child', 'class')
    }
  }

  const databases = page => page.evaluate(async () => (await indexedDB.databases()).map(db => db.name))

  it('asks with the count of unsynced notes; Cancel keeps everything', async () => {
    const { user, page } = await signedInWithUnsynced(2)
    expect(await askToSignOut(page)).toEqual({
      text: "2 notes haven't synced yet. If you sign out now, they will be lost. Sign out anyway?",
      button: 'btn danger'
    })
    await page.click('dialog[open] >> text=Cancel')
    await page.waitForFunction(() => !document.querySelector('dialog[open]'), null, { timeout: WAIT })
    expect(await storage(page, TOKEN_KEY)).toBe(user.token)
    expect(await storage(page, ME_KEY)).not.toBeNull()
    expect(await noteCount(page)).toBe(2)
    expect(await databases(page)).toContain('tessik-notes-' + user.sub)
    expect((await call(standIn.notesUrl, 'GET', '/api/me', { token: user.token })).status).toBe(200)
  })

  it('wipes this user from the device and ends the session, leaving the other settings', async () => {
    const { user, page } = await signedInWithUnsynced(1)
    expect((await askToSignOut(page)).text).toBe("1 note hasn't synced yet. If you sign out now, it will be lost. Sign out anyway?")
    const reloaded = page.waitForEvent('load', { timeout: WAIT })
    await page.click('dialog[open] .dlg-actions button:last-child')
    await reloaded
    await waitSignInScreen(page)
    expect(await storage(page, TOKEN_KEY)).toBeNull()
    expect(await storage(page, ME_KEY)).toBeNull()
    expect(await storage(page, LAYOUT_KEY)).toBe('list')
    expect(await storage(page, SERVER_KEY)).toBe(standIn.notesUrl)
    expect(await databases(page)).not.toContain('tessik-notes-' + user.sub)
    expect((await call(standIn.notesUrl, 'GET', '/api/me', { token: user.token })).status).toBe(401)
  })

  it('wipes the device all the same when the service cannot be reached', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await openPage({ token: user.token })
    await waitShell(page)
    await page.waitForSelector('button.sync[data-state=synced]', { timeout: WAIT })
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [SERVER_KEY, DEAD_SERVER])
    const asked = await askToSignOut(page)
    expect(asked).toEqual({
      text: 'Sign out? Your notes are removed from this device (they stay safe in your account).',
      button: 'btn '
    })
    const reloaded = page.waitForEvent('load', { timeout: WAIT })
    await page.click('dialog[open] .dlg-actions button:last-child')
    await reloaded
    await page.waitForSelector('text=You\'re offline', { timeout: WAIT })
    expect(await storage(page, TOKEN_KEY)).toBeNull()
    expect(await storage(page, ME_KEY)).toBeNull()
    expect(await databases(page)).not.toContain('tessik-notes-' + user.sub)
  })
})

describe('the app shell', () => {
  async function signedIn (hash) {
    const user = await makeUser(standIn.notesUrl, { name: 'Ada Lovelace', email: 'ada@example.com' })
    const page = await openPage({ token: user.token, hash })
    await waitShell(page)
    return { user, page }
  }

  it('routes every hash, tags with "/" included, and shows the view in the sidebar', async () => {
    const { page } = await signedIn()
    await afterStoreChange(page, 'store.createNote({ tags: ["a/b", "50%"] })')
    const cases = [
      ['#/tag/a%2Fb', { kind: 'tag', id: 'a/b' }, '#/tag/a%2Fb'],
      ['#/tag/50%25', { kind: 'tag', id: '50%' }, '#/tag/50%25'],
      ['#/archive', { kind: 'archive' }, '#/archive'],
      ['#/notebook/', { kind: 'notes' }, '#/notes'],
      ['#/tag/%E0%A4%A', { kind: 'notes' }, '#/notes'],
      ['#/untagged', { kind: 'untagged' }, '#/untagged'],
      ['#/whatever', { kind: 'notes' }, '#/notes']
    ]
    for (const [hash, view, link] of cases) {
      await page.evaluate(h => { location.hash = h }, hash)
      await page.waitForFunction(v => JSON.stringify(window.__test.ui.currentView) === v, JSON.stringify(view), { timeout: WAIT })
      expect(await page.getAttribute(`.side-link[href="${link}"]`, 'class'), hash).toBe('side-link on')
    }
    expect(await page.$$eval('.side-link[aria-current=page]', links => links.length)).toBe(1)
    expect(pageErrors()).toEqual([])
  })

  it('opens a note over the Notes view when started on its address, and leaves its route on close', async () => {
    const first = await signedIn()
    await afterStoreChange(first.page, 'store.createNote({})')
    const id = await first.page.evaluate(() => [...window.__test.store.notesById.keys()][0])
    await first.page.evaluate(() => window.__test.store.flushSaves())
    await first.page.goto(pageUrl + '#/note/' + id)
    const page = first.page
    await waitShell(page)
    await page.waitForSelector('.editor-backdrop', { state: 'attached', timeout: WAIT })
    expect(await currentView(page)).toEqual({ kind: 'notes' })
    expect(await page.$eval('.main', main => main.childElementCount)).toBeGreaterThan(0)
    await page.evaluate(() => document.querySelector('.editor-backdrop').click())
    await page.waitForFunction(() => location.hash === '#/notes', null, { timeout: WAIT })
  })

  it('keeps its single keys out of typing, dialogs, the editor and Ctrl', async () => {
    const { page } = await signedIn()
    await page.focus('body')
    for (const key of ['Control+c', 'Control+l', 'Shift+C', 'Meta+c']) await page.keyboard.press(key)
    expect(await noteCount(page)).toBe(0)

    await page.focus('input.search')
    await page.keyboard.type('cl/')
    expect(await page.inputValue('input.search')).toBe('cl/')
    await page.keyboard.press('Escape')
    expect(await page.inputValue('input.search')).toBe('')

    await page.click('button.avatar')
    await page.click('.menu >> text=Sign out')
    await page.waitForSelector('dialog[open]')
    await page.keyboard.press('c')
    expect(await noteCount(page)).toBe(0)
    await page.click('dialog[open] >> text=Cancel')

    await page.focus('body')
    await page.keyboard.press('/')
    expect(await page.evaluate(() => document.activeElement.className)).toBe('search')
    await page.evaluate(() => document.activeElement.blur())
    await page.keyboard.press('c')
    await page.waitForFunction(() => location.hash.startsWith('#/note/'), null, { timeout: WAIT })
    expect(await page.evaluate(() => [...window.__test.store.notesById.values()].map(n => n.f.kind.v))).toEqual(['note'])
    // The editor is open now: "l" goes to it, not to a new checklist.
    await page.keyboard.press('l')
    expect(await noteCount(page)).toBe(1)
    // A view route closes the editor; then "l" makes a checklist.
    await page.evaluate(() => { location.hash = '#/notes' })
    await page.waitForFunction(() => !document.querySelector('.editor-backdrop'), null, { timeout: WAIT })
    await page.focus('body')
    await page.keyboard.press('l')
    await page.waitForFunction(() => [...window.__test.store.notesById.values()].some(n => n.f.kind.v === 'list'), null, { timeout: WAIT })
  })

  it('makes a note for the shell\'s quick-note and quick-list events', async () => {
    const { page } = await signedIn()
    await page.evaluate(() => window.__emitShell('quick-list'))
    await page.waitForFunction(() => location.hash.startsWith('#/note/'), null, { timeout: WAIT })
    expect(await page.evaluate(() => [...window.__test.store.notesById.values()].map(n => n.f.kind.v))).toEqual(['list'])
  })

  it('rebuilds the sidebar only when what it shows changes', async () => {
    const { page } = await signedIn()
    await afterStoreChange(page, 'window.__note = store.createNote({})')
    const mark = () => page.evaluate(() => { document.querySelector('.side .side-link').dataset.mark = 'kept' })
    const kept = () => page.evaluate(() => document.querySelector('.side .side-link').dataset.mark === 'kept')
    await mark()
    await afterStoreChange(page, 'store.setUserField(window.__note, "pinned", true)')
    await afterStoreChange(page, 'store.setSharedField(window.__note, "colour", "red")')
    expect(await kept()).toBe(true)
    await afterStoreChange(page, 'store.setUserField(window.__note, "tags", ["new"])')
    expect(await kept()).toBe(false)
    expect(await page.textContent('.side-link[href="#/tag/new"]')).toBe('new')

    await mark()
    await afterStoreChange(page, 'store.setSharedField(window.__note, "reminder", { at: "2030-01-01T09:00:00.000Z", repeat: "none" })')
    expect(await kept()).toBe(false)
    expect(await page.textContent('.side-link[href="#/reminders"] .count')).toBe('1')
    await afterStoreChange(page, 'store.setSharedField(window.__note, "binned", true)')
    expect(await page.$('.side-link[href="#/reminders"] .count')).toBeNull()
    expect(await page.textContent('.side-empty')).toBeTruthy()
  })

  it('moves dropped notes into notebooks, refusing others\' notes and viewer notebooks', async () => {
    const { page } = await signedIn()
    // The roles below are set on the device only; a sync would put the service's back.
    await call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 10000, status: 503, path: '/api/sync' } })
    await afterStoreChange(page, `
      window.__mine = store.createNote({})
      window.__theirs = store.createNote({})
      window.__theirs.role = 'editor'
      window.__work = store.createNotebook('Work')
      window.__read = store.createNotebook('Read only')
      window.__read.role = 'viewer'
      window.__read.owner = 'someone-else'
    `)
    const drop = (href, note) => page.evaluate(([h, n]) => {
      const link = document.querySelector(`.side-link[href="${h}"]`)
      const data = new DataTransfer()
      data.setData('text/x-note', window[n].id)
      const over = new DragEvent('dragover', { dataTransfer: data, cancelable: true, bubbles: true })
      link.dispatchEvent(over)
      const marked = link.classList.contains('drop')
      link.dispatchEvent(new DragEvent('drop', { dataTransfer: data, cancelable: true, bubbles: true }))
      return { accepted: over.defaultPrevented, marked, after: link.classList.contains('drop'), notebook: window[n].f.notebook.v }
    }, [href, note])
    const toasts = () => page.$$eval('.toast span', spans => spans.map(s => s.textContent))
    const work = await page.evaluate(() => window.__work.id)
    const read = await page.evaluate(() => window.__read.id)

    expect(await drop('#/notebook/' + work, '__theirs')).toEqual({ accepted: true, marked: true, after: false, notebook: null })
    expect(await toasts()).toEqual(["Only the note's owner can move it."])
    expect(await drop('#/notebook/' + work, '__mine')).toEqual({ accepted: true, marked: true, after: false, notebook: work })
    expect(await toasts()).toEqual(["Only the note's owner can move it.", 'Moved to Work'])
    expect((await drop('#/notebook/' + read, '__theirs')).accepted).toBe(false)
    await page.evaluate(() => { window.__theirs.role = 'owner' })
    expect(await drop('#/notebook/' + read, '__theirs')).toEqual({ accepted: false, marked: false, after: false, notebook: null })
    await page.evaluate(() => { window.__theirs.role = 'editor'; window.__theirs.f = { ...window.__theirs.f, notebook: { v: 'x', t: 1 } } })
    expect((await drop('#/notes', '__theirs')).notebook).toBe('x')
    expect((await drop('#/notes', '__mine')).notebook).toBeNull()
    expect(await toasts()).toHaveLength(2)
    expect(await page.textContent(`.side-link[href="#/notebook/${read}"] .side-label`)).toBe('Read only')
    expect(await page.$(`.side-link[href="#/notebook/${read}"]`)).not.toBeNull()
  })
})

describe('screenshots', () => {
  it('of the sign-in screen and the app shell, light, dark and narrow', async () => {
    fs.mkdirSync(SHOTS, { recursive: true })
    const user = await makeUser(standIn.notesUrl, { name: 'Ada Lovelace', email: 'ada@example.com' })
    const page = await openPage()
    await waitSignInScreen(page)
    // Each look is checked as well as pictured: the scheme reaches the page, nothing runs off
    // the side of the window, and the page reports no error.
    const shoot = async name => {
      const looks = {}
      for (const [look, scheme, size] of [['light', 'light', [1200, 800]], ['dark', 'dark', [1200, 800]], ['narrow', 'light', [400, 760]]]) {
        // No motion, so a resize does not catch the sidebar half-way through its slide.
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' })
        await page.setViewportSize({ width: size[0], height: size[1] })
        const picture = await page.screenshot({ path: path.join(SHOTS, `${name}-${look}.png`) })
        const seen = await page.evaluate(() => ({
          background: [document.body, document.documentElement].map(e => getComputedStyle(e).backgroundColor)
            .find(colour => colour !== 'rgba(0, 0, 0, 0)'),
          width: document.documentElement.scrollWidth
        }))
        expect(seen.width, `${name} ${look} runs off the side`).toBeLessThanOrEqual(size[0])
        looks[look] = { picture, background: seen.background }
      }
      expect(looks.dark.background).not.toBe(looks.light.background)
      expect(looks.narrow.background).toBe(looks.light.background)
      expect(Buffer.compare(looks.light.picture, looks.dark.picture)).not.toBe(0)
      expect(pageErrors()).toEqual([])
    }
    await shoot('signin')
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [TOKEN_KEY, user.token])
    await page.setViewportSize({ width: 1200, height: 800 })
    await page.reload()
    await waitShell(page)
    await afterStoreChange(page, `
      store.createNotebook('Recipes')
      store.createNote({ tags: ['home'] })
    `)
    await shoot('shell')
  })
})
