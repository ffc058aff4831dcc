// Pictures of a rich note and a checklist in the light and dark themes, for a person to look at.
// They are written to EDITOR_SHOTS_DIR (a fresh temporary folder when unset) and the folder is
// printed; the test itself only checks that each picture was taken and that the themes differ.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, expect, it } from 'vitest'
import { buildPage, launchChromium, servePage, watchErrors } from '../../support/browser.js'
import { copyFonts } from './fonts.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const shots = process.env.EDITOR_SHOTS_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'editor-shots-'))
let server, browser, pageUrl

beforeAll(async () => {
  const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
  copyFonts(outDir)
  server = await servePage(outDir)
  pageUrl = `http://127.0.0.1:${server.address().port}/page.html`
  browser = await launchChromium({ viewport: { width: 900, height: 860 } })
  fs.mkdirSync(shots, { recursive: true })
})

afterAll(async () => {
  await browser?.close()
  await new Promise(resolve => (server ? server.close(resolve) : resolve()))
  console.log(`Editor screenshots in ${shots}`)
})

const RICH = '<h1>Trip to the coast</h1><p>Pack <strong>light</strong>, bring <em>sun cream</em> and <mark>the tickets</mark>. ' +
  'Route on <a href="https://example.com">example.com</a>; <s>ferry</s> <u>train</u> at <code>08:15</code>.</p>' +
  '<h2>Before leaving</h2><ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>Book rooms</p></li>' +
  '<li data-type="taskItem" data-checked="false"><p>Water the plants</p></li></ul>' +
  '<blockquote><p>The sea is the same everywhere.</p></blockquote><ol><li><p>Station</p></li><li><p>Harbour</p></li></ol>' +
  '<pre><code class="language-js">const bags = 2</code></pre>' +
  '<table><tbody><tr><th><p>Day</p></th><th><p>Plan</p></th></tr><tr><td><p>Sat</p></td><td><p>Beach</p></td></tr></tbody></table>' +
  '<div data-attachment="" id="f1" name="tickets.pdf" mime="application/pdf" size="183500"></div><p></p>'

async function picture (scheme, kind) {
  const page = await browser.context.newPage()
  const errors = watchErrors(page)
  await page.emulateMedia({ colorScheme: scheme })
  await page.goto(pageUrl)
  await page.waitForFunction(() => window.pageReady === true, null, { timeout: 30000 })
  await page.evaluate(({ kind, html }) => {
    const { Y, t } = window
    window.doc = new Y.Doc()
    if (kind === 'rich') {
      t.setBodyFromHtml(window.doc, html)
      window.r = t.mountRich(window.doc)
    } else {
      const items = window.doc.getArray('items')
      items.push(['Milk', 'Bread', 'Eggs', 'Coffee beans', 'Plasters'].map((text, i) => t.newItem(text, i === 2 ? 1 : 0)))
      items.get(3).set('checked', true)
      items.get(4).set('checked', true)
      t.mountChecklist(window.doc)
      document.querySelector('.ticked-toggle').click()
    }
  }, { kind, html: RICH })
  if (kind === 'rich') await page.click('.prose h2')
  await page.evaluate(() => document.fonts.ready)
  const file = path.join(shots, `${kind}-${scheme}.png`)
  const bytes = await page.screenshot({ path: file, fullPage: true })
  expect(errors).toEqual([])
  await page.close()
  return bytes
}

it.each(['rich', 'checklist'])('a %s note in light and dark', async kind => {
  const light = await picture('light', kind)
  const dark = await picture('dark', kind)
  expect(light.length).toBeGreaterThan(1000)
  expect(Buffer.compare(light, dark)).not.toBe(0)
})
