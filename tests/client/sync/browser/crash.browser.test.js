// A page that goes down right after the service took its push, before the acknowledgement
// reached the disk: in Debian's Chromium, against the real stand-in on loopback.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { CHROMIUM, CHROMIUM_ARGS, buildPage, servePage } from '../../support/browser.js'
import { call, makeUser, startStandIn } from '../../../service/helpers.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const WAIT = { timeout: 60000 }
vi.setConfig({ testTimeout: 300000 })

let outDir
let pageServer
let pageUrl
let standIn
let browser

beforeAll(async () => {
  outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
  pageServer = await servePage(outDir)
  const origin = `http://127.0.0.1:${pageServer.address().port}`
  pageUrl = `${origin}/page.html`
  standIn = await startStandIn({ allowOrigins: [origin] })
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS })
})

afterAll(async () => {
  await browser?.close()
  await standIn?.close()
  await new Promise(resolve => (pageServer ? pageServer.close(resolve) : resolve()))
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true })
})

async function openPage (context, user) {
  const page = await context.newPage()
  await page.goto(pageUrl)
  await page.waitForFunction(() => window.syncReady === true, null, WAIT)
  await page.evaluate(options => window.device.open(options), { base: standIn.notesUrl, token: user.token, user })
  return page
}

const onService = async (user, id) => (await call(standIn.notesUrl, 'GET', `/api/notes/${id}`, { token: user.token })).status

describe('a crash right after a push is acknowledged', () => {
  it('"Delete for good" on a note stored as never synced deletes it on the service, and no pull brings it back', async () => {
    const user = await makeUser(standIn.notesUrl)
    const context = await browser.newContext()
    const first = await openPage(context, user)
    const id = await first.evaluate(async () => {
      const id = window.device.write('Pushed before the crash')
      await window.device.store.flushSaves()
      return id
    })
    // The push reaches the service; the page goes down before its answer does.
    let crashed
    const gone = new Promise(resolve => first.once('crash', resolve))
    await context.route(`${standIn.notesUrl}/api/sync`, async route => {
      if (route.request().method() !== 'POST') return route.continue()
      const reply = await route.fetch()
      expect(reply.status()).toBe(200)
      const cdp = await context.newCDPSession(first)
      cdp.send('Page.crash').catch(() => 'no answer from a crashed page')
      crashed = true
      await gone
      await route.abort().catch(() => 'the page is gone')
    })
    first.evaluate(() => window.device.run()).catch(() => 'the page went down')
    await gone
    expect(crashed).toBe(true)
    await first.close()
    await context.unroute(`${standIn.notesUrl}/api/sync`)
    expect(await onService(user, id)).toBe(200)

    const second = await openPage(context, user)
    const stored = await second.evaluate(id => ({ ...window.device.store.notesById.get(id) }), id)
    expect(stored.known).toBe(false)
    // The deletion goes with the run it asked for; the stored cursor is still the first one, so
    // that run pulls everything the service has.
    expect(await second.evaluate(() => window.device.store.getKv('cursor'))).toBe(undefined)
    const status = await second.evaluate(async id => {
      const { deletions, engine, store } = window.device
      await deletions.deleteNoteForGood(store.notesById.get(id))
      // Behind the run the deletion asked for in 0 ms, if any; this one is folded into it.
      await new Promise(resolve => setTimeout(resolve, 0))
      await engine.syncNow()
      while (engine.syncStatus().state === 'syncing') await new Promise(resolve => setTimeout(resolve, 20))
      return engine.syncStatus()
    }, id)
    expect(status).toEqual({ state: 'synced', detail: '' })
    expect(await onService(user, id)).toBe(404)
    expect(await second.evaluate(() => window.device.run())).toEqual({ state: 'synced', detail: '' })
    expect(await second.evaluate(id => window.device.store.notesById.has(id), id)).toBe(false)
    await second.close()
    const third = await openPage(context, user)
    expect(await third.evaluate(async () => { await window.device.run(); return window.device.notes().length })).toBe(0)
    await context.close()
  })
})
