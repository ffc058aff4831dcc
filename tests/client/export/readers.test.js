// @vitest-environment happy-dom
// The export read as people read it: every Markdown file of hostile notes rendered by the
// readers people use (Debian's cmark-gfm, safe and --unsafe; pandoc's GFM and its own Markdown
// with front matter; Python-Markdown, plain and with its extras), and each result, with the
// export's own HTML page, opened in Debian's Chromium, watched for scripts, dialogs, navigation
// and addresses that run or carry a page. The notes are built in the real store (on
// fake-indexeddb) with real Yjs documents written as a collaborator's own client could.

import 'fake-indexeddb/auto'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import * as Y from 'yjs'
import { strFromU8, unzipSync } from 'fflate'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { buildExport, exportNotes } from '../../../client/export/export.js'
import { loadAll, openStore } from '../../../client/store/lifecycle.js'
import { setCurrentUser } from '../../../client/store/model.js'
import { createNote } from '../../../client/store/writers.js'
import { launchChromium, servePage } from '../support/browser.js'

vi.setConfig({ testTimeout: 300000 })

/** The readers, each as a command reading Markdown on its standard input. */
const READERS = {
  'cmark-gfm': ['cmark-gfm', ['-e', 'table', '-e', 'strikethrough', '-e', 'autolink', '-e', 'tasklist']],
  'cmark-gfm --unsafe': ['cmark-gfm', ['--unsafe', '-e', 'table', '-e', 'strikethrough', '-e', 'autolink', '-e', 'tasklist']],
  'pandoc -f gfm': ['pandoc', ['-f', 'gfm', '-t', 'html']],
  'pandoc -f markdown -s': ['pandoc', ['-f', 'markdown', '-t', 'html', '-s', '--metadata', 'pagetitle=note']],
  'Python-Markdown': ['/usr/bin/python3', ['-m', 'markdown']],
  'Python-Markdown extra': ['/usr/bin/python3', ['-m', 'markdown', '-x', 'extra']]
}

/** @param {string} reader @param {string} markdown */
const render = (reader, markdown) => {
  const [command, args] = READERS[reader]
  return execFileSync(command, args, { input: markdown, encoding: 'utf8', stdio: ['pipe', 'pipe', 'ignore'] })
}

// Addresses whose scheme hides from a check of the stored text: character references, blanks
// and controls that a reader or the browser takes away.
const HIDDEN_SCHEMES = [
  'javascript&colon;alert(1)',
  '&#106;avascript:alert(1)',
  '&#x6A;avascript:alert(1)',
  '&#0000106avascript:alert(1)',
  'javascript&#58;alert(1)',
  'javascript&#x3A;alert(1)',
  'java&Tab;script:alert(1)',
  'java&NewLine;script:alert(1)',
  'jav&#x09;ascript:alert(1)',
  '&amp;#106;avascript:alert(1)',
  'data&colon;text/html,<script>alert(1)</script>',
  'data&#58;text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==',
  'vbscript&colon;msgbox(1)',
  ' JaVaScRiPt:alert(1)',
  'java\u0000script:alert(1)',
  'javascript\\:alert(1)'
]

// A link that stays one, its query's pairs as they were.
const FINE_LINK = 'https://a.example/search?q=1&lang=en'

// Titles and tags that are markup to a reader that reads them as Markdown.
const HOSTILE_TITLES = [
  '[x](javascript:alert(1))',
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '[x](javascript&colon;alert(1)) and <javascript:alert(1)>',
  "' onmouseover='alert(1)' \" <b>bold</b>",
  '&lt;img src=x onerror=alert(1)&gt; $x$ \\ bell'
]

/** A paragraph of one run of text with the given marks. */
function paragraph (...runs) {
  const element = new Y.XmlElement('paragraph')
  element.insert(0, runs.map(([value, marks]) => {
    const run = new Y.XmlText()
    run.insert(0, value, marks)
    return run
  }))
  return element
}

/** A table of one row per text, each cell a paragraph of the given runs. */
function table (rows) {
  const element = new Y.XmlElement('table')
  element.insert(0, rows.map(cells => {
    const row = new Y.XmlElement('tableRow')
    row.insert(0, cells.map(runs => {
      const cell = new Y.XmlElement('tableCell')
      cell.insert(0, [paragraph(...runs)])
      return cell
    }))
    return row
  }))
  return element
}

