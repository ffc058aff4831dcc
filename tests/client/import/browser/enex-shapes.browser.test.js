// What Evernote writes that the corpus does not show: a list of more entries than a note holds,
// a list written straight inside a list, a highlight given by its colour alone. The Evernote
// importer in headless Chromium, against the real IndexedDB and the engine's own parsers; what
// it stores is checked against the stand-in's own body check, which sync meets.

import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { bodyProblem } from '../../../../service/documents.js'
import { buildPage, launchChromium, servePage, watchErrors } from '../../support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
let server, browser, page
const errors = []

/** An export of the notes, each [title, ENML body]. */
const enexOf = notes => '<?xml version="1.0" encoding="UTF-8"?>\n<en-export application="Evernote">' +
  notes.map(([title, body]) => `<note><title>${title}</title><content><![CDATA[<en-note>${body}</en-note>]]></content></note>`).join('') +
  '</en-export>\n'
const importNotes = (name, notes) => page.evaluate(([kind, specs]) => window.importer.run(kind, specs, null, { states: true }),
  ['enex', [{ name, base64: Buffer.from(enexOf(notes)).toString('base64') }]])
/** The stored document of an imported note, as the service would be sent it. */
const stateOf = note => new Uint8Array(Buffer.from(note.state, 'base64'))
/** A bulleted list of `count` entries as Evernote writes it: a line in each item. */
const listOf = count => '<ul>' + '<li><div>entry</div></li>'.repeat(count) + '</ul>'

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
