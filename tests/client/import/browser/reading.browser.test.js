// How imported Evernote notes read, in headless Chromium against the real store: white space as
// HTML reads it, links between the notes of one import, links in code, hidden text, double
// indents and Evernote's task groups. The file is reading-10.enex of tests/fixtures/import; the
// real program reads it too (tests/e2e/test_import.py, tests/e2e/test_settings.py).

import fs from 'node:fs'
import { createHash } from 'node:crypto'
import http from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { beforeAll, describe, expect, it } from 'vitest'
import { useImporterPage } from './importer-page.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const corpus = path.resolve(here, '../../../fixtures/import')
/** @type {import('playwright-core').Page} */
let page

const spec = (name, bytes = fs.readFileSync(path.join(corpus, name))) => ({ name, base64: Buffer.from(bytes).toString('base64') })
const run = specs => page.evaluate(specs => window.importer.run('enex', specs, null), specs)
/** The body's HTML without the fixed attributes of links and task items. */
const shown = html => html.replace(/ target="_blank" rel="noopener noreferrer nofollow"/g, '')
  .replace(/<label>.*?<\/label>/g, '').replace(/ data-checked="(\w+)" data-type="taskItem"/g, ' $1')

const openPage = useImporterPage()
beforeAll(() => { page = openPage() })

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

describe('a hostile or unusual body', () => {
  /** The body enmlToHtml and the body's parser make of a note's content: its text and HTML. */
  const read = (content, attachments = {}) => page.evaluate(async ([content, attachments]) => {
    const made = await window.importer.enml(`<en-note>${content}</en-note>`, attachments)
    const text = []
    const walk = node => {
      if (node.text) text.push(node.text)
      for (const child of node.content ?? []) walk(child)
    }
    walk(made.body)
    return { html: made.html, body: made.body, text: text.join('|') }
  }, [content, attachments])

  it('is parsed into an inert document: nothing is fetched, nothing runs', async () => {
    const hits = []
    const trap = http.createServer((request, response) => {
      hits.push(request.url)
      response.end('')
    })
    await new Promise(resolve => trap.listen(0, '127.0.0.1', resolve))
    const at = `http://127.0.0.1:${trap.address().port}`
    try {
      const made = await read([
        `<img src="${at}/img" onerror="window.ran=1">`,
        '<script>window.ran=2</script><svg><script>window.ran=3</script></svg>',
        `<template><img src="${at}/template" onerror="window.ran=4"></template>`,
        `<iframe srcdoc="<script>parent.ran=5</script><img src='${at}/srcdoc'>"></iframe>`,
        `<style>@import url(${at}/import.css); p { background: url(${at}/background) }</style><div>one</div>`,
        `<meta http-equiv="refresh" content="0;url=${at}/refresh"><link rel="stylesheet" href="${at}/link.css">`,
        `<div style="background:url(${at}/style)">two</div><video src="${at}/video" poster="${at}/poster"></video>`,
        `<object data="${at}/object"></object><embed src="${at}/embed"><picture><source srcset="${at}/srcset"></picture>`,
        '<svg onload="window.ran=6"><animate onbegin="window.ran=7" attributeName="x" dur="1s"/></svg>',
        '<input autofocus onfocus="window.ran=8"><details open ontoggle="window.ran=9"></details>'
      ].join(''))
      expect(made.text).toBe('one|two')
      // What would have run or loaded had the time to: a request of the page's own reaches the trap.
      await page.evaluate(async at => { await fetch(`${at}/control`, { mode: 'no-cors' }) }, at)
      await expect.poll(() => hits).toContain('/control')
      expect(hits).toEqual(['/control'])
      expect(await page.evaluate(() => window.ran ?? null)).toBe(null)
    } finally {
      await new Promise(resolve => trap.close(resolve))
    }
  })

  it('leaves out the hidden text around what shows all the same', async () => {
    const cases = [
      // Evernote's placeholder for tasks keeps its place; the hidden words around it go.
      ['<div style="display:none">secret<div style="--en-task-group:true; --en-id:g1;"></div>more</div><div>after</div>', 'after'],
      // Made visible again inside a hidden element of no size, as a browser shows it.
      ['<div>a<span style="visibility:hidden; width:0">gone<b style="visibility: visible">shown</b></span>b</div>', 'a|shown|b'],
      // A table row collapsed is taken out as one not displayed is; of any other element only its look goes.
      ['<table><tr><td>one</td></tr><tr style="visibility:collapse"><td>gone</td></tr></table>', 'one'],
      ['<div>a<span style="visibility:hidden; width:20px">kept</span>b</div>', 'akeptb'],
      ['<div>a<span style="DISPLAY : NONE !important">x</span><span style="display:/* c */none">y</span>' +
        '<span style="d\\isplay:none">z</span><span style="display:none; display:inline">shown</span></div>', 'ashown'],
      ['<table><tr><td>a<span style="display:none">x</span></td><td style="display:none">y</td><td>b</td></tr></table>', 'a|b'],
      ['<ul><li>one</li><li style="display:none">x</li><li>two<span style="visibility:hidden;font-size:0">y</span></li></ul>', 'one|two']
    ]
    for (const [content, text] of cases) expect((await read(content)).text, content).toBe(text)
    expect((await read(cases[0][0])).html).toMatch(/^<ul data-task-place="[^"]+"><\/ul><p>after<\/p>$/)
  })

  it('keeps every line, tab and space of <pre>, a blank first line too', async () => {
    const made = await read('<pre>\r\n\r\nfirst\r\n\tsecond\u00a0\u00a0x\r\n\r\n  last</pre><pre>\nno blank</pre>')
    expect(made.body.content.map(block => [block.type, block.content?.[0].text])).toEqual([
      ['codeBlock', '\nfirst\n\tsecond\u00a0\u00a0x\n\n  last'], ['codeBlock', 'no blank']])
  })

  it('keeps the space between two links, and a link around blocks with code in them', async () => {
    const link = href => ({ type: 'link', attrs: { href, target: '_blank', rel: 'noopener noreferrer nofollow', title: null } })
    const made = await read('<div><a href="https://a.example/">A</a>   <a href="https://b.example/">B</a></div>' +
      '<div><a href="https://c.example/">C</a>\n<a href="https://d.example/">D</a></div>' +
      '<a href="https://x.example/"><div>one <code>two</code></div><div>three</div></a>')
    expect(made.body.content.map(block => block.content)).toEqual([
      [{ type: 'text', marks: [link('https://a.example/')], text: 'A' }, { type: 'text', text: ' ' },
        { type: 'text', marks: [link('https://b.example/')], text: 'B' }],
      [{ type: 'text', marks: [link('https://c.example/')], text: 'C' }, { type: 'text', text: ' ' },
        { type: 'text', marks: [link('https://d.example/')], text: 'D' }],
      [{ type: 'text', marks: [link('https://x.example/')], text: 'one two' }],
      [{ type: 'text', marks: [link('https://x.example/')], text: 'three' }]
    ])
  })
})

