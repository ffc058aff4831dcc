// How imported Evernote notes read, in headless Chromium against the real store: white space as
// HTML reads it, links between the notes of one import, links in code, hidden text, double
// indents and Evernote's task groups. The file is reading-10.enex of tests/fixtures/import; the
// real program reads it too (tests/e2e/test_import.py, tests/e2e/test_settings.py).

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { buildPage, launchChromium, servePage, watchErrors } from '../../support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const corpus = path.resolve(here, '../../../fixtures/import')
let server, browser, page
const errors = []

const spec = (name, bytes = fs.readFileSync(path.join(corpus, name))) => ({ name, base64: Buffer.from(bytes).toString('base64') })
const run = specs => page.evaluate(specs => window.importer.run('enex', specs, null), specs)
/** The body's HTML without the fixed attributes of links and task items. */
const shown = html => html.replace(/ target="_blank" rel="noopener noreferrer nofollow"/g, '')
  .replace(/<label>.*?<\/label>/g, '').replace(/ data-checked="(\w+)" data-type="taskItem"/g, ' $1')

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

describe('how an Evernote note reads', () => {
  let outcome, byTitle

  beforeAll(async () => {
    outcome = await run([spec('reading-10.enex')])
    byTitle = Object.fromEntries(outcome.notes.map(note => [note.title, note]))
  })

  it('imports every note and names only the note link that leads out of the file', () => {
    expect(outcome.result).toEqual({ imported: 8, files: 0, skipped: ['Links between notes: 1 link to another note was kept as text'] })
  })

  it('reads white space between inline elements as one space, and keeps every line of code and of pre-wrap text', () => {
    expect(byTitle['Words apart'].text).toBe('Hello world\none two')
    expect(byTitle.Address.text).toBe('Street 18 186 42 TOWN\nStreet 18\n186 42\nTOWN')
    expect(byTitle.Address.html).toContain('<p>Street 18<br>186 42<br>TOWN</p>')
    const code = byTitle['Code lines']
    expect(code.blocks).toEqual(['codeBlock', 'paragraph'])
    expect(code.html).toBe('<pre><code>// part\npublic:\n  int x;</code></pre><p>After</p>')
  })

  it('links a note link to the note of the import its GUID or its title names', () => {
    const links = byTitle['Links between notes']
    const to = title => `#/note/${byTitle[title].id}`
    expect(shown(links.html)).toBe(`<p><a href="${to('Words apart')}">the greeting</a></p>` +
      `<p><a href="${to('Code lines')}">Code lines</a></p><p><a href="${to('Address')}">Address</a></p>` +
      '<p>Elsewhere and <a href="https://example.org/">the web</a></p>')
  })

  it('keeps the address of a link around or inside inline code, and the code style outside the link', () => {
    expect(shown(byTitle['Code links'].html)).toBe('<p>Call <a href="https://example.org/x">runtime.onConnect</a> at ' +
      '<a href="https://example.org/c">fbaa3f5</a>, then <code>git </code><a href="https://example.org/log">log</a><code> -1</code>.</p>')
  })

  it('leaves out what the source hides', () => {
    const hidden = byTitle['Hidden text']
    expect(hidden.text).toBe('Shown here.\nRow one')
    expect(hidden.html.match(/<tr>/g)).toHaveLength(1)
  })

  it('keeps each level of an item indented two levels at once, through an empty item', () => {
    expect(byTitle['Double indents'].html).toBe(
      '<ul><li><p>a</p><ul><li><p></p><ul><li><p>b</p></li></ul></li></ul></li><li><p>c</p></li></ul>' +
      '<ol><li><p>one</p><ol><li><p></p><ol><li><p>three</p></li></ol></li></ol></li></ol>')
  })

  it("puts each task group's tasks where its placeholder stands", () => {
    const groups = byTitle['Two task groups']
    expect(groups.blocks).toEqual(['paragraph', 'taskList', 'paragraph', 'taskList'])
    expect(groups.text).toBe('Morning\nCoffee\nRun\nEvening\nRead\nSleep')
    expect(groups.tasks).toEqual([[true, 'Coffee'], [false, 'Run'], [false, 'Read'], [false, 'Sleep']])
  })
})

describe('links between the notes of one import', () => {
  /** A note whose content the file's own reader takes as text, so only the note refuses it. */
  const crowded = '&lt;en-note&gt;&lt;div' + Array.from({ length: 101 }, (_, i) => ` a${i}=&quot;x&quot;`).join('') + '&gt;x&lt;/div&gt;&lt;/en-note&gt;'
  const times = '<created>20240101T080000Z</created><updated>20240102T080000Z</updated>'
  const note = (title, content) => `<note><title>${title}</title><content>${content}</content>${times}</note>`
  const enml = body => `<![CDATA[<en-note>${body}</en-note>]]>`
  const link = (text, guid = 'dddd-5555') => `<div><a href="https://share.evernote.com/note/${guid}">${text}</a></div>`

  it('links across files, and keeps as text a link to a note that was refused or whose title two notes share', async () => {
    const first = '<?xml version="1.0"?><en-export>' +
      note('Index', enml(link('Later') + link('Crowded') + link('Twin') + link('  Later\n'))) +
      note('Crowded', crowded) + note('Twin', enml('<div>one</div>')) + '</en-export>'
    const second = '<?xml version="1.0"?><en-export>' + note('Twin', enml('<div>two</div>')) + note('Later', enml('<div>x</div>')) + '</en-export>'
    const outcome = await run([spec('first.enex', Buffer.from(first)), spec('second.enex', Buffer.from(second))])
    expect(outcome.result.skipped).toEqual([
      'Index: 1 link to another note was kept as text',
      'Crowded: refused: one of its tags carries more than 100 attributes, which no Evernote export does',
      'Index: 1 link to another note was kept as text'
    ])
    const [index] = outcome.notes
    const later = `#/note/${outcome.notes.find(made => made.title === 'Later').id}`
    expect(shown(index.html)).toBe(`<p><a href="${later}">Later</a></p><p>Crowded</p><p>Twin</p><p><a href="${later}">Later</a></p>`)
    // Taking the link off is no edit of the note's own.
    expect(index.edited).toBe('2024-01-02T08:00:00.000Z')
  })
})