/** A note written as a peer's own client could: title, tags and body straight into the document. */
function peerNote ({ title = '', tags, body = [] }) {
  return createNote({
    tags,
    init: doc => {
      doc.getText('title').insert(0, title)
      doc.getXmlFragment('body').insert(0, body)
    }
  })
}

/** The notes of the hostile tables, and the zip's Markdown and HTML files by name. */
async function hostileExport () {
  const link = href => ({ link: { href } })
  const notes = [
    peerNote({ title: 'Links', body: [...HIDDEN_SCHEMES.map(href => paragraph(['click ' + href, link(href)])), paragraph(['a fine link', link(FINE_LINK)])] }),
    peerNote({ title: 'Cells', body: [table(HIDDEN_SCHEMES.map(href => [[['cell', link(href)]], [['next', {}]]]))] }),
    ...HOSTILE_TITLES.map((title, index) => peerNote({ title, tags: [HOSTILE_TITLES[(index + 1) % HOSTILE_TITLES.length]], body: [paragraph(['body', {}])] }))
  ]
  const { entries } = await buildExport(notes, 'all', '', new Date(Date.UTC(2024, 0, 2)))
  const files = Object.fromEntries(Object.entries(entries).filter(([name]) => /\.(md|html|enex)$/.test(name)).map(([name, bytes]) => [name, strFromU8(bytes)]))
  return files
}

let browser, server, dir, files
/** Every page written for Chromium: [file name, what it is]. */
const pages = []

beforeAll(async () => {
  setCurrentUser({ sub: 'user-me', name: 'Me', email: 'me@example.com', email_verified: true })
  await openStore(`user-me-${crypto.randomUUID()}`)
  await loadAll()
  files = await hostileExport()
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'export-readers-'))
  let n = 0
  for (const [name, text] of Object.entries(files)) {
    if (name.endsWith('.html')) {
      fs.writeFileSync(path.join(dir, `${++n}.html`), text)
      pages.push([`${n}.html`, name])
    } else if (name.endsWith('.md')) {
      for (const reader of Object.keys(READERS)) {
        fs.writeFileSync(path.join(dir, `${++n}.html`), render(reader, text))
        pages.push([`${n}.html`, `${name} in ${reader}`])
      }
    }
  }
  server = await servePage(dir)
  browser = await launchChromium()
}, 300000)

afterAll(async () => {
  await browser?.close()
  await new Promise(resolve => (server ? server.close(resolve) : resolve()))
  if (dir) fs.rmSync(dir, { recursive: true, force: true })
})

/**
 * What is live in one page as Chromium reads it: scripts, frames and plug-ins, event
 * attributes, and every address that runs code or carries a page of its own.
 */
function liveInPage () {
  const found = []
  const ADDRESSED = ['href', 'src', 'action', 'formaction', 'xlink:href', 'data', 'poster', 'background', 'srcdoc', 'srcset', 'ping']
  for (const element of document.querySelectorAll('*')) {
    const tag = element.localName
    if (['script', 'iframe', 'frame', 'object', 'embed', 'base', 'form', 'svg', 'math'].includes(tag)) found.push(`<${tag}>`)
    if (tag === 'meta' && element.hasAttribute('http-equiv')) found.push('<meta http-equiv>')
    for (const { name, value } of element.attributes) {
      if (name.startsWith('on')) found.push(`${tag} ${name}`)
      if (!ADDRESSED.includes(name)) continue
      let protocol = ''
      try { protocol = new URL(value, document.baseURI).protocol } catch {}
      if (['javascript:', 'data:', 'vbscript:'].includes(protocol)) found.push(`${tag} ${name}=${value}`)
    }
  }
  return found
}

