// The Evernote and Google Keep importers in headless Chromium, against the real IndexedDB and the
// engine's own XML and HTML parsers, with the corpus of tests/fixtures/import. The same page runs
// in the real program under WebKitGTK (tests/e2e/test_import.py).

import { createHash } from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { strToU8, unzipSync, zipSync } from 'fflate'
import { beforeAll, describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import {
  MAX_BODY_BLOCKS, MAX_BODY_DEPTH, MAX_BODY_RUNS, MAX_CHECKLIST_ITEMS, MAX_FILE_NAME, MAX_NOTE_BYTES, MAX_REGISTER_BYTES
} from '../../../../client/editor/limits.js'
import { bodyProblem } from '../../../../service/documents.js'
import { useImporterPage } from './importer-page.js'
import { blob, photo, receipt, sticker, whiteboard } from '../../../fixtures/import/make-corpus.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const corpus = path.resolve(here, '../../../fixtures/import')
/** @type {import('playwright-core').Page} */
let page

const md5 = bytes => createHash('md5').update(bytes).digest('hex')
const spec = (name, bytes = fs.readFileSync(path.join(corpus, name))) => ({ name, base64: Buffer.from(bytes).toString('base64') })
const run = (kind, specs, target = null, options = {}) =>
  page.evaluate(([kind, specs, target, options]) => window.importer.run(kind, specs, target, options), [kind, specs, target, options])
const file = (bytes, name, mime) => ({ name, mime, size: bytes.length, stored: { name, mime, size: bytes.length, md5: md5(bytes) } })
/** An export of the notes, each [title, ENML body, what else the note element holds]. */
const enexOf = notes => '<?xml version="1.0" encoding="UTF-8"?>\n<en-export application="Evernote">' +
  notes.map(([title, body, rest = '']) =>
    `<note><title>${title}</title><content><![CDATA[<en-note>${body}</en-note>]]></content>${rest}</note>`).join('') +
  '</en-export>\n'
const resource = (bytes, name, mime = 'application/pdf') =>
  `<resource><data encoding="base64">${Buffer.from(bytes).toString('base64')}</data><mime>${mime}</mime>` +
  `<resource-attributes><file-name>${name}</file-name></resource-attributes></resource>`
/** Whether a time lies within the run, as a note made "now" must. */
const during = (outcome, time) => time >= outcome.started && time <= outcome.ended

const openPage = useImporterPage()
beforeAll(() => { page = openPage() })

describe('Evernote files', () => {
  const names = ['mac-7.enex', 'windows-6.enex', 'web-10.enex', 'not-well-formed.enex', 'entities.enex',
    'other.xml', 'plain-text.enex', 'empty.enex']
  let outcome

  beforeAll(async () => {
    outcome = await run('enex', names.map(name => spec(name)), 'per-file')
  })

  it('counts notes and files, gives every reason in order and a notebook per readable file', () => {
    expect(outcome.error).toBeNull()
    expect(outcome.result).toEqual({
      imported: 19,
      files: 5,
      skipped: [
        // The parser's own words, which differ between engines.
        expect.stringMatching(/^not-well-formed\.enex: not well-formed XML: error on line 5 at column \d+: \S/),
        'entities.enex: refused: its document type declares things of its own (an internal subset), which no Evernote export does',
        'other.xml: not an Evernote export',
        'plain-text.enex: not an Evernote export',
        'Bank details: encrypted text left out',
        ': encrypted text left out',
        'Damaged attachment: a damaged file',
        "Hostile: 1 picture in the page couldn't come over",
        'Hostile: 1 link to a javascript: address was kept as text'
      ]
    })
    expect(outcome.notebooks).toEqual(['mac-7', 'windows-6', 'web-10', 'empty'])
    expect(outcome.progress.map(([done, total]) => [done, total])).toEqual(Array.from({ length: 19 }, (_, i) => [i + 1, 19]))
    // An untitled note is named by its file.
    expect(outcome.progress.map(([, , name]) => name)).toEqual(outcome.notes.map(note => note.title || (note.notebook + '.enex')))
  })

  it('brings titles, notebooks, tags, times and reminders over', () => {
    const now = 'now'
    const rows = outcome.notes.map(note => [note.title, note.notebook, note.tags,
      during(outcome, note.created) ? now : note.created, note.edited === note.created ? 'same' : note.edited, note.reminder])
    expect(rows).toEqual([
      ['Groceries & errands', 'mac-7', ['home', 'errands'], '2024-01-02T08:30:00.000Z', '2024-01-03T09:15:00.000Z', null],
      ['Milk and eggs', 'mac-7', [], '2024-01-04T07:00:00.000Z', 'same', null],
      ['Two marks in one line', 'mac-7', [], '2024-01-05T07:00:00.000Z', 'same', null],
      ['Bank details', 'mac-7', [], '2024-01-06T07:00:00.000Z', 'same', null],
      ['Whiteboard photo', 'mac-7', [], '2024-01-07T07:00:00.000Z', '2024-01-08T07:00:00.000Z',
        { at: '2099-12-31T09:00:00.000Z', repeat: 'none' }],
      ['Past reminder', 'mac-7', [], '2019-01-01T07:00:00.000Z', 'same', null],
      ['Done reminder', 'mac-7', [], '2019-01-01T07:00:00.000Z', 'same', null],
      ['', 'mac-7', [], '2024-01-09T07:00:00.000Z', 'same', null],
      ['Lost picture', 'mac-7', [], '2024-01-10T07:00:00.000Z', 'same', null],
      ['Receipt', 'windows-6', [], now, 'same', null],
      ['Bad date', 'windows-6', [], now, '2023-06-15T12:00:00.000Z', null],
      ['Damaged attachment', 'windows-6', [], '2023-01-01T00:00:00.000Z', 'same', null],
      ['Resource without type', 'windows-6', [], '2023-01-02T00:00:00.000Z', 'same', null],
      // 2023 had no 29th of February: the updated time is unreadable, so it is the created one.
      ['Leap day', 'windows-6', [], '2024-02-29T23:59:59.000Z', 'same', null],
      ['Weekly plan', 'web-10', ['plans', 'week'], '2024-02-01T08:00:00.000Z', '2024-02-02T09:30:00.000Z', null],
      ['Hostile', 'web-10', [], '2024-02-03T08:00:00.000Z', 'same', null],
      ['Line one line two and a tab', 'web-10', [], '2024-02-04T08:00:00.000Z', 'same', null],
      ['', 'web-10', [], '2024-02-05T08:00:00.000Z', 'same', null],
      ['Holiday photo', 'web-10', [], '2024-02-06T08:00:00.000Z', 'same', null]
    ])
    for (const note of outcome.notes) {
      expect(note.docTitle).toBe(note.title)
      expect([note.kind, note.colour, note.pinned, note.archived, note.binned]).toEqual(['note', 'default', false, false, false])
    }
  })

  it('turns to-do marks and styled checklists into task lists whose first paragraph holds the text', () => {
    const tasks = Object.fromEntries(outcome.notes.filter(note => note.tasks.length > 0).map(note => [note.title, note.tasks]))
    expect(tasks).toEqual({
      'Groceries & errands': [[true, 'Bread'], [false, 'Butter'], [false, 'Jam (strawberry)']],
      'Milk and eggs': [[true, 'Milk'], [false, 'Eggs']],
      'Two marks in one line': [[true, 'Call Ann and Bob']],
      'Weekly plan': [[true, 'Milk'], [false, 'Eggs'], [true, 'Flour']]
    })
    const blocks = title => outcome.notes.find(note => note.title === title).blocks
    // Consecutive lines form one list; the empty line is an empty paragraph, not a line break.
    expect(blocks('Groceries & errands')).toEqual(['taskList', 'paragraph', 'paragraph'])
    expect(outcome.notes.find(note => note.title === 'Groceries & errands').text).toBe('Bread\nButter\nJam (strawberry)\n\nShop closes at 6.')
    expect(blocks('Milk and eggs')).toEqual(['taskList'])
    expect(blocks('Weekly plan')).toEqual(['heading', 'paragraph', 'taskList', 'table', 'bulletList'])
  })

  it('places attachments by their hash, the unreferenced ones before the source line', () => {
    const files = Object.fromEntries(outcome.notes.filter(note => note.files.length > 0).map(note => [note.title, note.files]))
    expect(files).toEqual({
      'Whiteboard photo': [file(whiteboard, 'whiteboard.png', 'image/png'), file(sticker, 'file.png', 'image/png')],
      Receipt: [file(receipt, 'receipt.pdf', 'application/pdf')],
      'Resource without type': [file(blob, 'file.octet-stream', 'application/octet-stream')],
      'Holiday photo': [file(photo, 'beach.jpg', 'image/jpeg')]
    })
    const whiteboardNote = outcome.notes.find(note => note.title === 'Whiteboard photo')
    expect(whiteboardNote.blocks).toEqual(['paragraph', 'attachment', 'paragraph', 'attachment', 'paragraph'])
    expect(whiteboardNote.text.split('\n').at(-1)).toBe('Source: https://example.com/meeting?id=7&view=full')
    expect(whiteboardNote.html).toContain('href="https://example.com/meeting?id=7&amp;view=full"')
    for (const note of outcome.notes) expect(note.unseen, note.title).toEqual([])
  })

  it('loses no visible text of any note', async () => {
    const imported = outcome.notes.map(note => note.text.replace(/\s+/g, ''))
    const sources = []
    for (const name of ['mac-7.enex', 'windows-6.enex', 'web-10.enex']) {
      const text = fs.readFileSync(path.join(corpus, name), 'utf8')
      sources.push(...await page.evaluate(text => window.importer.enexTexts(text), text))
    }
    expect(sources).toHaveLength(imported.length)
    sources.forEach((source, i) => expect(imported[i].startsWith(source), `${outcome.notes[i].title}: ${source}`).toBe(true))
  })

  it('keeps scripts, event attributes and script links out of the stored note', () => {
    const hostile = outcome.notes.find(note => note.title === 'Hostile')
    expect(hostile.text).toBe('Safe text\nClick text\nbad link\nAfter image\nStyled')
    expect(hostile.html).not.toMatch(/script|onclick|onerror|javascript|alert|style=|<img/i)
  })
})

describe('Evernote 10 tasks, checklists, highlights and code', () => {
  let outcome, byTitle

  beforeAll(async () => {
    outcome = await run('enex', [spec('tasks-10.enex')])
    byTitle = Object.fromEntries(outcome.notes.map(note => [note.title, note]))
  })

  it('brings the tasks over as a task list where their placeholder stands, ticked when completed, and names what they lose', () => {
    const trip = byTitle['Trip tasks']
    expect(trip.blocks).toEqual(['paragraph', 'taskList', 'paragraph'])
    // By sort weight; the placeholder Evernote writes in their place is gone.
    expect(trip.tasks).toEqual([[false, 'Pack bags'], [true, 'Book flights'], [false, 'Renew passport'],
      [false, 'Call the bank'], [false, 'Water the plants']])
    expect(trip.text).toBe('Before we go\nPack bags\nBook flights\nRenew passport\nCall the bank\nWater the plants\nPassports are in the drawer.')
    expect(outcome.result).toEqual({
      imported: 4,
      files: 0,
      skipped: [
        'Trip tasks: the due date of the task "Renew passport" (2099-10-01 12:00 UTC) left out',
        'Trip tasks: the flag of the task "Call the bank" left out',
        'Trip tasks: the reminder of the task "Water the plants" (2099-09-30 09:00 UTC) left out'
      ]
    })
  })

  it('keeps the ticks of numbered checklists and of to-do marks in list items, with no empty item left', () => {
    expect(byTitle['Numbered checklist'].blocks).toEqual(['paragraph', 'taskList'])
    expect(byTitle['Numbered checklist'].tasks).toEqual([[true, 'Unplug'], [false, 'Open the case'], [true, 'Dust']])
    const lists = byTitle['To-dos in a list']
    expect(lists.blocks).toEqual(['taskList', 'orderedList', 'taskList', 'orderedList', 'taskList'])
    expect(lists.tasks).toEqual([[true, 'Milk'], [false, 'Eggs'], [true, 'Then a task'], [false, 'Legacy mark'], [true, 'Nested mark']])
    expect(lists.text).toBe('Milk\nEggs\nPlain first\nThen a task\nPlain last\nLegacy mark\nNested mark')
    // The numbered list counts on after the task that split it.
    expect(lists.html).toContain('<ol start="3">')
    for (const note of outcome.notes) expect(note.html, note.title).not.toMatch(/<li[^>]*><p><\/p>|<li[^>]*>(<label.*?<\/label>)?<div><ul/)
  })

  it('makes highlights the highlight mark and code blocks code blocks', () => {
    const note = byTitle['Highlights and code']
    expect(note.blocks).toEqual(['paragraph', 'paragraph', 'codeBlock', 'paragraph'])
    expect(note.html).toContain('Some <mark>marked words</mark> here.')
    expect(note.html).toContain('<mark>Old highlight</mark> and white and red.')
    expect(note.html).toContain('<pre><code class="language-js">function  f (a) {\n  if (a &lt; 2) return a\n\n}</code></pre>')
  })
})

describe('Evernote 10 web clips, tables of contents, indented lists and nested checklists', () => {
  let outcome, byTitle

  beforeAll(async () => {
    outcome = await run('enex', [spec('clips-10.enex')])
    byTitle = Object.fromEntries(outcome.notes.map(note => [note.title, note]))
  })

  it('keeps what follows an empty element out of it: no text moves or gains a link, none is lost', () => {
    const clip = byTitle['Web clip']
    expect(clip.text).toBe('Plain words linked\nBy Ann Writer\n, filed today.\nRead on after the script.\nChart one\nA remote photo\n\n' +
      'Share 42 comments and a highlight.')
    // The one link with text of its own is the only link; the empty ones lead nowhere.
    expect(clip.html.match(/<a [^>]*>[^<]*<\/a>/g)).toEqual(['<a target="_blank" rel="noopener noreferrer nofollow" href="http://b.example/">linked</a>'])
    expect(clip.html).not.toMatch(/<strong>|<b>/)
  })

  it('marks only what Evernote highlighted, not the page\'s own backgrounds', () => {
    expect(byTitle['Web clip'].html.match(/<mark>[^<]*<\/mark>/g)).toEqual(['<mark>highlight</mark>'])
  })

  it('nests an item that opens with a sub-list under the item before it, keeping kind and numbering', () => {
    const lists = byTitle['Indented lists']
    expect(lists.blocks).toEqual(['orderedList', 'bulletList'])
    expect(lists.html).toBe('<ol><li><p>One</p><ol><li><p>One.one</p></li><li><p>One.two</p></li></ol></li><li><p>Two</p></li><li><p>Three</p></li></ol>' +
      '<ul><li><p></p><ul><li><p>Indented first</p></li></ul></li><li><p>Then level</p></li></ul>')
    const checklist = byTitle['Nested checklist']
    expect(checklist.blocks).toEqual(['taskList'])
    expect(checklist.tasks).toEqual([[true, 'Pack'], [false, 'Socks'], [true, 'Shirts'], [false, 'Leave']])
    expect(checklist.html.replace(/<label>.*?<\/label>/g, '')).toBe('<ul data-type="taskList"><li data-checked="true" data-type="taskItem"><div><p>Pack</p>' +
      '<ul data-type="taskList"><li data-checked="false" data-type="taskItem"><div><p>Socks</p></div></li>' +
      '<li data-checked="true" data-type="taskItem"><div><p>Shirts</p></div></li></ul></div></li>' +
      '<li data-checked="false" data-type="taskItem"><div><p>Leave</p></div></li></ul>')
  })

  it('names each kind of thing that could not come over, once per note, and keeps the text of links', () => {
    expect(outcome.result).toEqual({
      imported: 4,
      files: 0,
      skipped: [
        "Web clip: 4 pictures in the page couldn't come over",
        "Web clip: the link around 1 picture couldn't come over",
        'Contents: 2 links to other notes were kept as text',
        'Contents: 2 links to file: and onenote: addresses were kept as text'
      ]
    })
    expect(byTitle.Contents.text).toBe('Chapter one\nChapter two\nIn OneNote and a file\nThe web')
  })
})

describe('Evernote targets and file names', () => {
  it.each([
    ['per-file', 'Travel.ENEX', ['Travel'], 'Travel'],
    ['per-file', '.enex', ['Evernote'], 'Evernote'],
    ['none', 'mac-7.enex', [], null]
  ])('target %s with a file named %j', async (target, name, notebooks, notebook) => {
    const text = fs.readFileSync(path.join(corpus, 'web-10.enex'))
    const outcome = await run('enex', [spec(name, text)], target === 'none' ? null : target)
    expect(outcome.notebooks).toEqual(notebooks)
    expect(new Set(outcome.notes.map(note => note.notebook))).toEqual(new Set([notebook]))
  })

  it('puts every note of every file into a chosen notebook and makes none', async () => {
    const outcome = await page.evaluate(async specs => {
      const notebook = window.importer.store.createNotebook('Chosen')
      const result = await window.importer.run('enex', specs, notebook.id)
      return { ...result, chosen: notebook.id }
    }, [spec('mac-7.enex'), spec('web-10.enex')])
    expect(outcome.notebooks).toEqual([])
    expect(new Set(outcome.notes.map(note => note.notebook))).toEqual(new Set(['Chosen']))
    expect(outcome.notes).toHaveLength(14)
  })

  it('refuses files past the size one import can read, without reading them', async () => {
    const outcome = await page.evaluate(async () => {
      const { importEnex, MAX_ENEX_BYTES } = await window.importer.enexModule()
      const unread = name => ({ name, size: MAX_ENEX_BYTES, text: () => Promise.reject(new Error(`${name} was read`)) })
      const small = new File(['<en-export></en-export>'], 'small.enex')
      return importEnex([small, unread('big.enex')], null, () => {})
    })
    expect(outcome).toEqual({
      imported: 0,
      files: 0,
      skipped: ['big.enex: too large to import (all the files of one import together can be up to 250 MB)']
    })
  })
})

describe('Evernote resources', () => {
  it('decodes a resource of a few hundred kilobytes whole', async () => {
    const bytes = Buffer.alloc(400 * 1024)
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919 + (i >> 11)) & 0xff
    const data = bytes.toString('base64').replace(/.{76}/g, line => line + '\n')
    const enex = `<?xml version="1.0" encoding="UTF-8"?><en-export><note><title>Recording</title>
      <content><![CDATA[<en-note><div>Listen</div><en-media hash="${md5(bytes)}" type="audio/mpeg"/></en-note>]]></content>
      <resource><data encoding="base64">\n${data}\n</data><mime>audio/mpeg</mime>
      <resource-attributes><file-name>talk.mp3</file-name></resource-attributes></resource></note></en-export>`
    const outcome = await run('enex', [spec('talk.enex', Buffer.from(enex))])
    expect(outcome.result).toEqual({ imported: 1, skipped: [], files: 1 })
    expect(outcome.notes[0].files).toEqual([file(bytes, 'talk.mp3', 'audio/mpeg')])
    expect(outcome.notes[0].blocks).toEqual(['paragraph', 'attachment'])
  })

  it('keeps a note that fails part-way, with what it had received, and goes on', async () => {
    const outcome = await run('enex', [spec('mac-7.enex')], null, { failFile: 'file.png' })
    expect(outcome.result.imported).toBe(8)
    expect(outcome.result.files).toBe(1)
    expect(outcome.result.skipped).toContain('Whiteboard photo: The disk is full.')
    expect(outcome.notes).toHaveLength(9)
    const failed = outcome.notes[4]
    expect([failed.created, failed.unseen]).toEqual(['2024-01-07T07:00:00.000Z', ['whiteboard.png']])
    expect(outcome.notes[5].title).toBe('Past reminder')
  })
})

