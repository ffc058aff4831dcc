// The client built for the web (vite build --mode web), served by the real stand-in at its own
// origin, in Debian's Chromium without any shell bridge: sign-in by navigation, the service worker
// (installed, offline starts, what it stores, push messages delivered through the DevTools
// protocol), the web manifest and the push subscription. No push service exists here, so a push
// is handed to the worker by DevTools, and `pushManager.subscribe` (which this headless Chromium
// refuses) is stubbed where the subscription's way to the service is tested.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { build } from 'vite'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { buildPage, launchChromium, watchErrors } from '../support/browser.js'
import { call, startStandIn } from '../../service/helpers.js'

const HERE = import.meta.dirname
const REPO = path.resolve(HERE, '../../..')
const WAIT = 45_000
const NOTE = '0b5a3a9e-1c2d-4e5f-8a9b-0c1d2e3f4a5b'

let webRoot

beforeAll(async () => {
  webRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'tessik-web-build-'))
  const before = process.env.TESSIK_CLIENT_DIST
  process.env.TESSIK_CLIENT_DIST = webRoot
  try {
    await build({ configFile: path.join(REPO, 'vite.config.js'), mode: 'web', logLevel: 'silent' })
  } finally {
    if (before === undefined) delete process.env.TESSIK_CLIENT_DIST
    else process.env.TESSIK_CLIENT_DIST = before
  }
  // Another HTML page of the same origin, which must never stand in for the app.
  fs.writeFileSync(path.join(webRoot, 'other.html'), '<!doctype html><title>Other</title><p>another page</p>')
  const pushPage = await buildPage({ root: path.join(HERE, 'push'), input: path.join(HERE, 'push/page.html') })
  fs.cpSync(pushPage, path.join(webRoot, 'push-test'), { recursive: true })
  fs.rmSync(pushPage, { recursive: true, force: true })
})

afterAll(() => {
  if (webRoot) fs.rmSync(webRoot, { recursive: true, force: true })
})

let standIn
let browser
let errors

afterEach(async () => {
  await browser?.close()
  browser = null
  await standIn?.close()
  standIn = null
})

/** The stand-in with the web build, and Chromium; `localhost` is the origin workers are allowed on. */
async function start ({ grant = true } = {}) {
  standIn = await startStandIn({ webRoot, devLogin: true })
  browser = await launchChromium({ viewport: { width: 1100, height: 800 } })
  if (grant) await browser.context.grantPermissions(['notifications'], { origin: standIn.webUrl.slice(0, -1) })
  return standIn.webUrl
}

/** Signs in by navigation, as a user of the web app does, and waits for the worker to control the page. */
async function signedInPage (base) {
  const page = await browser.context.newPage()
  errors = watchErrors(page)
  await page.goto(base)
  await page.waitForSelector('.signin-card', { timeout: WAIT })
  await page.click('text=Sign in with Tessik ID')
  await page.waitForSelector('header.topbar', { timeout: WAIT })
  // A page whose load began before the worker was active stays uncontrolled (the worker's claim
  // can run before that page exists); the next load is always controlled, as for a user.
  await page.evaluate(() => navigator.serviceWorker.ready.then(() => true))
  if (await page.evaluate(() => navigator.serviceWorker.controller === null)) await page.reload()
  await page.waitForSelector('header.topbar', { timeout: WAIT })
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: WAIT })
  return page
}

const pageErrors = () => errors.filter(text => !text.startsWith('Failed to load resource'))

