// @vitest-environment happy-dom
// The export against the real store (on fake-indexeddb), real Yjs documents and the editor's own
// schema; the zip it hands to the shell is read back by independent readers (check_zip.py).
// The shell's save_file is a test double here: the real one, with its dialog, is tested end to
// end in tests/e2e/test_export.py.

import 'fake-indexeddb/auto'
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { Blob as NodeBlob } from 'node:buffer'
import { fileURLToPath } from 'node:url'
import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { attachmentHtml, setBodyFromHtml } from '../../../client/editor/html.js'
import { buildExport, exportNotes, zipEntries } from '../../../client/export/export.js'
import { md5 } from '../../../client/export/md5.js'
import { putFile } from '../../../client/store/db.js'
import { openDoc, releaseDoc, transactNote } from '../../../client/store/documents.js'
import { loadAll, openStore } from '../../../client/store/lifecycle.js'
import { setCurrentUser } from '../../../client/store/model.js'
import { newAttachmentRecord } from '../../../client/store/records.js'
import { createNote, createNotebook, setSharedField } from '../../../client/store/writers.js'
import { notesById } from '../../../client/store/model.js'
import { node, p } from '../store/helpers.js'
import { liveParts, outline, renderedBody } from './render.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const ME = 'user-me'
const CREATED = Date.UTC(2024, 0, 2, 3, 4, 5, 678)

/** What the shell double was asked to save. */
let saves
/** The error text the shell double answers with, if any. */
let saveFailure
/** What the shell double answers a save with, when not the path it made up. */
let saveAnswer

beforeEach(async () => {
  saves = []
  saveFailure = undefined
  saveAnswer = undefined
  vi.stubGlobal('__SHELL_IPC__', {
    invoke: async (command, args) => {
      if (command !== 'save_file') return null
      if (saveFailure !== undefined) throw saveFailure
      saves.push({ name: args.name, bytes: Buffer.from(args.bytes) })
      // A shell that tells where it wrote the file; null is a cancelled dialog.
      return saveAnswer === undefined ? '/home/me/' + args.name : saveAnswer
    }
  })
  setCurrentUser({ sub: ME, name: 'Me', email: 'me@example.com', email_verified: true })
  await openStore(`${ME}-${crypto.randomUUID()}`)
  await loadAll()
  for (const item of document.querySelectorAll('.toast')) item.remove()
})

afterEach(() => {
  vi.unstubAllGlobals()
})

const toasts = () => [...document.querySelectorAll('.toast > span')].map(span => span.textContent)

/** Stores an attachment's bytes on this device; answers its FileInfo. */
async function storeFile (name, mime, bytes) {
  const info = { id: crypto.randomUUID(), name, mime, size: bytes.length }
  await putFile(newAttachmentRecord({ ...info, noteId: '', blob: new NodeBlob([bytes], { type: mime }), uploaded: true, created: 0 }))
  return info
}

const missing = (name, mime = 'text/plain') => ({ id: crypto.randomUUID(), name, mime, size: 1 })

/**
 * A note of mine with a title and a body read from HTML (or built by `body`), its times fixed.
 * @param {{ title?: string, html?: string, body?: Y.XmlElement[], items?: object[], notebook?: string, kind?: string, tags?: string[] }} content
 */
function makeNote ({ title = '', html, body, items = [], notebook, kind, tags }) {
  return createNote({
    notebook,
    kind,
    tags,
    created: CREATED,
    init: doc => {
      if (title) doc.getText('title').insert(0, title)
      if (html !== undefined) setBodyFromHtml(doc, html)
      if (body) doc.getXmlFragment('body').insert(0, body)
      if (items.length > 0) {
        doc.getArray('items').insert(0, items.map(fields => {
          const map = new Y.Map()
          for (const [key, value] of Object.entries(fields)) map.set(key, value)
          return map
        }))
      }
    }
  })
}