describe('what one note may hold', () => {
  it('stores bytes that come twice in a note once, shown wherever the note shows them', async () => {
    const hash = md5(receipt)
    const enex = enexOf([['Twice', `<div><en-media hash="${hash}"/></div><div>between</div><div><en-media hash="${hash}"/></div>`,
      resource(receipt, 'first.pdf') + resource(receipt, 'second.pdf')]])
    const outcome = await run('enex', [spec('twice.enex', Buffer.from(enex))])
    expect([outcome.result.files, outcome.filesStored]).toEqual([1, 1])
    const [note] = outcome.notes
    expect(note.blocks).toEqual(['attachment', 'paragraph', 'attachment'])
    expect(note.files).toEqual([file(receipt, 'first.pdf', 'application/pdf'), file(receipt, 'first.pdf', 'application/pdf')])
    expect(note.unseen).toEqual([])
  })

  it('shortens file names past what the service stores, keeping the extension', async () => {
    const long = 'Quarterly report '.repeat(20) + 'final.pdf'
    const outcome = await run('enex', [spec('names.enex', Buffer.from(enexOf([['Report', '<div>See file</div>', resource(receipt, long)]])))])
    const [stored] = outcome.notes[0].files
    expect(stored.name.length).toBe(MAX_FILE_NAME)
    expect(stored.name).toBe(long.slice(0, MAX_FILE_NAME - 5).trimEnd() + '….pdf')
    expect(stored.stored.name).toBe(stored.name)

    const zip = zipSync({
      'Takeout/Keep/Scan.json': strToU8(JSON.stringify({ title: 'Scan', textContent: 'x', attachments: [{ filePath: 'é'.repeat(300) + '.jpeg', mimetype: 'image/jpeg' }] })),
      ['Takeout/Keep/' + 'é'.repeat(300) + '.jpeg']: photo
    })
    const keep = await run('keep', [spec('long.zip', zip)])
    expect(keep.notes[0].files.map(f => [f.name.length, f.name.endsWith('é….jpeg'), f.stored.md5])).toEqual([[MAX_FILE_NAME, true, md5(photo)]])
  })

  it('keeps as many tags as one field holds, and says how many were left out', async () => {
    const tags = Array.from({ length: 3000 }, (_, i) => `<tag>tag number ${String(i).padStart(5, '0')} of many</tag>`).join('')
    const outcome = await run('enex', [spec('tags.enex', Buffer.from(enexOf([['Tagged', '<div>x</div>', tags]])))])
    const kept = outcome.notes[0].tags
    expect(JSON.stringify(kept).length).toBeLessThanOrEqual(MAX_REGISTER_BYTES)
    expect(kept).toEqual(Array.from({ length: kept.length }, (_, i) => `tag number ${String(i).padStart(5, '0')} of many`))
    expect(outcome.result.skipped).toEqual([`Tagged: ${3000 - kept.length} tags left out (a note's tags can take up to 64 KB)`])
  })

  it('refuses a note the service would not take, storing nothing of it, and imports the rest', { timeout: 300000 }, async () => {
    const big = MAX_NOTE_BYTES + 10
    const outcome = await run('enex', [{
      name: 'big.enex',
      parts: [[`<en-export><note><title>Huge</title><content><![CDATA[<en-note><div>`, 1], ['words ', big / 6 + 1],
        [`</div></en-note>]]></content>${resource(receipt, 'r.pdf')}</note>`, 1], [enexOf([['Small', '<div>fine</div>']]).replace(/^[\s\S]*?<en-export[^>]*>/, ''), 1]]
    }])
    expect(outcome.result).toEqual({ imported: 1, files: 0, skipped: ['Huge: too large to sync (23.3 MB; a note can hold up to 23.2 MB)'] })
    expect(outcome.notes.map(note => note.title)).toEqual(['Small'])
    expect(outcome.filesStored).toBe(0)

    // A Keep note of forty million characters: a zip of a few kilobytes.
    const zip = zipSync({
      'Takeout/Keep/Flood.json': strToU8(JSON.stringify({ title: 'Flood', textContent: 'a'.repeat(40_000_000) })),
      'Takeout/Keep/Fine.json': strToU8(JSON.stringify({ title: 'Fine', textContent: 'ok' }))
    })
    const keep = await run('keep', [spec('flood.zip', zip)])
    expect(keep.result).toEqual({ imported: 1, files: 0, skipped: ['Flood: too large to sync (38.2 MB; a note can hold up to 23.2 MB)'] })
    expect(keep.notes.map(note => note.title)).toEqual(['Fine'])
  })

  it('imports a note that is large but within what the service takes, and the service would store it', { timeout: 300000 }, async () => {
    // Six million characters: built once aside to be measured, then stored.
    const outcome = await run('enex', [{
      name: 'large.enex',
      parts: [['<en-export><note><title>Large</title><content><![CDATA[<en-note><div>', 1], ['words ', 1_000_000],
        ['</div><div>last line</div></en-note>]]></content></note></en-export>', 1]]
    }], null, { states: true })
    expect(outcome.result).toEqual({ imported: 1, files: 0, skipped: [] })
    const state = Buffer.from(outcome.notes[0].state, 'base64')
    expect(state.length).toBeGreaterThan(6_000_000)
    expect(state.length).toBeLessThanOrEqual(MAX_NOTE_BYTES)
    expect(outcome.notes[0].text.endsWith('words\nlast line')).toBe(true)
  })

  it('refuses, unparsed, a note whose tags nest deeper than a body can, and keeps every line of one that fits', async () => {
    const divs = levels => '<div>'.repeat(levels) + 'deep' + '</div>'.repeat(levels)
    const checklist = levels => '<ul style="--en-todo:true"><li style="--en-checked:true"><div>level</div>'.repeat(levels) + '</li></ul>'.repeat(levels)
    const outcome = await run('enex', [spec('deep.enex', Buffer.from(enexOf([
      ['Quotes', '<blockquote>'.repeat(400) + '<div>deep<br/>end</div>' + '</blockquote>'.repeat(400)],
      ['Lists', '<ul><li><div>level</div>'.repeat(300) + '</li></ul>'.repeat(300)],
      // Chromium's parser took 35 s over these, and kept only the innermost item of this checklist.
      ['Divs', divs(100_000)],
      ['Checklist', checklist(255)],
      ['Past the bound', divs(MAX_BODY_DEPTH + 1)],
      // Below the note's root, as deep as a body may be; void and self-closing tags open nothing.
      ['At the bound', divs(MAX_BODY_DEPTH).replace('deep', 'deep<br/><en-todo/><hr/>')],
      ['Checklist that fits', checklist(100)]
    ])))], null, { states: true })
    const reason = `nested too deeply to open (a note can nest up to ${MAX_BODY_DEPTH} levels)`
    expect(outcome.result).toEqual({
      imported: 2, files: 0, skipped: ['Quotes', 'Lists', 'Divs', 'Checklist', 'Past the bound'].map(title => `${title}: ${reason}`)
    })
    for (const note of outcome.notes) expect(bodyProblem(Buffer.from(note.state, 'base64')), note.title).toBeNull()
    expect(outcome.notes.map(note => note.title)).toEqual(['At the bound', 'Checklist that fits'])
    expect(outcome.notes[1].tasks).toEqual(Array.from({ length: 100 }, () => [true, 'level']))
  }, 120000)
})