it('keeps a picture that the source hides as an attachment of the note, and the hidden words out', async () => {
  const bytes = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex')
  const hash = createHash('md5').update(bytes).digest('hex')
  const enex = '<?xml version="1.0"?><en-export><note><title>Hidden picture</title><content><![CDATA[<en-note>' +
    `<div style="display:none"><en-media hash="${hash}" type="image/png"/>hidden words</div><div>shown</div>` +
    `<en-media hash="${hash}" type="image/png" style="display:none"/></en-note>]]></content>` +
    `<resource><data encoding="base64">${bytes.toString('base64')}</data><mime>image/png</mime>` +
    '<resource-attributes><file-name>p.png</file-name></resource-attributes></resource></note></en-export>'
  const outcome = await run([spec('hidden.enex', Buffer.from(enex))])
  expect(outcome.result).toEqual({ imported: 1, files: 1, skipped: [] })
  const [made] = outcome.notes
  expect(made.text).toBe('shown')
  expect(made.files).toEqual([{ name: 'p.png', mime: 'image/png', size: 16, stored: { name: 'p.png', mime: 'image/png', size: 16, md5: hash } }])
})

it('links a note to itself by its GUID or its title, a title holding markup and bidi controls too', async () => {
  const times = '<created>20240101T080000Z</created><updated>20240102T080000Z</updated>'
  const odd = '&lt;b&gt;Bold&lt;/b&gt; \u202eevil'
  const enex = '<?xml version="1.0"?><en-export>' +
    '<note><title>Self</title><content><![CDATA[<en-note><div><a href="https://share.evernote.com/note/x">Self</a> and ' +
    `<a href="evernote:///view/1/s1/abc-guid/abc-guid/">by GUID</a></div></en-note>]]></content>${times}<guid>abc-guid</guid></note>` +
    `<note><title>${odd}</title><content><![CDATA[<en-note><div><a href="https://share.evernote.com/note/zz">${odd}</a>` +
    `</div></en-note>]]></content>${times}</note></en-export>`
  const outcome = await run([spec('self.enex', Buffer.from(enex))])
  expect(outcome.result).toEqual({ imported: 2, files: 0, skipped: [] })
  const [self, other] = outcome.notes
  expect(shown(self.html)).toBe(`<p><a href="#/note/${self.id}">Self</a> and <a href="#/note/${self.id}">by GUID</a></p>`)
  expect(shown(other.html)).toBe(`<p><a href="#/note/${other.id}">&lt;b&gt;Bold&lt;/b&gt; \u202eevil</a></p>`)
})