/** Reads a zip with the independent readers. */
function checkZip (bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'export-zip-'))
  try {
    const file = path.join(dir, 'export.zip')
    fs.writeFileSync(file, bytes)
    return JSON.parse(execFileSync('python3', [path.join(here, 'check_zip.py'), file], { encoding: 'utf8', maxBuffer: 1 << 28 }))
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
}

describe('a notebook export read by other programs', () => {
  it('lays out, names, links and encodes every entry so that strict readers accept it', async () => {
    const work = createNotebook('Work: 2024')
    const other = createNotebook('Work 2024')
    const dots = createNotebook('..')
    const photo1 = await storeFile('photo.jpg', 'image/jpeg', new Uint8Array([1, 2, 3]))
    const photo2 = await storeFile('photo.jpg', 'image/jpeg', new Uint8Array([4, 5, 6, 7]))
    const odd = await storeFile('a#b (1)%.pdf', 'application/pdf', new Uint8Array([9, 9]))
    const hostile = await storeFile('"><img src=x onerror=alert(1)>.png', 'image/png', new Uint8Array([8]))
    const lost = missing('lost.txt')

    const plan = makeNote({ title: 'Plan', notebook: work.id, tags: ['a', 'b'], html: `<p>first</p>${attachmentHtml(photo1)}${attachmentHtml(lost)}` })
    const plan2 = makeNote({ title: 'plan', notebook: work.id, html: `${attachmentHtml(photo2)}<p>${'x'.repeat(5)}</p>${attachmentHtml(odd)}` })
    const list = makeNote({
      title: 'Café',
      kind: 'list',
      notebook: other.id,
      items: [{ id: 'i1', text: 'milk & eggs', checked: true, indent: 0 }, { id: 'i2', text: 'bread', checked: false, indent: 1 }]
    })
    // Characters XML cannot hold, a script for a title and a link planted by a peer.
    const planted = makeNote({
      title: '<script>alert(1)</script>\u0001',
      notebook: dots.id,
      tags: ['bad\u0008tag'],
      body: [p('bell\u0007\ufffe '), node('paragraph', {})]
    })
    const root = makeNote({ title: '__proto__', html: `<p>top</p>${attachmentHtml(hostile)}<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>ticked</p></li><li data-type="taskItem" data-checked="false"><p>open</p></li></ul><table><tr><th>h</th></tr><tr><td>c</td></tr></table>` })
    // The planted link goes straight into the document, as a peer's own client could write it.
    transactNote(planted, doc => {
      const paragraph = doc.getXmlFragment('body').get(1)
      const run = new Y.XmlText()
      paragraph.insert(0, [run])
      run.insert(0, 'click me', { link: { href: 'javascript:alert(1)' } })
    })

    await exportNotes([plan, plan2, list, planted, root], 'notebook', 'Work: 2024')
    expect(saves).toHaveLength(1)
    expect(saves[0].name).toMatch(/^Work 2024 \d{4}-\d\d-\d\d\.zip$/)
    const report = checkZip(saves[0].bytes)
    expect(report.errors).toEqual([])

    expect(report.names).toEqual([
      'Work 2024/files/photo.jpg', 'Work 2024/Plan.md', 'Work 2024/Plan.html',
      'Work 2024/files/photo (2).jpg', 'Work 2024/files/a#b (1)%.pdf', 'Work 2024/plan (2).md', 'Work 2024/plan (2).html',
      // The second notebook's name meets the first once made safe: one folder, names kept apart.
      'Work 2024/Café.md', 'Work 2024/Café.html',
      'Untitled/script alert(1) script.md', 'Untitled/script alert(1) script.html',
      'Notes/files/img src=x onerror=alert(1) .png', 'Notes/__proto__.md', 'Notes/__proto__.html',
      'Evernote/Work 2024.enex', 'Evernote/Work 2024 (2).enex', 'Evernote/Untitled.enex', 'Evernote/Notes.enex',
      'notes.json'
    ])
    // Photos go in as they are; the rest, a PDF among them, is deflated.
    expect(report.stored).toEqual(['Work 2024/files/photo.jpg', 'Work 2024/files/photo (2).jpg', 'Notes/files/img src=x onerror=alert(1) .png'])

    expect(report.front['Work 2024/Plan.md']).toEqual({ title: 'Plan', created: '2024-01-02T03:04:05.678Z', edited: '2024-01-02T03:04:05.678Z', tags: ['a', 'b'] })
    expect(report.front['Work 2024/plan (2).md']).not.toHaveProperty('tags')
    const planMd = report.texts['Work 2024/Plan.md']
    expect(planMd).toBe('---\ntitle: "Plan"\ncreated: 2024-01-02T03:04:05.678Z\nedited: 2024-01-02T03:04:05.678Z\ntags: ["a","b"]\n---\n\n' +
      '# Plan\n\nfirst\n\n![photo.jpg](files/photo.jpg)\n\n(lost.txt)\n')
    expect(report.texts['Work 2024/plan (2).md']).toContain('![photo.jpg](files/photo%20%282%29.jpg)\n\n')
    expect(report.texts['Work 2024/Café.md']).toContain('# Café\n\n- [x] milk & eggs\n    - [ ] bread\n')
    const plantedMd = report.texts['Untitled/script alert(1) script.md']
    expect(plantedMd).toContain('click me')
    expect(plantedMd).not.toContain('javascript')

    // Titles and names reach the pages only as text.
    for (const [name, tags] of Object.entries(report.html)) {
      expect(tags.filter(([tag, attrs]) => tag === 'script' || attrs.some(([key]) => key.startsWith('on'))), name).toEqual([])
    }
    expect(report.html['Notes/__proto__.html'].filter(([tag]) => tag === 'img')).toEqual([
      ['img', [['src', 'files/img%20src%3Dx%20onerror%3Dalert%281%29%20.png'], ['alt', '"><img src=x onerror=alert(1)>.png']]]])
    expect(report.html['Untitled/script alert(1) script.html'].filter(([tag]) => tag === 'a')).toEqual([['a', [['target', '_blank'], ['rel', 'noopener noreferrer nofollow'], ['href', '']]]])
    const plantedHtml = report.texts['Untitled/script alert(1) script.html']
    expect(plantedHtml).toContain('<h1>&lt;script&gt;alert(1)&lt;/script&gt;')
    expect(report.texts['Work 2024/Plan.html']).toContain('<p>(lost.txt)</p>')
    expect(report.texts['Work 2024/Café.html']).toContain('<ul class="checklist"><li class="done">☑ milk &amp; eggs</li><li class="sub">☐ bread</li></ul>')

    // The index: keys in order, names as they were, every file present (checked above).
    expect(report.index.map(entry => Object.keys(entry))).toEqual(Array(5).fill(
      ['id', 'title', 'file', 'notebook', 'kind', 'colour', 'tags', 'pinned', 'archived', 'binned', 'reminder', 'created', 'edited']))
    expect(report.index.map(entry => [entry.title, entry.notebook, entry.kind])).toEqual([
      ['Plan', 'Work: 2024', 'note'], ['plan', 'Work: 2024', 'note'], ['Café', 'Work 2024', 'list'],
      ['<script>alert(1)</script>\u0001', '..', 'note'], ['__proto__', 'Notes', 'note']])

    // The Evernote files: each note's markup, its real media types, the missing file left out.
    const work2024 = report.enex['Evernote/Work 2024.enex']
    expect(work2024.application).toBe('Tessik Notes')
    expect(work2024.notes.map(note => [note.title, note.root, note.created, note.tags, note.media, note.resources])).toEqual([
      ['Plan', 'en-note', '20240102T030405Z', ['a', 'b'], ['image/jpeg'], [{ name: 'photo.jpg', mime: 'image/jpeg' }]],
      ['plan', 'en-note', '20240102T030405Z', [], ['image/jpeg', 'application/pdf'],
        [{ name: 'photo.jpg', mime: 'image/jpeg' }, { name: 'a#b (1)%.pdf', mime: 'application/pdf' }]]
    ])
    expect(work2024.notes[0].text).toContain('(lost.txt)')
    const cafe = report.enex['Evernote/Work 2024 (2).enex'].notes[0]
    // The indented item nests under the one before it.
    expect([cafe.todos, cafe.checklist, cafe.text]).toEqual([[], [[0, true, 'milk & eggs'], [1, false, 'bread']], 'milk & eggsbread'])
    const odd2 = report.enex['Evernote/Untitled.enex'].notes[0]
    expect([odd2.title, odd2.tags]).toEqual(['<script>alert(1)</script>', ['badtag']])
    expect(odd2.text).toBe('bell click me')
    expect(report.enex['Evernote/Notes.enex'].notes[0].todos).toEqual(['true', 'false'])
    expect(report.enex['Evernote/Notes.enex'].notes[0].media).toEqual(['image/png'])

    expect(toasts()).toEqual([
      `Saved the export to /home/me/${saves[0].name}.`,
      "1 file wasn't on this device and couldn't be fetched, so it's not in the export. Try again online."
    ])
  })

  it('writes one note alone, without a folder, Evernote files or an index', async () => {
    const notebook = createNotebook('Work')
    const photo = await storeFile('Café.png', 'image/png', new Uint8Array([1]))
    const note = makeNote({ title: 'Réunion: lundi', notebook: notebook.id, html: `<p>hello</p>${attachmentHtml(photo)}` })
    await exportNotes([note], 'single')
    expect(saves.map(save => save.name)).toEqual(['Réunion lundi.zip'])
    const report = checkZip(saves[0].bytes)
    expect(report.errors).toEqual([])
    expect(report.names).toEqual(['files/Café.png', 'Réunion lundi.md', 'Réunion lundi.html'])
    expect(report.index).toBe(null)
    expect(toasts()).toEqual(['Saved the export to /home/me/Réunion lundi.zip.'])
  })
})

