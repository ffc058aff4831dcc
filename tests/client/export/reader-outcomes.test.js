// @vitest-environment happy-dom
// What a reader shows of two exported notes no other fixture has: links whose scheme only shows
// once the reader has decoded their references (some readers decode more than once), and a
// checklist whose first entry is indented. The Markdown is read by Debian's cmark-gfm (safe and
// --unsafe) and pandoc, the HTML page by the page parser; the notes are built in the real store
// on fake-indexeddb with real Yjs documents.

import 'fake-indexeddb/auto'
import { execFileSync } from 'node:child_process'
import * as Y from 'yjs'
import { strFromU8 } from 'fflate'
import { beforeAll, describe, expect, it } from 'vitest'
import { buildExport } from '../../../client/export/export.js'
import { loadAll, openStore } from '../../../client/store/lifecycle.js'
import { setCurrentUser } from '../../../client/store/model.js'
import { createNote } from '../../../client/store/writers.js'

const READERS = {
  'cmark-gfm': ['cmark-gfm', ['-e', 'tasklist', '-e', 'autolink']],
  'cmark-gfm --unsafe': ['cmark-gfm', ['--unsafe', '-e', 'tasklist', '-e', 'autolink']],
  'pandoc -f gfm': ['pandoc', ['-f', 'gfm', '-t', 'html']]
}
const render = (reader, markdown) => {
  const [command, args] = READERS[reader]
  return execFileSync(command, args, { input: markdown, encoding: 'utf8', stdio: ['pipe', 'pipe', 'ignore'] })
}
const parse = html => new DOMParser().parseFromString(html, 'text/html')
const exportOf = async notes => {
  const { entries } = await buildExport(notes, 'all', '', new Date(Date.UTC(2024, 0, 2)))
  return Object.fromEntries(Object.entries(entries).filter(([name]) => /\.(md|html)$/.test(name)).map(([name, bytes]) => [name, strFromU8(bytes)]))
}

beforeAll(async () => {
  setCurrentUser({ sub: 'user-me', name: 'Me', email: 'me@example.com', email_verified: true })
  await openStore(`user-me-${crypto.randomUUID()}`)
  await loadAll()
})

describe('a link whose scheme shows only once its references are decoded', () => {
  // Each is "javascript:" to a reader that decodes the references, one, two or three times over.
  const HIDDEN = [
    '&#106;avascript:alert(1)',
    'javascript&colon;alert(1)',
    'java&Tab;script:alert(1)',
    '&amp;#106;avascript:alert(1)',
    '&amp;amp;#106;avascript:alert(1)',
    'data&colon;text/html,<script>alert(1)</script>'
  ]
  const FINE = 'https://a.example/page'

  it('is written as its text alone, no link, in every reader and in the HTML page; a fine link stays one', async () => {
    const body = [...HIDDEN, FINE].map((href, index) => {
      const paragraph = new Y.XmlElement('paragraph')
      const run = new Y.XmlText()
      run.insert(0, `link${index}`, { link: { href } })
      paragraph.insert(0, [run])
      return paragraph
    })
    const note = createNote({ init: doc => { doc.getText('title').insert(0, 'Links'); doc.getXmlFragment('body').insert(0, body) } })
    const files = await exportOf([note])
    const shown = {}
    for (const reader of Object.keys(READERS)) shown[reader] = parse(render(reader, files['Notes/Links.md']))
    shown.html = parse(files['Notes/Links.html'])
    for (const [reader, page] of Object.entries(shown)) {
      const links = [...page.querySelectorAll('a[href]')].map(link => link.textContent)
      expect(links, reader).toEqual([`link${HIDDEN.length}`])
      for (let index = 0; index < HIDDEN.length; index++) expect(page.body.textContent, reader).toContain(`link${index}`)
    }
  })
})

describe('a checklist whose first entry is indented', () => {
  it('reads as a list in every reader, no code block, each entry in its place', async () => {
    const note = createNote({
      kind: 'list',
      init: doc => {
        doc.getText('title').insert(0, 'Packing')
        doc.getArray('items').insert(0, [['socks', 1], ['shirts', 0], ['ties', 1]].map(([text, indent]) => {
          const map = new Y.Map()
          map.set('text', text)
          map.set('checked', text === 'shirts')
          map.set('indent', indent)
          return map
        }))
      }
    })
    const markdown = (await exportOf([note]))['Notes/Packing.md']
    for (const reader of Object.keys(READERS)) {
      const page = parse(render(reader, markdown))
      expect(page.querySelector('pre, code'), reader).toBeNull()
      const items = [...page.querySelectorAll('li')].map(item => item.textContent.trim())
      expect(items.map(text => text.split('\n')[0].trim()), reader).toEqual(['socks', 'shirts', 'ties'])
      expect([...page.querySelectorAll('li input[type="checkbox"]')].map(box => box.hasAttribute('checked')), reader).toEqual([false, true, false])
    }
  })
})