describe('the export read by the readers people use', () => {
  it('is inert in every reader: no script, dialog, navigation or javascript:, data: or vbscript: address', async () => {
    const origin = `http://127.0.0.1:${server.address().port}`
    const found = []
    const page = await browser.context.newPage()
    await page.route('**/*', route => (route.request().url().startsWith(origin + '/') ? route.continue() : route.abort()))
    let current = ''
    page.on('dialog', dialog => { found.push(`${current}: a ${dialog.type()} dialog`); dialog.dismiss().catch(() => {}) })
    page.on('request', request => { if (!request.url().startsWith(origin + '/')) found.push(`${current}: asked for ${request.url().slice(0, 60)}`) })
    page.on('framenavigated', frame => { if (frame === page.mainFrame() && !frame.url().startsWith(origin + '/')) found.push(`${current}: went to ${frame.url().slice(0, 60)}`) })
    for (const [file, what] of pages) {
      current = what
      await page.goto(`${origin}/${file}`)
      for (const part of await page.evaluate(liveInPage)) found.push(`${what}: ${part}`)
      // A link the reader let through is clicked as a reader of the page would, on a fresh load.
      const hrefs = await page.evaluate(() => [...document.querySelectorAll('a[href]')].map(a => /** @type {HTMLAnchorElement} */ (a).href))
      for (const [i, href] of hrefs.entries()) {
        if (href.startsWith(origin + '/') || /^(https?:|mailto:)/i.test(href)) continue
        await page.goto(`${origin}/${file}`)
        await page.evaluate(index => /** @type {HTMLElement} */ (document.querySelectorAll('a[href]')[index]).click(), i).catch(() => {})
        await page.waitForTimeout(50)
      }
    }
    await page.close()
    expect(found).toEqual([])
  })

  it('keeps every title as text: pandoc shows it as the title and YAML reads the front matter', () => {
    const titled = Object.entries(files).filter(([name, text]) => name.endsWith('.md') && text.endsWith('\nbody\n'))
    // pandoc wraps long lines and curls quotes; neither is markup.
    const plain = text => text.replace(/\s+/g, ' ').replace(/[‘’]/g, "'").replace(/[“”]/g, '"')
    expect(titled.map(([, text]) => plain(pandocTitle(text) ?? ''))).toEqual(HOSTILE_TITLES)
    for (const [name, text] of titled) {
      const front = text.slice(4, text.indexOf('\n---\n'))
      const yaml = JSON.parse(execFileSync('/usr/bin/python3', ['-c', 'import sys, json, yaml; print(json.dumps(yaml.safe_load(sys.stdin.read()), default=str))'], { input: front, encoding: 'utf8' }))
      expect(Object.keys(yaml), name).toEqual(['title', 'created', 'edited', 'tags'])
      expect(HOSTILE_TITLES, name).toContain(yaml.tags[0])
    }
  })
})

describe('the Evernote file of the same notes', () => {
  it('links no address whose scheme a reader could make out', () => {
    const decoder = document.createElement('textarea')
    /** A text with its character references decoded once, as an XML or HTML reader does. */
    const decoded = text => {
      decoder.innerHTML = text.replace(/</g, '&lt;')
      return decoder.value
    }
    const hrefs = []
    for (const [name, text] of Object.entries(files)) {
      if (!name.endsWith('.enex')) continue
      // Each note's ENML, then each link's address as its XML reader reads it.
      for (const [, content] of text.matchAll(/<!\[CDATA\[([\s\S]*?)\]\]>/g)) {
        for (const [, href] of content.matchAll(/<a [^>]*?href="([^"]*)"/g)) hrefs.push(decoded(href))
      }
    }
    expect(hrefs).toContain(FINE_LINK)
    // What an HTML reader of that ENML decodes once more: only the schemes a link may have.
    // eslint-disable-next-line no-control-regex
    const asShown = href => decoded(href).replace(/[\u0000-\u0020]/g, '')
    expect(hrefs.filter(href => /^[a-z][a-z0-9+.-]*:/i.test(asShown(href)) && !/^(https?|mailto):/i.test(asShown(href)))).toEqual([])
  })
})

/** The title pandoc shows for a Markdown file read with its front matter. */
function pandocTitle (markdown) {
  const html = render('pandoc -f markdown -s', markdown)
  const body = new DOMParser().parseFromString(html, 'text/html')
  return body.querySelector('h1.title')?.textContent ?? null
}