describe('an export as a new user opens it', () => {
  it('extracts cleanly and renders nested checklists, code and a collaborator\'s markup with every level in place and nothing live', async () => {
    const index = createNotebook('notes.json')
    const workA = createNotebook('Work')
    const workB = createNotebook('Work')
    const named = createNotebook('Notes')
    const device = createNotebook('CON')
    const nested = '<ul data-type="taskList">' +
      '<li data-type="taskItem" data-checked="true"><p>one</p><ul data-type="taskList">' +
        '<li data-type="taskItem" data-checked="false"><p>two</p></li>' +
        '<li data-type="taskItem" data-checked="true"><p>two b</p><ul data-type="taskList">' +
          '<li data-type="taskItem" data-checked="false"><p>three</p></li></ul></li></ul></li>' +
      '<li data-type="taskItem" data-checked="false"><p>four</p></li></ul>'
    const code = 'let fence = "```"\n```\nstill code'
    makeNote({ title: 'Plan', notebook: index.id, html: nested + `<pre><code>${code.replace(/</g, '&lt;')}</code></pre><p>after</p>` })
    makeNote({
      title: 'Shared <script>alert(1)</script>',
      notebook: workA.id,
      html: '<p>&lt;script&gt;alert(1)&lt;/script&gt; &lt;img src=x onerror=alert(1)&gt;</p><p><a href="https://example.com/a b">spaced link</a></p>'
    })
    makeNote({ title: 'B', notebook: workB.id })
    makeNote({ title: 'In Notes', notebook: named.id })
    makeNote({ title: 'Unfiled' })
    makeNote({ title: 'nul', notebook: device.id })
    await exportNotes([...notesById.values()], 'all')
    const report = checkZip(saves[0].bytes)
    expect(report.errors).toEqual([])
    expect(report.names).toEqual([
      'notes (2).json/Plan.md', 'notes (2).json/Plan.html',
      'Work/Shared script alert(1) script.md', 'Work/Shared script alert(1) script.html',
      'Work/B.md', 'Work/B.html',
      'Notes/In Notes.md', 'Notes/In Notes.html',
      'Notes/Unfiled.md', 'Notes/Unfiled.html',
      'CON_/nul_.md', 'CON_/nul_.html',
      // One Evernote file per notebook, whatever the names.
      'Evernote/notes.json.enex', 'Evernote/Work.enex', 'Evernote/Work (2).enex', 'Evernote/Notes.enex', 'Evernote/Notes (2).enex',
      'Evernote/CON_.enex', 'notes.json'
    ])
    expect(Object.values(report.enex).map(file => file.notes.map(note => note.title))).toEqual([
      ['Plan'], ['Shared <script>alert(1)</script>'], ['B'], ['In Notes'], ['Unfiled'], ['nul']])

    const plan = report.texts['notes (2).json/Plan.md']
    const body = plan.slice(plan.indexOf('\n---\n') + 5)
    expect(outline(body)).toEqual([[0, true, 'one'], [1, false, 'two'], [1, true, 'two b'], [2, false, 'three'], [0, false, 'four']])
    const rendered = renderedBody(body)
    expect([...rendered.children].map(child => child.localName)).toEqual(['h1', 'ul', 'pre', 'p'])
    expect(rendered.querySelector('pre').textContent).toBe(code + '\n')

    const shared = report.texts['Work/Shared script alert(1) script.md']
    expect(liveParts(shared)).toEqual([])
    const sharedBody = renderedBody(shared.slice(shared.indexOf('\n---\n') + 5))
    expect([...sharedBody.children].map(child => child.textContent)).toEqual([
      'Shared <script>alert(1)</script>', '<script>alert(1)</script> <img src=x onerror=alert(1)>', 'spaced link'])
    expect(sharedBody.querySelector('a').getAttribute('href')).toBe('https://example.com/a%20b')
    const enexLinks = report.enex['Evernote/Work.enex'].notes[0].links
    expect(enexLinks).toEqual(['https://example.com/a%20b'])
  })

  it('writes checklists that nest in the nested form Evernote writes, and flat ones as lines with tick boxes', async () => {
    const book = createNotebook('Lists')
    const nested = '<ul data-type="taskList">' +
      '<li data-type="taskItem" data-checked="true"><p>one</p><ul data-type="taskList">' +
        '<li data-type="taskItem" data-checked="false"><p>two</p><ul><li><p>a bullet</p></li></ul></li>' +
        '<li data-type="taskItem" data-checked="true"><p></p><ul data-type="taskList">' +
          '<li data-type="taskItem" data-checked="false"><p>three</p></li></ul></li></ul></li>' +
      '<li data-type="taskItem" data-checked="false"><p>four</p><p>more of four</p></li></ul>'
    makeNote({ title: 'Nested', notebook: book.id, html: nested })
    makeNote({ title: 'Flat', notebook: book.id, html: '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>only</p></li></ul>' })
    makeNote({
      title: 'Indented items',
      kind: 'list',
      notebook: book.id,
      items: [{ id: 'a', text: 'first', checked: false, indent: 1 }, { id: 'b', text: 'top', checked: true, indent: 0 },
        { id: 'c', text: 'under', checked: false, indent: 1 }, { id: 'd', text: '', checked: true, indent: 1 }, { id: 'e', text: 'last', checked: false, indent: 0 }]
    })
    await exportNotes([...notesById.values()], 'notebook', 'Lists')
    const report = checkZip(saves[0].bytes)
    expect(report.errors).toEqual([])
    const [nestedNote, flatNote, itemsNote] = report.enex['Evernote/Lists.enex'].notes
    expect(nestedNote.checklist).toEqual([[0, true, 'one'], [1, false, 'two'], [1, true, ''], [2, false, 'three'], [0, false, 'four']])
    expect(nestedNote.text).toBe('onetwoa bulletthreefourmore of four')
    expect(nestedNote.todos).toEqual([])
    expect([flatNote.checklist, flatNote.todos, flatNote.text]).toEqual([[], ['true'], 'only'])
    expect(itemsNote.checklist).toEqual([[0, false, 'first'], [0, true, 'top'], [1, false, 'under'], [1, true, ''], [0, false, 'last']])
  })
})

