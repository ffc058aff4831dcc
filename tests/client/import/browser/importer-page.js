// The importers' test page in headless Chromium, shared by the files of this folder: built and
// opened once per file with its store, and every page error failing the test it came in.

import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, afterEach, beforeAll, expect } from 'vitest'
import { buildPage, launchChromium, servePage, watchErrors } from '../../support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))

/**
 * Registers the file's hooks for the page; the returned function gives the page once the
 * first `beforeAll` has run.
 * @returns {() => import('playwright-core').Page}
 */
export function useImporterPage () {
  /** @type {any} */
  let server
  /** @type {any} */
  let browser
  /** @type {any} */
  let page
  /** @type {string[]} */
  const errors = []

  beforeAll(async () => {
    const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
    server = await servePage(outDir)
    browser = await launchChromium()
    page = await browser.context.newPage()
    watchErrors(page, errors)
    await page.goto(`http://127.0.0.1:${server.address().port}/page.html`)
    await page.waitForFunction(() => window.pageReady === true, null, { timeout: 30000 })
    await page.evaluate(() => window.importer.openStore())
  })

  afterEach(() => {
    expect(errors.splice(0)).toEqual([])
  })

  afterAll(async () => {
    await browser?.close()
    await new Promise(resolve => (server ? server.close(resolve) : resolve()))
  })

  return () => page
}