describe('the web app', { timeout: 150_000 }, () => {
  it('signs in by navigation into a cookie session and installs its worker with the app files', async () => {
    const base = await start()
    const page = await signedInPage(base)
    expect(page.url()).toBe(base)
    const cookies = await browser.context.cookies(base)
    expect(cookies.map(cookie => [cookie.name, cookie.httpOnly, cookie.sameSite])).toEqual([['tessik_session', true, 'Lax']])
    const kept = await page.evaluate(async () => {
      const names = await caches.keys()
      const cache = await caches.open(names[0])
      return { names, paths: (await cache.keys()).map(request => new URL(request.url).pathname) }
    })
    expect(kept.names).toHaveLength(1)
    expect(kept.names[0]).toMatch(/^tessik-notes-[0-9a-f]{12}$/)
    const built = fs.readdirSync(path.join(webRoot, 'assets')).map(name => '/assets/' + name)
    expect(kept.paths.sort()).toEqual([
      '/', '/fonts/atkinson-next.ttf', '/fonts/bricolage.ttf', '/img/icon-192.png', '/img/notes-icon.svg',
      '/img/tessik-notes-dark.svg', '/img/tessik-notes-light.svg', '/manifest.webmanifest',
      ...built.filter(name => /\.(js|css)$/.test(name))
    ].sort())
    const sessions = await page.evaluate(() => fetch('/api/sessions').then(reply => reply.json()))
    expect(sessions.find(entry => entry.current)).toMatchObject({ kind: 'web', label: 'Chrome on Linux' })
    expect(pageErrors()).toEqual([])
  })

  it('opens offline from the worker, and another page of the origin never replaces the app', async () => {
    const base = await start()
    const page = await signedInPage(base)
    // A successful HTML navigation to another page goes through the worker first.
    await page.goto(base + 'other.html')
    expect(await page.textContent('p')).toBe('another page')
    await standIn.close()
    standIn = null
    await page.goto(base)
    await page.waitForSelector('header.topbar', { timeout: WAIT })
    expect(await page.locator('p:has-text("another page")').count()).toBe(0)
    const stored = await page.evaluate(() => caches.match('/').then(reply => reply.text()))
    expect(stored).toContain('<div id="app">')
  })

  it('a pushed message shows a notification only when it is a reminder', async () => {
    const base = await start()
    const page = await signedInPage(base)
    const cdp = await browser.context.newCDPSession(page)
    const registration = new Promise(resolve => {
      cdp.on('ServiceWorker.workerRegistrationUpdated', ({ registrations }) => {
        const found = registrations.find(entry => entry.scopeURL === base && !entry.isDeleted)
        if (found) resolve(found.registrationId)
      })
    })
    await cdp.send('ServiceWorker.enable')
    const registrationId = await registration
    // A message reaches only an activated worker; one still installing may drop it.
    await page.evaluate(() => navigator.serviceWorker.ready.then(() => true))
    const origin = base.slice(0, -1)
    const push = data => cdp.send('ServiceWorker.deliverPushMessage', { origin, registrationId, data: JSON.stringify(data) })
    await push({ t: 'changed', note: NOTE, title: 'Not a reminder' })
    await cdp.send('ServiceWorker.deliverPushMessage', { origin, registrationId, data: 'not JSON' })
    await push({ t: 'reminder', note: NOTE, at: '2026-03-01T09:00:00.000Z', title: 'Dentist' })
    const shown = () => page.evaluate(() => navigator.serviceWorker.getRegistration()
      .then(found => found.getNotifications())
      .then(list => list.map(item => ({ title: item.title, body: item.body, tag: item.tag, data: item.data, icon: item.icon }))))
    const deadline = Date.now() + WAIT
    let list = await shown()
    while (list.length === 0 && Date.now() < deadline) {
      await new Promise(resolve => setTimeout(resolve, 2000))
      list = await shown()
      // Delivered again while none shows: the same tag keeps it to one notification.
      if (list.length === 0) await push({ t: 'reminder', note: NOTE, at: '2026-03-01T09:00:00.000Z', title: 'Dentist' })
    }
    expect(list).toEqual([{
      title: 'Dentist',
      body: 'Reminder from Tessik Notes',
      tag: 'reminder-' + NOTE + '-2026-03-01T09:00:00.000Z',
      data: { noteId: NOTE },
      icon: base + 'img/icon-192.png'
    }])
  })

  it('the manifest parses and its icons are there at their sizes', async () => {
    const base = await start()
    const origin = base.slice(0, -1)
    const manifest = await call(origin, 'GET', '/manifest.webmanifest', { raw: true })
    expect(manifest.headers.get('content-type')).toBe('application/manifest+json')
    const parsed = JSON.parse(manifest.bytes.toString('utf8'))
    expect(parsed).toMatchObject({ name: 'Tessik Notes', short_name: 'Notes', start_url: '/', scope: '/', display: 'standalone' })
    for (const entry of parsed.icons) {
      const image = await call(origin, 'GET', entry.src, { raw: true })
      expect(image.status).toBe(200)
      expect(image.headers.get('content-type')).toBe('image/png')
      const width = image.bytes.readUInt32BE(16)
      const height = image.bytes.readUInt32BE(20)
      expect(`${width}x${height}`).toBe(entry.sizes)
    }
  })

  it('served from a host other than localhost over http, the page registers no worker', async () => {
    const base = (await start()).replace('localhost', '127.0.0.1')
    const page = await browser.context.newPage()
    await page.goto(base)
    await page.waitForSelector('.signin-card', { timeout: WAIT })
    expect(await page.evaluate(() => navigator.serviceWorker.getRegistration().then(found => found === undefined))).toBe(true)
  })
})

