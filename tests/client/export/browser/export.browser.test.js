// The export in Debian's Chromium against the real IndexedDB, while the real sync engine uploads
// the notes' files to the stand-in (started on loopback port 0) and so writes their records
// again. What WebKit does to a Blob whose record was written again cannot happen in Chromium; the
// page emulates it (see emulateReplacedBlobs in page.js).

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { buildPage, launchChromium, servePage, watchErrors } from '../../support/browser.js'
import { makeUser, startStandIn } from '../../../service/helpers.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const WAIT = { timeout: 120000 }
vi.setConfig({ testTimeout: 300000 })

let outDir, server, standIn, browser
const errors = []

beforeAll(async () => {
  outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
  server = await servePage(outDir)
  standIn = await startStandIn({ allowOrigins: [`http://127.0.0.1:${server.address().port}`] })
  browser = await launchChromium()
}, 300000)

afterAll(async () => {
  await browser?.close()
  await standIn?.close()
  await new Promise(resolve => (server ? server.close(resolve) : resolve()))
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true })
})

/** The test page, signed in as a new user of the stand-in with its store loaded. */
async function signedInPage () {
  const page = await browser.context.newPage()
  watchErrors(page, errors)
  await page.goto(`http://127.0.0.1:${server.address().port}/page.html`)
  await page.waitForFunction(() => window.pageReady === true, null, WAIT)
  const user = await makeUser(standIn.notesUrl)
  await page.evaluate(options => window.exporter.open(options), { base: standIn.notesUrl, token: user.token, user })
  return page
}

describe('an export while sync uploads the files', () => {
  it('reads every file afresh when its record is written again mid-read, and saves them all', async () => {
    const page = await signedInPage()
    const sizes = await page.evaluate(count => window.exporter.seed(count), 12)
    await page.evaluate(() => window.exporter.emulateReplacedBlobs())
    const [outcome] = await Promise.all([
      page.evaluate(() => window.exporter.exportAll()),
      page.evaluate(() => window.exporter.startSync())
    ])
    expect(outcome.toasts).toEqual([expect.stringMatching(/^Saved the export to \/home\/me\/Tessik Notes \d{4}-\d\d-\d\d\.zip\.$/)])
    const stored = outcome.entries.filter(([name]) => name.startsWith('Notes/files/')).map(([, size]) => size)
    expect(stored.sort((a, b) => a - b)).toEqual(sizes)
    await page.waitForFunction(() => window.exporter.settled(), null, WAIT)
    expect(errors.filter(text => !text.startsWith('Failed to load resource'))).toEqual([])
  })
})

describe('an export of files whose copy here cannot be read', () => {
  it('fetches the uploaded ones from the service, so every file is in the zip', async () => {
    const page = await signedInPage()
    const sizes = await page.evaluate(count => window.exporter.seed(count), 6)
    await page.evaluate(() => window.exporter.startSync())
    await page.waitForFunction(() => window.exporter.settled(), null, WAIT)
    await page.evaluate(() => window.exporter.emulateLostCopies())
    const outcome = await page.evaluate(() => window.exporter.exportAll())
    expect(outcome.toasts).toEqual([expect.stringMatching(/^Saved the export to /)])
    const stored = outcome.entries.filter(([name]) => name.startsWith('Notes/files/')).map(([, size]) => size)
    expect(stored.sort((a, b) => a - b)).toEqual(sizes)
    expect(errors.filter(text => !text.startsWith('Failed to load resource'))).toEqual([])
  })
})

describe('an exported page opened without the app', () => {
  it.each([['light', 900], ['dark', 900], ['light', 460]])('reads as the note did (%s, %i px)', async (scheme, width) => {
    const page = await signedInPage()
    const html = await page.evaluate(body => window.exporter.notePage(body),
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>Ticked and a long text that wraps at a narrow width for sure, here</p></li>' +
      '<li data-type="taskItem" data-checked="false"><p>Open</p></li></ul><blockquote><p>Quoted</p></blockquote>' +
      '<table><tr><th><p>Head</p></th></tr><tr><td><p>Cell</p></td></tr></table><pre><code>code</code></pre>')
    const view = await browser.context.newPage()
    await view.setViewportSize({ width, height: 800 })
    await view.emulateMedia({ colorScheme: /** @type {any} */ (scheme) })
    await view.setContent(html)
    const look = await view.evaluate(() => {
      const style = element => getComputedStyle(element)
      const items = [...document.querySelectorAll('li[data-type=taskItem]')].map(item => {
        const box = item.querySelector('input').getBoundingClientRect()
        const text = item.querySelector('p').getBoundingClientRect()
        // The tick box sits beside the text's first line, not above it.
        return box.right <= text.left && box.bottom > text.top && box.top < text.top + 24
      })
      return {
        items,
        quoteBar: parseFloat(style(document.querySelector('blockquote')).borderLeftWidth) > 0,
        cellBorders: [...document.querySelectorAll('th, td')].every(cell => parseFloat(style(cell).borderTopWidth) > 0),
        codeBackground: style(document.querySelector('pre')).backgroundColor !== 'rgba(0, 0, 0, 0)',
        dark: style(document.body).backgroundColor !== 'rgb(255, 255, 255)',
        fits: document.documentElement.scrollWidth <= innerWidth
      }
    })
    await view.screenshot({ path: path.join(os.tmpdir(), `export-page-${scheme}-${width}.png`), fullPage: true })
    expect(look).toEqual({ items: [true, true], quoteBar: true, cellBorders: true, codeBackground: true, dark: scheme === 'dark', fits: true })
    await view.close()
    await page.close()
  })
})

describe('the Evernote file of the export imported again', () => {
  it('keeps a clipped page\'s source address and reminder', async () => {
    const page = await signedInPage()
    const source = 'https://example.org/search?q=notes&advert_code=14523037&'
    // A week from now, to the second, as Evernote's format writes a time.
    const when = new Date(Math.floor(Date.now() / 1000) * 1000 + 7 * 24 * 3600 * 1000).toISOString()
    const at = when.replace(/[-:]/g, '').replace(/\.\d+/, '')
    const outcome = await page.evaluate(clip => window.exporter.enexRoundTrip(clip), { source, at })
    const note = { reminder: { at: when, repeat: 'none' }, blocks: ['Kept for later', 'Source: ' + source], links: [source] }
    expect(outcome.results.map(result => [result.imported, result.skipped])).toEqual([[1, []], [1, []]])
    expect(outcome.first).toEqual([note])
    expect(outcome.attributes).toEqual([['source-url', source], ['reminder-order', expect.stringMatching(/^\d+$/)], ['reminder-time', at]])
    expect(outcome.second).toEqual([note])
    await page.close()
  })
})