describe('what a hostile file can make the importer do', () => {
  const limits = () => page.evaluate(async () => {
    const { MAX_NOTE_TASKS, MAX_TAG_ATTRIBUTES } = await window.importer.enexModule()
    return { MAX_NOTE_TASKS, MAX_TAG_ATTRIBUTES }
  })

  it('brings over the tasks of one note up to its bound, in the order their groups are placed, and names the rest', async () => {
    const { MAX_NOTE_TASKS } = await limits()
    const count = MAX_NOTE_TASKS + 250
    // A group each, placed in the content in the reverse of the tasks' order.
    const groups = Array.from({ length: count }, (_, i) => `<div style="--en-task-group:true; --en-id:g${count - 1 - i};"></div>`).join('')
    const tasks = Array.from({ length: count }, (_, i) => `<task><title>Task ${i}</title><taskStatus>open</taskStatus>` +
      `<sortWeight>A</sortWeight><taskGroupNoteLevelID>g${i}</taskGroupNoteLevelID></task>`).join('')
    const outcome = await run('enex', [spec('tasks.enex', Buffer.from(enexOf([['Many tasks', '<div>Plan</div>' + groups, tasks]])))])
    expect(outcome.result).toEqual({ imported: 1, files: 0, skipped: [`Many tasks: 250 tasks left out (a note can take up to ${MAX_NOTE_TASKS} tasks)`] })
    const shown = outcome.notes[0].tasks.map(([, title]) => title)
    expect(shown).toEqual(Array.from({ length: MAX_NOTE_TASKS }, (_, i) => `Task ${count - 1 - i}`))
  })

  it('refuses, unparsed, a file whose start tags carry more attributes than any export, and a note whose tags do', async () => {
    const { MAX_TAG_ATTRIBUTES } = await limits()
    const attributes = n => Array.from({ length: n }, (_, i) => ` a${i}="x"`).join('')
    const crowded = `<?xml version="1.0"?><en-export${attributes(MAX_TAG_ATTRIBUTES + 1)}><note><title>A</title></note></en-export>`
    const inContent = enexOf([['Fine', `<div${attributes(MAX_TAG_ATTRIBUTES)}>at the bound</div>`], ['Crowded', '<div>x</div>']])
      // A content written as escaped text, which the file's own parser does not read as tags.
      .replace('<![CDATA[<en-note><div>x</div></en-note>]]>', `&lt;en-note&gt;&lt;div${attributes(MAX_TAG_ATTRIBUTES + 1).replace(/"/g, '&quot;')}&gt;x&lt;/div&gt;&lt;/en-note&gt;`)
    const outcome = await run('enex', [spec('crowded.enex', Buffer.from(crowded)), spec('content.enex', Buffer.from(inContent))])
    const reason = `refused: one of its tags carries more than ${MAX_TAG_ATTRIBUTES} attributes, which no Evernote export does`
    expect(outcome.result).toEqual({ imported: 1, files: 0, skipped: [`crowded.enex: ${reason}`, `Crowded: ${reason}`] })
    expect(outcome.notes.map(note => [note.title, note.text])).toEqual([['Fine', 'at the bound']])
  })

  it('refuses a Keep note or an Evernote note of more lines and blocks than a body holds, before building it', { timeout: 120000 }, async () => {
    const reason = blocks => `too many lines and blocks to open (${blocks}; a note can hold up to ${MAX_BODY_BLOCKS})`
    const zip = zipSync({
      // A zip of a few kilobytes.
      'Takeout/Keep/Feeds.json': strToU8(JSON.stringify({ title: 'Feeds', textContent: '\n'.repeat(1_000_000) })),
      'Takeout/Keep/Blanks.json': strToU8(JSON.stringify({ title: 'Blanks', textContent: 'x', textContentHtml: '<p> </p>'.repeat(MAX_BODY_BLOCKS + 1) })),
      'Takeout/Keep/Links.json': strToU8(JSON.stringify({
        title: 'Links', textContent: '\n'.repeat(MAX_BODY_BLOCKS - 1), annotations: [{ url: 'https://example.com/' }]
      })),
      'Takeout/Keep/At the bound.json': strToU8(JSON.stringify({ title: 'At the bound', textContent: 'line\n'.repeat(MAX_BODY_BLOCKS - 1) + 'last' }))
    })
    const keep = await run('keep', [spec('flood.zip', zip)])
    expect(keep.result).toEqual({
      imported: 1,
      files: 0,
      skipped: [`Feeds: ${reason(1_000_001)}`, `Blanks: ${reason(MAX_BODY_BLOCKS + 1)}`, `Links: ${reason(MAX_BODY_BLOCKS + 1)}`]
    })
    expect(keep.notes.map(note => [note.title, note.blocks.length])).toEqual([['At the bound', MAX_BODY_BLOCKS]])

    const enex = await run('enex', [spec('lines.enex', Buffer.from(enexOf([['Lines', '<div><br/></div>'.repeat(MAX_BODY_BLOCKS + 1)]])))])
    expect(enex.result).toEqual({ imported: 0, files: 0, skipped: [`Lines: ${reason(MAX_BODY_BLOCKS + 1)}`] })
  })

  it('refuses a Keep checklist of more entries than a checklist holds, and takes one at the bound', { timeout: 120000 }, async () => {
    const entries = count => Array.from({ length: count }, (_, i) => ({ text: `entry ${i + 1}`, isChecked: i % 2 === 0 }))
    const zip = zipSync({
      'Takeout/Keep/Long list.json': strToU8(JSON.stringify({ title: 'Long list', listContent: entries(MAX_CHECKLIST_ITEMS + 1) })),
      'Takeout/Keep/Full list.json': strToU8(JSON.stringify({ title: 'Full list', listContent: entries(MAX_CHECKLIST_ITEMS) }))
    })
    const keep = await run('keep', [spec('lists.zip', zip)])
    expect(keep.result).toEqual({
      imported: 1,
      files: 0,
      skipped: [`Long list: too many checklist items to open (${MAX_CHECKLIST_ITEMS + 1}; a checklist can hold up to ${MAX_CHECKLIST_ITEMS})`]
    })
    expect(keep.notes.map(note => [note.title, note.items.length])).toEqual([['Full list', MAX_CHECKLIST_ITEMS]])
  })
})

