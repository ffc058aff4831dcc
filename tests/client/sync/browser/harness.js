// What the browser sync tests share: the device page built and served, the real stand-in on
// loopback port 0 that allows its origin, Debian's Chromium, and devices opened in browser
// contexts of their own (their own IndexedDB and localStorage), closed after each test.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { afterAll, afterEach, beforeAll, expect } from 'vitest'
import { CHROMIUM, CHROMIUM_ARGS, buildPage, servePage } from '../../support/browser.js'
import { call, startStandIn } from '../../../service/helpers.js'

const here = path.dirname(fileURLToPath(import.meta.url))
export const WAIT = { timeout: 60000 }

/**
 * `owner` shares `kind` ("note" or "notebook") `id` with `invitee` as `role` on the stand-in at
 * `base`, and the invitee accepts.
 */
export async function share (base, owner, invitee, kind, id, role) {
  const shared = await call(base, 'POST', `/api/${kind}s/${id}/share`, { token: owner.token, body: { email: invitee.email, role } })
  expect(shared.status).toBe(200)
  const invitation = (await call(base, 'GET', '/api/invites', { token: invitee.token })).body.find(entry => entry.id !== undefined)
  expect((await call(base, 'POST', `/api/invites/${invitation.id}/accept`, { token: invitee.token })).status).toBe(200)
}

/**
 * A signed-in device of `user` opened by `harness`, whose sync notices are kept: `notices()`
 * answers them in order.
 */
export async function noticedDevice (harness, user) {
  const device = await harness.openDevice(user)
  await device.page.evaluate(() => {
    window.notices = []
    window.device.live.setSyncHandlers({ notice: text => window.notices.push(text) })
  })
  return { ...device, notices: () => device.page.evaluate(() => window.notices) }
}

/**
 * Registers the hooks of a file of device tests; `standIn` is there once its hooks have run.
 * @returns {{ standIn: any, openContext: () => Promise<any>, openPage: (context: any, user: object) => Promise<any>, openDevice: (user: object, options?: { start?: boolean }) => Promise<any> }}
 */
export function deviceHarness () {
  let outDir
  let pageServer
  let pageUrl
  let browser
  const contexts = []
  const pageErrors = []
  const harness = {
    standIn: undefined,
    /** A browser context of its own (its own store), closed after the test. */
    async openContext () {
      const context = await browser.newContext()
      contexts.push(context)
      return context
    },
    /** A page of `context` signed in as `user`, its store loaded; a context's pages share one store. */
    async openPage (context, user) {
      const page = await context.newPage()
      page.on('pageerror', error => pageErrors.push(error.message))
      await page.goto(pageUrl)
      await page.waitForFunction(() => window.syncReady === true, null, WAIT)
      await page.evaluate(options => window.device.open(options), { base: harness.standIn.notesUrl, token: user.token, user })
      return page
    },
    /**
     * A signed-in device of `user` with its store loaded; `start` also starts sync as boot does
     * (live channel, triggers, first run).
     */
    async openDevice (user, { start = false } = {}) {
      const context = await harness.openContext()
      const page = await harness.openPage(context, user)
      if (start) await page.evaluate(() => window.device.engine.startSync())
      return { context, page, run: () => page.evaluate(() => window.device.run()), notes: () => page.evaluate(() => window.device.notes()) }
    }
  }

  beforeAll(async () => {
    outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
    pageServer = await servePage(outDir)
    const origin = `http://127.0.0.1:${pageServer.address().port}`
    pageUrl = `${origin}/page.html`
    harness.standIn = await startStandIn({ allowOrigins: [origin] })
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS })
  })

  afterEach(async () => {
    for (const context of contexts.splice(0)) await context.close()
    // The stand-in's refusals show up as console errors of failed loads; only page faults count.
    expect(pageErrors.splice(0).filter(text => !text.startsWith('Failed to load resource'))).toEqual([])
  })

  afterAll(async () => {
    await browser?.close()
    await harness.standIn?.close()
    await new Promise(resolve => (pageServer ? pageServer.close(resolve) : resolve()))
    if (outDir) fs.rmSync(outDir, { recursive: true, force: true })
  })

  return harness
}