describe('lists and dollars as each reader reads them', () => {
  const outline = html => {
    const rows = []
    const walk = (element, depth) => {
      for (const child of element.children) {
        if (child.localName === 'li') {
          const own = [...child.childNodes].filter(n => !(n.nodeType === 1 && ['ul', 'ol'].includes(n.localName))).map(n => n.textContent).join('').trim()
          rows.push([depth, own.replace(/^\[[ x]\] /, '')])
          walk(child, depth + 1)
        } else {
          walk(child, depth)
        }
      }
    }
    walk(new DOMParser().parseFromString(html, 'text/html').body, 0)
    return rows
  }

  it('nests lists, tasks and a checklist in every reader', async () => {
    const list = (type, items) => {
      const element = new Y.XmlElement(type)
      element.insert(0, items.map(([label, nested]) => {
        const item = new Y.XmlElement(type === 'taskList' ? 'taskItem' : 'listItem')
        item.insert(0, [paragraph([label, {}]), ...(nested ? [nested] : [])])
        return item
      }))
      return element
    }
    const body = list('bulletList', [['one', list('orderedList', [['two', list('taskList', [['three']])], ['two b']])], ['four']])
    const checklist = createNote({
      kind: 'list',
      init: doc => {
        doc.getText('title').insert(0, 'Shopping')
        doc.getArray('items').insert(0, [['milk', 0], ['oat', 1], ['soy', 1], ['bread', 0]].map(([text, indent]) => {
          const map = new Y.Map()
          map.set('text', text)
          map.set('checked', false)
          map.set('indent', indent)
          return map
        }))
      }
    })
    const { entries } = await buildExport([peerNote({ title: 'Lists', body: [body] }), checklist], 'all', '', new Date(Date.UTC(2024, 0, 2)))
    const lists = strFromU8(entries['Notes/Lists.md'])
    const shopping = strFromU8(entries['Notes/Shopping.md'])
    for (const reader of Object.keys(READERS)) {
      expect(outline(render(reader, lists)), reader).toEqual([[0, 'one'], [1, 'two'], [2, 'three'], [1, 'two b'], [0, 'four']])
      expect(outline(render(reader, shopping)), reader).toEqual([[0, 'milk'], [1, 'oat'], [1, 'soy'], [0, 'bread']])
    }
  })

  it('keeps "$" as text in pandoc\'s own Markdown', async () => {
    const { entries } = await buildExport([peerNote({ title: 'Money', body: [paragraph(['costs $5 and $x$ or $$y$$', {}])] })], 'all', '', new Date(Date.UTC(2024, 0, 2)))
    const html = render('pandoc -f markdown -s', strFromU8(entries['Notes/Money.md']))
    const doc = new DOMParser().parseFromString(html, 'text/html')
    expect(doc.querySelector('.math')).toBeNull()
    expect(doc.body.textContent).toContain('costs $5 and $x$ or $$y$$')
  })
})

/**
 * Every note given, exported as "Export all my notes" does, through a save dialog double:
 * answers the zip's Markdown files by name.
 * @param {import('../../../client/store/records.js').NoteRecord[]} notes
 */
async function exportedMarkdown (notes) {
  let saved
  vi.stubGlobal('__SHELL_IPC__', { invoke: async (command, args) => { if (command === 'save_file') saved = args.bytes; return '/home/me/export.zip' } })
  try {
    await exportNotes(notes, 'all')
  } finally {
    vi.unstubAllGlobals()
  }
  return Object.fromEntries(Object.entries(unzipSync(saved)).filter(([name]) => name.endsWith('.md')).map(([name, bytes]) => [name, strFromU8(bytes)]))
}

/** A reader's HTML as a document. */
const parsed = html => new DOMParser().parseFromString(html, 'text/html')
/** Text as it shows: runs of white space one blank. */
const shown = text => text.replace(/\s+/g, ' ').trim()

