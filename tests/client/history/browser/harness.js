// The node side of this page: built and served, the stand-in beside it, and one Chromium page
// signed in as a new user of it, booted by the client's own boot.

import path from 'node:path'
import { afterAll, beforeAll, expect } from 'vitest'
import { buildPage, launchChromium, servePage } from '../../support/browser.js'
import { makeUser, startStandIn } from '../../../service/helpers.js'

export const WAIT = { timeout: 60000 }

/** Resolves to the signed-in page, its user, the stand-in, its uncaught errors and `close`. */
export async function openSignedInApp () {
  const root = import.meta.dirname
  const outDir = await buildPage({ root, input: path.join(root, 'page.html') })
  const pageServer = await servePage(outDir)
  const origin = `http://127.0.0.1:${pageServer.address().port}`
  const standIn = await startStandIn({ allowOrigins: [origin] })
  const browser = await launchChromium()
  const close = async () => {
    await browser.close()
    await new Promise(resolve => pageServer.close(resolve))
    await standIn.close()
  }
  const page = browser.context.pages()[0] ?? await browser.context.newPage()
  const errors = []
  page.on('pageerror', error => errors.push(error.message))
  const user = await makeUser(standIn.notesUrl, { name: 'Ada' })
  await page.goto(`${origin}/page.html`)
  await page.evaluate(([token, base]) => {
    localStorage.setItem('tessik-notes-token', token)
    localStorage.setItem('tessik-notes-server', base)
  }, [user.token, standIn.notesUrl])
  await page.reload()
  await page.waitForFunction(() => window.__booted === true || window.__bootError, null, WAIT)
  expect(await page.evaluate(() => window.__bootError ?? null)).toBeNull()
  return { page, user, standIn, errors, close }
}

/**
 * The signed-in app for the tests of one file: opened before them, closed after them. The
 * answer is filled in once it is open.
 * @returns {Awaited<ReturnType<typeof openSignedInApp>>}
 */
export function useSignedInApp () {
  const app = /** @type {any} */ ({})
  beforeAll(async () => { Object.assign(app, await openSignedInApp()) }, 300000)
  afterAll(() => app.close?.(), 300000)
  return app
}