describe('a body counted as it is built', () => {
  const blocksReason = n => `too many lines and blocks to open (${n}; a note can hold up to ${MAX_BODY_BLOCKS})`
  const runsReason = n => `too many pieces of differently formatted text to open (${n}; a note can hold up to ${MAX_BODY_RUNS})`
  const items = n => '<ul>' + '<li>item</li>'.repeat(n) + '</ul>'
  const rows = n => '<table>' + '<tr><td>cell</td></tr>'.repeat(n) + '</table>'
  /** `n` runs of text in one line, bold and plain in turn. */
  const runs = n => '<b>bold</b> plain '.repeat(n / 2)

  it('refuses an Evernote note whose lists, line breaks, rows or runs of text pass the bounds, though its tags do not', async () => {
    const outcome = await run('enex', [spec('built.enex', Buffer.from(enexOf([
      // A list and the paragraph of each item: 12,001 blocks.
      ['Items', items(6000)],
      // A paragraph and its breaks: 12,001.
      ['Breaks', '<div>' + 'line<br/>'.repeat(12_000) + 'last</div>'],
      // A table, its rows, their cells and the paragraph of each: 10,201.
      ['Rows', rows(3400)],
      // One line of 200,000 nodes, which overflowed the stack as it was made a paragraph.
      ['Runs', `<div>${runs(200_000)}</div>`],
      ['Most items', items((MAX_BODY_BLOCKS - 2) / 2)],
      ['Most runs', `<div>${runs(MAX_BODY_RUNS)}</div>`]
    ])))], null, { states: true })
    expect(outcome.result).toEqual({
      imported: 2,
      files: 0,
      skipped: [`Items: ${blocksReason(12_001)}`, `Breaks: ${blocksReason(12_001)}`, `Rows: ${blocksReason(10_201)}`, `Runs: ${runsReason(200_000)}`]
    })
    // What came over the service stores and the editor opens.
    for (const note of outcome.notes) expect(bodyProblem(Buffer.from(note.state, 'base64')), note.title).toBeNull()
    expect(outcome.notes.map(note => note.title)).toEqual(['Most items', 'Most runs'])
  }, 180000)

  it('refuses a Keep note whose lists, line breaks or runs of text pass the bounds, with its files and links counted', async () => {
    const keep = (title, html, more = {}) => strToU8(JSON.stringify({ title, textContent: 'x', textContentHtml: html, ...more }))
    const pdf = strToU8('%PDF-1.4 x')
    const withFile = { attachments: [{ filePath: 'a.pdf', mimetype: 'application/pdf' }], annotations: [{ url: 'https://example.com/' }] }
    const zip = zipSync({
      'Takeout/Keep/Items.json': keep('Items', items(6000)),
      'Takeout/Keep/Breaks.json': keep('Breaks', 'line<br>'.repeat(12_000)),
      'Takeout/Keep/Runs.json': keep('Runs', runs(MAX_BODY_RUNS + 2)),
      // A list, a file and the paragraph of a link: 9,999 blocks; one item more, 10,001, and
      // the bound is passed by the file.
      'Takeout/Keep/Filed.json': keep('Filed', items((MAX_BODY_BLOCKS - 4) / 2), withFile),
      'Takeout/Keep/Filed, one more.json': keep('Filed, one more', items((MAX_BODY_BLOCKS - 2) / 2), withFile),
      'Takeout/Keep/a.pdf': pdf
    })
    const outcome = await run('keep', [spec('built.zip', zip)], null, { states: true })
    expect(outcome.result).toEqual({
      imported: 1,
      files: 1,
      skipped: [`Items: ${blocksReason(12_001)}`, `Breaks: ${blocksReason(12_001)}`, `Runs: ${runsReason(MAX_BODY_RUNS + 2)}`,
        `Filed, one more: ${blocksReason(MAX_BODY_BLOCKS + 1)}`]
    })
    const [filed] = outcome.notes
    expect(filed.title).toBe('Filed')
    expect(bodyProblem(Buffer.from(filed.state, 'base64'))).toBeNull()
    expect(filed.blocks.slice(-2)).toEqual(['attachment', 'paragraph'])
  }, 180000)
})