// Stands in for the push service's answer, which this Chromium cannot give. Run in the page
// itself: the context's init scripts do not reach pages whose navigation the worker answers.
function stubSubscribe () {
  PushManager.prototype.getSubscription = async () => null
  PushManager.prototype.subscribe = async function (options) {
    window.__subscribed = { visible: options.userVisibleOnly, key: Array.from(new Uint8Array(options.applicationServerKey)) }
    const keys = { p256dh: 'BNcRdreALRFXTkOOUHK1EtK2wtaz5Ry4YfYCA_0QTpQtUbVlUls0VJXg7A8u-Ts1XbjhazAkj7I99e8QcYP7DkM', auth: 'tBHItJI5svbpez7KI4CCXg' }
    return { toJSON: () => ({ endpoint: 'https://push.example/send/1', keys }) }
  }
}

describe('turning notifications on in the browser', { timeout: 150_000 }, () => {
  it('subscribes with the service key and hands the subscription to the service', async () => {
    const base = await start()
    const page = await signedInPage(base)
    await page.goto(base + 'push-test/page.html')
    const posted = page.waitForResponse(reply => reply.url().endsWith('/api/push/subscribe'), { timeout: WAIT })
    await page.evaluate(stubSubscribe)
    expect(await page.evaluate(() => window.__enable(true))).toBe(true)
    const reply = await posted
    expect(reply.status()).toBe(200)
    expect(reply.request().postDataJSON().endpoint).toBe('https://push.example/send/1')
    const key = await page.evaluate(() => fetch('/api/push/key').then(answer => answer.json()))
    const subscribed = await page.evaluate(() => window.__subscribed)
    expect(subscribed).toEqual({ visible: true, key: [...Buffer.from(key.key, 'base64url')] })
    expect(await page.textContent('.toast span')).toBe('Reminders will show as notifications on this device.')
  })

  it('a refused subscription says so and resolves false', async () => {
    // The browser itself has not granted notifications, so its push service refuses to subscribe
    // (with permission granted, this headless Chromium waits for a push service that is not there).
    const base = await start({ grant: false })
    const page = await signedInPage(base)
    await page.goto(base + 'push-test/page.html')
    await page.evaluate(() => Object.defineProperty(Notification, 'permission', { get: () => 'granted' }))
    expect(await page.evaluate(() => window.__enable(true))).toBe(false)
    expect(await page.textContent('.toast span')).toMatch(/^Couldn't turn on notifications: \S/)
    console.info('the refusal read: ' + await page.textContent('.toast span'))
  })

  it('a push service that never answers ends in the failure line', async () => {
    // With notifications granted this headless Chromium waits for a push service that is not there.
    const base = await start()
    const page = await signedInPage(base)
    await page.goto(base + 'push-test/page.html')
    expect(await page.evaluate(() => window.__enable(true))).toBe(false)
    expect(await page.textContent('.toast span')).toBe("Couldn't turn on notifications: the browser's push service didn't answer.")
  })

  it('blocked notifications say where to change it', async () => {
    const base = await start({ grant: false })
    const page = await signedInPage(base)
    await page.goto(base + 'push-test/page.html')
    // The person at the browser's question says no.
    await page.evaluate(() => { Notification.requestPermission = async () => 'denied' })
    expect(await page.evaluate(() => window.__enable(true))).toBe(false)
    expect(await page.textContent('.toast span')).toBe("Notifications are blocked for this site in your browser's settings.")
  })
})