describe('the same words in every reader', () => {
  const SENTENCE = 'Price $250,000 for A&E, ==Yellow==, ComponentFixture<ContactFormComponent>, ~tilde~, the variables $a$ and $b$, and a \\ backslash.'
  const ADDRESS = 'https://example.org/search?q=notes&advert_code=14523037&'
  // Lines that one reader or another reads as a block, a list marker, a table or markup.
  const LINES = [
    '==Yellow== at the start', 'a) item', 'i. roman', 'B.  two blanks', '(1) in brackets', '(@) example', '| a | b',
    ': definition', '~ another', '+ plus', '- minus', '# hash', '12. twelve', '3) three', '> quote', '    four blanks',
    '\tA tab', 'x^2^ and H~2~O', 'a :smile: and :100:', 'Heading {#id .class}', '[^1]: a footnote', '*[HTML]: an abbreviation',
    '<b>not bold</b> &amp; &copy; &#36;', '@doe says', 'a\\', '`` ` ``',
    // Addresses in the text stay text: GFM readers would link them showing every escape.
    'see https://example.org/a_b_c~d and www.example.org/$5', 'ftp://x.example/a_b', 'snake_case and 2*3*4'
  ]

  it('shows a note\'s text, a link\'s address and lines that look like markup exactly as written', async () => {
    const md = await exportedMarkdown([peerNote({
      title: SENTENCE,
      body: [paragraph([SENTENCE, {}]), paragraph(['the search', { link: { href: ADDRESS } }]), ...LINES.map(line => paragraph([line, {}]))]
    })])
    const [markdown] = Object.values(md)
    expect(shown(pandocTitle(markdown) ?? '')).toBe(SENTENCE)
    for (const reader of Object.keys(READERS)) {
      const body = parsed(render(reader, markdown)).body
      expect(shown([...body.querySelectorAll('h1')].at(-1)?.textContent ?? ''), reader).toBe(SENTENCE)
      // The note's blocks, after its title (a reader that knows no front matter shows it as text).
      const blocks = [...body.children].slice([...body.children].findIndex(child => child.localName === 'h1') + 1)
      expect(blocks.map(block => shown(block.textContent)), reader).toEqual([SENTENCE, 'the search', ...LINES.map(shown)])
      // pandoc marks "@doe" as a citation, its text as it was.
      const elements = blocks.flatMap(block => [block, ...block.querySelectorAll('*:not(span.citation)')])
      expect(elements.map(element => element.localName).filter(name => name !== 'p'), reader).toEqual(['a'])
      expect(blocks[1].querySelector('a')?.getAttribute('href'), reader).toBe(ADDRESS)
    }
  })

  it('keeps every item of a list in a table cell', async () => {
    const list = (type, items) => {
      const element = new Y.XmlElement(type)
      element.insert(0, items.map(([label, nested]) => {
        const item = new Y.XmlElement(type === 'taskList' ? 'taskItem' : 'listItem')
        if (type === 'taskList') item.setAttribute('checked', /** @type {any} */ (label === 'done'))
        item.insert(0, [paragraph([label, {}]), ...(nested ? [nested] : [])])
        return item
      }))
      return element
    }
    const cell = blocks => {
      const element = new Y.XmlElement('tableCell')
      element.insert(0, blocks)
      return element
    }
    const row = cells => {
      const element = new Y.XmlElement('tableRow')
      element.insert(0, cells)
      return element
    }
    const table = new Y.XmlElement('table')
    table.insert(0, [
      row([cell([paragraph(['Head', {}])]), cell([paragraph(['Other', {}])])]),
      row([cell([paragraph(['Intro', {}]), list('bulletList', [['First item'], ['Second', list('orderedList', [['deep']])]]), paragraph(['After', {}])]),
        cell([list('taskList', [['done'], ['open']])])]),
      row([cell([list('orderedList', [['one'], ['two']])]), cell([paragraph(['a|b', {}, ]), paragraph(['c|d', { code: true }])])])
    ])
    const md = await exportedMarkdown([peerNote({ title: 'Grid', body: [table] })])
    const cells = [['Head', 'Other'], ['Intro • First item • Second 1. deep After', '☑ done ☐ open'], ['1. one 2. two', 'a|b c|d']]
    for (const reader of Object.keys(READERS)) {
      const html = parsed(render(reader, md['Notes/Grid.md']))
      if (reader.startsWith('Python-Markdown') && !reader.endsWith('extra')) {
        // No tables here: the words show as the table's text, in order.
        const words = text => shown(text.replace(/\||---/g, ' '))
        expect(words(html.body.textContent), reader).toContain(words(cells.flat().join(' ')))
        continue
      }
      expect([...html.querySelectorAll('tr')].map(tr => [...tr.children].map(td => shown(td.textContent.replace(/\u00a0/g, ' ')))), reader).toEqual(cells)
      expect(html.querySelectorAll('table code').length, reader).toBe(reader === 'cmark-gfm' ? 0 : 1)
    }
  })

  it('reads the front matter of a title that starts with a tab or four blanks', async () => {
    const titles = ['\tlead', '    four', ' \t mixed']
    const md = await exportedMarkdown(titles.map(title => peerNote({ title, body: [paragraph(['body', {}])] })))
    expect(Object.values(md).map(text => pandocTitle(text))).toEqual(['lead', 'four', 'mixed'])
  })
})