describe('enmlToHtml', () => {
  const enml = (text, attachments) => page.evaluate(([text, attachments]) => window.importer.enml(text, attachments), [text, attachments])
  const p = (...content) => ({ type: 'paragraph', ...(content.length ? { content } : {}) })
  const t = text => ({ type: 'text', text })
  const item = (checked, ...content) => ({ type: 'taskItem', attrs: { checked }, content })
  const list = (...items) => ({ type: 'taskList', content: items })

  it.each([
    ['marks right in the note, one line each',
      '<en-note><en-todo checked="true"/>Milk<br/><en-todo/>Eggs</en-note>',
      [list(item(true, p(t('Milk'))), item(false, p(t('Eggs'))))]],
    ['a mark in any letter case; only "true" ticks',
      '<en-note><div><EN-TODO CHECKED="true"/>Up</div><div><en-todo checked="TRUE"/>Down</div></en-note>',
      [list(item(true, p(t('Up'))), item(false, p(t('Down'))))]],
    ['text between two to-do lines stays between two lists',
      '<en-note><div><en-todo/>a</div>hello<div><en-todo/>b</div></en-note>',
      [list(item(false, p(t('a')))), p(t('hello')), list(item(false, p(t('b'))))]],
    ['white space between to-do lines still makes one list',
      '<en-note><div><en-todo/>a</div>\n  <div><en-todo/>b</div></en-note>',
      [list(item(false, p(t('a'))), item(false, p(t('b'))))]],
    ['a mark in a span right in the note',
      '<en-note><span><en-todo checked="true"/>Inline</span></en-note>',
      [list(item(true, p(t('Inline'))))]],
    ['a styled item of inline text gets a paragraph',
      '<en-note><ul style="--en-todo: true"><li style="--en-checked:false">Plain</li></ul></en-note>',
      [list(item(false, p(t('Plain'))))]],
    ['a nested styled checklist',
      '<en-note><ul style="--en-todo:true;"><li style="--en-checked:true;"><div>Top</div>' +
      '<ul style="--en-todo:true;"><li style="--en-checked:false;"><div>Under</div></li></ul></li></ul></en-note>',
      [list(item(true, p(t('Top')), list(item(false, p(t('Under'))))))]],
    ['a list without the style stays a plain list',
      '<en-note><ul style="--en-todo:false;"><li><div>One</div></li></ul></en-note>',
      [{ type: 'bulletList', content: [{ type: 'listItem', content: [p(t('One'))] }] }]],
    ['a div of divs keeps its leaf divs as paragraphs',
      '<en-note><div><div>a</div><div>b</div></div></en-note>',
      [p(t('a')), p(t('b'))]],
    ['an empty line is an empty paragraph; a break inside a line stays',
      '<en-note><div><br/></div><div>a<br/>b</div><div>c<br/></div></en-note>',
      [p(), p(t('a'), { type: 'hardBreak' }, t('b')), p(t('c'))]],
    ['the document type in any case and the declaration go',
      '<?xml version="1.0"?><!doctype en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note><div>x</div></en-note>',
      [p(t('x'))]],
    ['a media mark whose hash is unknown goes, the text after it stays',
      '<en-note><div>a<en-media hash="ffff" alt="x>y"/>b</div></en-note>',
      [p(t('ab'))]]
  ])('%s', async (_, text, content) => {
    const { body } = await enml(text)
    expect(body.content).toEqual(content)
  })

  it.each([
    ['one of each', '<div><img src="data:image/gif;base64,R0lGOD"/><a href="evernote:///view/1/s1/a/a/">A</a>' +
      '<a href="javascript:alert(1)">B</a><a href="https://x.example/"><en-media hash="ab"/></a></div>',
      ["T: 1 picture in the page couldn't come over", "T: the link around 1 picture couldn't come over",
        'T: 1 link to another note was kept as text', 'T: 1 link to a javascript: address was kept as text']],
    ['links of many schemes, and one without a readable scheme',
      '<div>' + ['a', 'b', 'c', 'd'].map(scheme => `<a href="x-${scheme}:1">${scheme}</a>`).join('') + '<a href="x\u0001y:1">e</a></div>',
      ['T: 5 links to x-a:, x-b:, x-c: and other addresses were kept as text']],
    ['nothing lost', '<div><a href="https://x.example/">web</a> <a href="#top">top</a> <a href="mailto:a@x.example">mail</a><a href="https://x.example/"/></div>', []]
  ])('names what is lost: %s', async (_, text, skipped) => {
    expect((await enml(`<en-note>${text}</en-note>`)).skipped).toEqual(skipped)
  })

  it('replaces media by attachments found by the lower-cased hash, and encrypted text by a placeholder', async () => {
    const info = { id: '0b8c5a52-9b0e-4c1e-9d5f-1a2b3c4d5e6f', name: 'a>b.png', mime: 'image/png', size: 12 }
    const { body, skipped } = await enml(
      '<en-note><div><en-media hash="ABCDEF" type="image/png" alt="a>b"/>after</div>' +
      '<div><en-crypt cipher="AES" hint="h">Zm9v</en-crypt></div><en-crypt/>end</en-note>', { abcdef: info })
    expect(body.content).toEqual([
      { type: 'attachment', attrs: { ...info, width: null } },
      p(t('after')),
      p(t('[Encrypted text from Evernote: not imported]')),
      p(t('[Encrypted text from Evernote: not imported]end'))
    ])
    expect(skipped).toEqual(['T: encrypted text left out', 'T: encrypted text left out'])
  })
})

