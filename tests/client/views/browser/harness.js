// The views' browser harness: the client page built with Vite and served from loopback, the
// stand-in on port 0 allowing that page's origin, and Chromium. Each `openAs` is one signed-in
// device of a stand-in user, on a fresh page.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { buildPage, launchChromium, servePage, watchErrors } from '../../support/browser.js'
import { device, makeUser, startStandIn } from '../../../service/helpers.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const clientDir = path.resolve(here, '../../../../client')
export const WAIT = { timeout: 30000 }

/**
 * Builds, serves and launches everything; `close` ends it all.
 * @param {{ define?: Record<string, string> }} [options] build-time constants beside the defaults
 */
export async function startHarness ({ define = {} } = {}) {
  const outDir = await buildPage({ root: here, input: path.join(here, 'page.html'), define })
  // Images and fonts are served as they are, beside the page, as the client's own build does.
  for (const folder of ['img', 'fonts']) {
    fs.cpSync(path.join(clientDir, folder), path.join(outDir, folder), { recursive: true })
  }
  const server = await servePage(outDir)
  const origin = `http://127.0.0.1:${server.address().port}`
  const standIn = await startStandIn({ allowOrigins: [origin] })
  const browser = await launchChromium({ viewport: { width: 1280, height: 900 } })
  const base = standIn.notesUrl
  return {
    base,
    origin,
    browser,
    /** A new stand-in user with a fluent client of its own. */
    async person (fields = {}) {
      return device(base, await makeUser(base, fields))
    },
    /**
     * Opens the client as `person` and waits until the shell is up. The page's errors are
     * collected in `page.errors`.
     */
    async openAs (person, hash = '#/notes') {
      const page = await browser.context.newPage()
      page.errors = watchErrors(page)
      page.on('response', response => {
        if (response.status() >= 400) page.errors.push(`${response.status()} ${response.request().method()} ${response.url()}`)
      })
      await page.addInitScript(([token, server]) => {
        localStorage.setItem('tessik-notes-token', token)
        localStorage.setItem('tessik-notes-server', server)
      }, [person.user.token, base])
      await page.goto(`${origin}/page.html${hash}`)
      await page.waitForFunction(() => window.booted === true || window.bootError, null, WAIT)
      const bootError = await page.evaluate(() => window.bootError)
      if (bootError) throw new Error(`The client did not start: ${bootError}`)
      await page.waitForSelector('main .main-head', WAIT)
      return page
    },
    async close () {
      await browser?.close()
      await standIn?.close()
      await new Promise(resolve => server.close(resolve))
      fs.rmSync(outDir, { recursive: true, force: true })
    }
  }
}

/**
 * Declares failures the page is expected to report (a refused request shows in its console);
 * `unexpectedErrors` leaves them out, and fails when a declared one never came.
 */
export function expectFailures (page, ...patterns) {
  page.expected = [...(page.expected ?? []), ...patterns]
}

/** The page's errors that were not declared, plus one line per declared failure that never came. */
export function unexpectedErrors (page) {
  const expected = page.expected ?? []
  const missing = expected.filter(pattern => !page.errors.some(text => pattern.test(text)))
  return [
    ...page.errors.filter(text => !expected.some(pattern => pattern.test(text))),
    ...missing.map(pattern => `expected a failure matching ${pattern}`)
  ]
}

/** The entries of the open menu: labels, "-" for separators, "✓" after checked ones. */
export function menuEntries (page) {
  return page.evaluate(() => {
    const box = document.querySelector('.menu')
    if (!box) return null
    return [...box.children].map(child => {
      if (child.tagName === 'HR') return '-'
      const label = child.querySelector('span:not(.menu-gap)')?.textContent ?? child.textContent
      const checked = child.querySelectorAll('svg').length > 1
      return label + (checked ? ' ✓' : '') + (child.classList.contains('danger') ? ' (danger)' : '')
    })
  })
}

/** The card of a note. */
export const cardOf = (page, id) => page.locator(`article.card[data-id="${id}"]`)

/**
 * Runs a sync of the page's client and waits for it; also when a run was already going, which
 * `syncNow` only asks to go round once more.
 */
export async function syncPage (page) {
  await page.evaluate(() => window.t.engine.syncNow())
  await page.waitForFunction(() => window.t.engine.syncStatus().state !== 'syncing', null, WAIT)
}