describe('buildExport', () => {
  const NOW = new Date('2024-05-06T23:59:59.999Z')
  it.each([
    ['single', '', 'Plan.zip'],
    ['notebook', 'Home / Garden', 'Home Garden 2024-05-06.zip'],
    ['notebook', '', 'Untitled 2024-05-06.zip'],
    ['all', 'ignored', 'Tessik Notes 2024-05-06.zip']
  ])('names a %s export of %j on a fixed clock', async (mode, notebookName, expected) => {
    const built = await buildExport([makeNote({ title: 'Plan' })], /** @type {any} */ (mode), notebookName, NOW)
    expect(built.name).toBe(expected)
  })

  it('names a note without a title of its own after its first line, and a notebook gone as "Notebook"', async () => {
    const note = makeNote({ html: '<p>First line</p><p>second</p>', notebook: 'not-here' })
    const built = await buildExport([note], 'all', '', NOW)
    expect(Object.keys(built.entries)).toEqual(['Notebook/First line.md', 'Notebook/First line.html', 'Evernote/Notebook.enex', 'notes.json'])
  })

  it('takes the files of an open note from its document, before its preview catches up', async () => {
    const note = makeNote({ title: 'Open', html: '<p>text</p>' })
    const photo = await storeFile('new.png', 'image/png', new Uint8Array([5, 6]))
    const doc = openDoc(note)
    try {
      doc.transact(() => doc.getXmlFragment('body').insert(1, [node('attachment', { ...photo })]))
      expect(note.preview.files).toEqual([])
      const built = await buildExport([note], 'single', '', NOW)
      expect(Object.keys(built.entries)).toEqual(['files/new.png', 'Open.md', 'Open.html'])
      expect(md5(built.entries['files/new.png'])).toBe(md5(new Uint8Array([5, 6])))
    } finally {
      releaseDoc(note.id)
    }
  })

  it('writes a note\'s source address and reminder as Evernote\'s note attributes, the source line only there', async () => {
    const source = 'https://example.org/search?q=notes&advert_code=14523037&'
    const reminded = [
      [{ at: '2031-02-03T04:05:06.789Z', repeat: 'weekly' }, '20310203T040506Z'],
      [{ at: 'soon', repeat: 'none' }, null],
      [{ at: '+275760-09-13T00:00:00.000Z', repeat: 'none' }, null],
      [{ repeat: 'none' }, null],
      ['2031-02-03', null]
    ]
    const notes = reminded.map(([reminder], i) => {
      const note = makeNote({ title: 'Clip ' + i, html: `<p>Body</p><p>Source: <a href="${source.replace(/&/g, '&amp;')}">${source.replace(/&/g, '&amp;')}</a></p>` })
      setSharedField(note, 'reminder', reminder)
      return note
    })
    // A source line that is not the last block, or whose link shows other text, is the body's own.
    notes.push(makeNote({ title: 'Quoted', html: `<p>Source: <a href="${source.replace(/&/g, '&amp;')}">the page</a></p>` }))
    notes.push(makeNote({ title: 'Middle', html: `<p>Source: <a href="https://a.example/">https://a.example/</a></p><p>more</p>` }))
    const built = await buildExport(notes, 'all', '', NOW)
    const report = checkZip(zipEntries(built.entries))
    expect(report.errors).toEqual([])
    const enex = report.enex['Evernote/Notes.enex'].notes
    const edited = notes.map(note => String(note.edited))
    expect(enex.map(note => note.attributes)).toEqual([
      [['source-url', source], ['reminder-order', edited[0]], ['reminder-time', '20310203T040506Z']],
      [['source-url', source]], [['source-url', source]], [['source-url', source]], [['source-url', source]],
      [], []
    ])
    expect(enex.map(note => note.text)).toEqual([...reminded.map(() => 'Body'), 'Source: the page', 'Source: https://a.example/more'])
    // The Markdown keeps the note as it is, the source line with it.
    expect(report.texts['Notes/Clip 0.md']).toMatch(/\nBody\n\nSource: \[.*\]\(https:\/\/example\.org\/search\?q=notes&amp;advert_code=14523037&amp;\)\n$/)
  })

  it('leaves out kind and colour a note lacks, and reads bad times as the epoch', async () => {
    const note = makeNote({ title: 'Bare' })
    delete note.f.kind
    delete note.f.colour
    note.created = NaN
    const built = await buildExport([note], 'all', '', NOW)
    const [entry] = JSON.parse(new TextDecoder().decode(built.entries['notes.json']))
    expect(Object.keys(entry)).toEqual(['id', 'title', 'file', 'notebook', 'tags', 'pinned', 'archived', 'binned', 'reminder', 'created', 'edited'])
    expect(entry.created).toBe('1970-01-01T00:00:00.000Z')
  })
})