describe('Google Keep zips', () => {
  let outcome

  beforeAll(async () => {
    outcome = await run('keep', [spec('takeout.zip')])
  })

  it('counts notes and files, with reasons, progress out of the note entries', () => {
    expect(outcome.error).toBeNull()
    expect(outcome.result).toEqual({
      imported: 6,
      files: 2,
      skipped: ['Broken.json: not a Keep note', "Missing file: a file (gone.png) wasn't in the zip"]
    })
    // Nine entries are notes by their names; the number and the null are passed over uncounted.
    expect(outcome.progress).toEqual([
      [1, 9, 'Shopping list'], [2, 9, 'Trip ideas'], [3, 9, 'Old note'], [4, 9, 'No times'],
      [5, 9, 'Missing file'], [6, 9, 'Empty list']
    ])
    expect(outcome.notebooks).toEqual([])
  })

  it('brings every field over: kind, colour, tags, pin, archive, bin and times', () => {
    const rows = outcome.notes.map(note => [note.title, note.kind, note.colour, note.tags, note.pinned, note.archived,
      note.binned, during(outcome, note.created) ? 'now' : note.created, note.edited === note.created ? 'same' : note.edited, note.notebook])
    expect(rows).toEqual([
      ['Shopping list', 'list', 'darkblue', ['Home'], true, false, false, '2023-07-22T04:26:40.999Z', '2023-11-14T22:13:20.123Z', null],
      ['Trip ideas', 'note', 'teal', ['Travel', 'Work'], false, true, false, '2022-12-02T16:53:20.000Z', '2023-03-28T10:40:00.000Z', null],
      ['Old note', 'note', 'default', [], false, false, true, '2020-09-13T12:26:40.000Z', 'same', null],
      ['No times', 'note', 'default', [], false, false, false, 'now', 'same', null],
      ['Missing file', 'list', 'grey', [], false, false, false, '2024-03-09T16:00:00.000Z', 'same', null],
      ['Empty list', 'note', 'red', [], false, false, false, '2014-05-13T16:53:20.000Z', '2017-07-14T02:40:00.000Z', null]
    ])
  })

  it('makes checklists of items, bodies of text, files and links', () => {
    const byTitle = Object.fromEntries(outcome.notes.map(note => [note.title, note]))
    const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
    const items = note => note.items.map(({ text, checked, indent, id }) => [text, checked, indent, uuid.test(id)])
    expect(items(byTitle['Shopping list'])).toEqual([['Apples', true, 0, true], ['Pears', false, 0, true]])
    expect(byTitle['Shopping list'].blocks).toEqual([])
    expect(items(byTitle['Missing file'])).toEqual([['Record a voice memo', false, 0, true], ['', true, 0, true]])
    expect(byTitle['Missing file'].blocks).toEqual(['attachment', 'paragraph'])
    expect(byTitle['Missing file'].files).toEqual([file(blob, 'memo.3gp', 'audio/3gpp')])
    expect(byTitle['Missing file'].html).toContain('<a target="_blank" rel="noopener noreferrer nofollow" href="https://example.com/help">Recorder help</a>')
    // The HTML twin of the text wins; the .jpg listed is found as the .jpeg the zip holds.
    expect(byTitle['Trip ideas'].html).toMatch(/^<p>Visit <strong>Lisbon<\/strong><\/p><div [^>]*data-attachment/)
    expect(byTitle['Trip ideas'].files).toEqual([file(photo, '1a2b3c.jpg', 'image/jpeg')])
    expect(byTitle['Trip ideas'].text).toBe('Visit Lisbon\nLisbon guide\nhttps://example.com/porto')
    expect(byTitle['Old note'].text).toBe('Line one\nLine two')
    expect(byTitle['Empty list'].text).toBe('Now a text note')
    for (const note of outcome.notes) expect(note.unseen).toEqual([])
  })

  it('reads a Keep folder at the top like one under Takeout, and names from zips without the UTF-8 mark', async () => {
    const entries = unzipSync(fs.readFileSync(path.join(corpus, 'takeout.zip')))
    const moved = Object.fromEntries(Object.entries(entries).map(([name, data]) => [name.replace(/^Takeout\//, ''), data]))
    const top = await run('keep', [spec('top.zip', zipSync(moved))])
    const strip = note => ({ ...note, id: null, items: note.items.map(({ id, ...rest }) => rest), html: note.html.replace(/[0-9a-f-]{36}/g, ''), created: null, edited: null })
    expect(top.result).toEqual(outcome.result)
    expect(top.notes.map(strip)).toEqual(outcome.notes.map(strip))

    const latin = await run('keep', [spec('keep-folder-latin.zip')])
    expect(latin.result).toEqual({ imported: 1, skipped: [], files: 1 })
    expect([latin.notes[0].title, latin.notes[0].text, latin.notes[0].files]).toEqual(['Café', 'Crème brûlée', [file(sticker, 'menü.png', 'image/png')]])
  })

  it.each([
    ['a zip without Keep notes', spec('no-keep.zip'), 'No Keep notes found in that zip. Download it from takeout.google.com with Keep selected.'],
    ['a file that is not a zip', spec('notes.zip', Buffer.from('just text, no zip')), 'invalid zip data']
  ])('refuses %s and makes nothing', async (_, file, error) => {
    const refused = await run('keep', [file])
    expect([refused.error, refused.notes, refused.result]).toEqual([error, [], null])
  })

  it('brings text over character for character: runs of spaces, spaces that start a line, tabs', async () => {
    const text = '  two spaces first\nruns   of    spaces\n\ttab first\n\n   \nlast  '
    const zip = zipSync({
      'Takeout/Keep/Plain.json': strToU8(JSON.stringify({ title: 'Plain', textContent: text })),
      // Keep's own HTML says its spaces are kept.
      'Takeout/Keep/Formatted.json': strToU8(JSON.stringify({
        title: 'Formatted',
        textContent: '  a   b',
        textContentHtml: '<p dir="ltr"><span style="white-space:pre-wrap;">  a </span><b>  b</b></p>\n<p dir="ltr"><span>x  y</span></p>'
      }))
    })
    const outcome = await run('keep', [spec('spaces.zip', zip)])
    expect(outcome.notes.map(note => [note.title, note.text, note.blocks.length])).toEqual([
      ['Plain', text, 6],
      ['Formatted', '  a   b\nx  y', 2]
    ])
  })

  it('leaves out a file over the attachment limit, with the editor\'s reason', async () => {
    const big = new Uint8Array(25 * 1024 * 1024 + 1)
    const zip = zipSync({
      'Takeout/Keep/Video.json': strToU8(JSON.stringify({ title: 'Video', textContent: 'Too big', attachments: [{ filePath: 'clip.mp4', mimetype: 'video/mp4' }] })),
      'Takeout/Keep/clip.mp4': big
    })
    const outcome = await run('keep', [spec('video.zip', zip)])
    expect(outcome.result).toEqual({ imported: 1, files: 0, skipped: ["Video: clip.mp4 is over 25 MB, so can't be added."] })
    expect(outcome.notes[0].text).toBe('Too big')
  })
})

describe('export and import again', () => {
  it('keeps titles, tags, times, ticks and attachment bytes', async () => {
    const first = await run('enex', [spec('mac-7.enex'), spec('web-10.enex')], 'per-file')
    const keep = await run('keep', [spec('takeout.zip')])
    const notes = [...first.notes, ...keep.notes]
    const again = await page.evaluate(ids => window.importer.roundTrip(ids), notes.map(note => note.id))
    expect(again.failures).toBe(0)
    // Notes without a notebook go in the export's Notes file.
    expect(again.files).toEqual(['mac-7.enex', 'web-10.enex', 'Notes.enex'])
    expect(again.notebooks).toEqual(['mac-7', 'web-10', 'Notes'])
    // Evernote files keep times to the second; an untitled note is exported under the title it
    // is shown with.
    const second = time => time.slice(0, 19)
    const ticks = note => note.kind === 'list' ? note.items.map(item => [item.checked, item.text]) : note.tasks
    const summary = note => ({
      title: note.shownTitle,
      tags: note.tags,
      created: second(note.created),
      edited: second(note.edited),
      ticks: ticks(note),
      files: note.files.map(file => [file.name, file.stored.md5]).sort()
    })
    const byTitle = list => Object.fromEntries(list.map(note => [note.shownTitle, summary(note)]))
    const expected = byTitle(notes)
    const found = byTitle(again.notes)
    expect(Object.keys(found).sort()).toEqual(Object.keys(expected).sort())
    for (const key of Object.keys(expected)) expect(found[key], key).toEqual(expected[key])
  })

  it('keeps nested checklists nested, of a body and of a checklist note\'s indented items', async () => {
    const nested = '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>one</p><ul data-type="taskList">' +
      '<li data-type="taskItem" data-checked="false"><p>two</p><ul><li><p>a bullet</p></li></ul></li>' +
      '<li data-type="taskItem" data-checked="true"><p></p><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>three</p></li></ul></li>' +
      '</ul></li><li data-type="taskItem" data-checked="false"><p>four</p><p>more of four</p></li></ul>'
    const ids = await page.evaluate(async html => [
      await window.importer.makeNote({ title: 'Nested body', html }),
      await window.importer.makeNote({
        title: 'Indented items',
        items: [{ text: 'top', checked: true, indent: 0 }, { text: 'under', checked: false, indent: 1 }, { text: 'last', checked: false, indent: 0 }]
      })
    ], nested)
    const again = await page.evaluate(ids => window.importer.roundTrip(ids), ids)
    const [body, items] = again.notes
    const shown = html => html.replace(/<label>.*?<\/label>/g, '').replace(/ data-checked="(\w+)" data-type="taskItem"/g, ' $1')
    expect(shown(body.html)).toBe('<ul data-type="taskList"><li true><div><p>one</p><ul data-type="taskList">' +
      '<li false><div><p>two</p><ul><li><p>a bullet</p></li></ul></div></li>' +
      '<li true><div><p></p><ul data-type="taskList"><li false><div><p>three</p></div></li></ul></div></li>' +
      '</ul></div></li><li false><div><p>four</p><p>more of four</p></div></li></ul>')
    expect(shown(items.html)).toBe('<ul data-type="taskList"><li true><div><p>top</p><ul data-type="taskList"><li false><div><p>under</p></div></li></ul></div></li>' +
      '<li false><div><p>last</p></div></li></ul>')
  })
})