describe('exportNotes messages', () => {
  it('says nothing after a cancelled save dialog, and shows its progress while it works', async () => {
    saveAnswer = null
    const notes = Array.from({ length: 40 }, (_, i) => makeNote({ title: 'Note ' + i, html: '<p>' + 'text '.repeat(2000) + '</p>' }))
    const seen = new Set()
    // Every text a toast held, also one replaced before the observer ran.
    const watch = new MutationObserver(records => {
      for (const record of records) {
        for (const node of [...record.addedNodes, ...record.removedNodes]) if (node.nodeType === 3) seen.add(node.data)
      }
    })
    watch.observe(document.body, { subtree: true, childList: true, characterData: true })
    try {
      await exportNotes(notes, 'all')
    } finally {
      watch.disconnect()
    }
    expect(saves).toHaveLength(1)
    expect(toasts()).toEqual([])
    expect([...seen]).toEqual(expect.arrayContaining(['Exporting 40 notes…', 'Choose where to save the export.']))
  })

  it('says when there is nothing to export and saves nothing', async () => {
    await exportNotes([], 'all')
    expect([toasts(), saves]).toEqual([["There's nothing to export."], []])
  })

  it('reports a failed save with the shell\'s text, and a failed build with its message', async () => {
    const note = makeNote({ title: 'Plan' })
    saveFailure = 'Permission denied (os error 13)'
    await exportNotes([note], 'single')
    const broken = makeNote({ title: 'Broken' })
    broken.state = new Uint8Array([255, 255, 255])
    await exportNotes([broken], 'single')
    // Each failure stays until closed; the progress is gone.
    expect(toasts()).toEqual([
      "Couldn't save the export: Permission denied (os error 13)", expect.stringMatching(/^Couldn't export: ./)
    ])
  })

  it('counts every missing file in the closing message', async () => {
    const note = makeNote({ title: 'Gone', html: attachmentHtml(missing('a.txt')) + attachmentHtml(missing('b.txt')) })
    await exportNotes([note], 'single')
    expect(saves).toHaveLength(1)
    expect(toasts()[1]).toBe("2 files weren't on this device and couldn't be fetched, so they're not in the export. Try again online.")
  })

  it('refuses a zip too large for the shell to take, before the save dialog', { timeout: 300000 }, async () => {
    // Random bytes do not compress, so the zip is larger than the limit.
    const big = await storeFile('big.bin', 'application/octet-stream', randomBytes(101 * 1024 * 1024))
    const note = makeNote({ title: 'Big', html: attachmentHtml(big) })
    await exportNotes([note], 'single')
    expect(saves).toEqual([])
    // Building 101 MB can outlast the progress toast on a loaded machine.
    expect(toasts().at(-1)).toBe('The export is 101 MB, more than the 100 MB that can be saved at once. Try exporting notebook by notebook.')
  })
})
