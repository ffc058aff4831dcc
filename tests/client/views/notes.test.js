// @vitest-environment happy-dom
// The pure note operations behind the menus and cards, against the real store on fake-indexeddb
// and real Yjs documents: changing a note's kind, copying, tag rules and search marks.

import 'fake-indexeddb/auto'
import * as Y from 'yjs'
import { beforeEach, describe, expect, it } from 'vitest'
import { loadAll, openStore } from '../../../client/store/lifecycle.js'
import { notesById, setCurrentUser } from '../../../client/store/model.js'
import { createNote, setSharedField } from '../../../client/store/writers.js'
import { fieldValue } from '../../../client/store/registers.js'
import { MAX_CHECKLIST_ITEMS } from '../../../client/store/limits.js'
import { copyNote, toggleNoteKind } from '../../../client/ui/menus.js'
import { highlightTerms } from '../../../client/ui/card.js'
import { cutTag, renameTag, renamedTags, deleteTag } from '../../../client/ui/tags.js'
import { fillDoc, node, p } from '../store/helpers.js'

const ME = 'user-me'
const OTHER = 'user-other'

beforeEach(async () => {
  setCurrentUser({ sub: ME, name: 'Me', email: 'me@example.com', email_verified: true })
  await openStore(`${ME}-${crypto.randomUUID()}`)
  await loadAll()
})

/** The note's document, decoded. */
function docOf (note) {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, note.state)
  return doc
}

/** A body node as [name, attrs, ...children], text runs as their plain text. */
function shape (item) {
  if (item instanceof Y.XmlText) return Y.Text.prototype.toString.call(item)
  const attrs = item.getAttributes()
  return [item.nodeName, ...(Object.keys(attrs).length > 0 ? [attrs] : []), ...item.toArray().map(shape)]
}

const bodyOf = note => {
  const doc = docOf(note)
  const body = doc.getXmlFragment('body').toArray().map(shape)
  doc.destroy()
  return body
}

const itemsOf = note => {
  const doc = docOf(note)
  const items = doc.getArray('items').toArray().map(entry => entry.toJSON())
  doc.destroy()
  return items
}

const attachment = (id, name = 'photo.png') => node('attachment', { id, name, mime: 'image/png', size: 10 })

/** A note of mine made from a document filling. */
function makeNote (options, content) {
  return createNote({ ...options, init: doc => fillDoc(doc, content) })
}

describe('toggleNoteKind', () => {
  it.each([
    {
      name: 'a checklist becomes one task list ahead of the attachments already in the body',
      kind: 'list',
      content: {
        body: [attachment('f1')],
        items: [{ id: 'a', text: 'A', checked: true, indent: 1 }, { id: 'b', text: 'B', checked: false, indent: 0 }]
      },
      body: [
        ['taskList',
          ['taskItem', { checked: true }, ['paragraph', 'A']],
          ['taskItem', { checked: false }, ['paragraph', 'B']]],
        ['attachment', { id: 'f1', name: 'photo.png', mime: 'image/png', size: 10 }]
      ],
      items: []
    },
    {
      name: 'an empty checklist leaves the body alone',
      kind: 'list',
      content: { body: [attachment('f1')] },
      body: [['attachment', { id: 'f1', name: 'photo.png', mime: 'image/png', size: 10 }]],
      items: []
    },
    {
      name: 'a heading, two bullets and two table cells give five unticked items; images stay first',
      kind: 'note',
      content: {
        body: [
          node('heading', { level: 1 }, 'Trip'),
          attachment('f1'),
          node('bulletList', {}, node('listItem', {}, p('socks')), node('listItem', {}, p('boots'))),
          node('table', {}, node('tableRow', {}, node('tableCell', {}, p('map')), node('tableCell', {}, p('tent')))),
          node('horizontalRule'),
          attachment('f2', 'second.png')
        ]
      },
      body: [
        ['attachment', { id: 'f1', name: 'photo.png', mime: 'image/png', size: 10 }],
        ['attachment', { id: 'f2', name: 'second.png', mime: 'image/png', size: 10 }]
      ],
      items: [['Trip', false], ['socks', false], ['boots', false], ['map', false], ['tent', false]]
    },
    {
      name: 'ticked task items, "true" as text, blank lines of a code block and a hard break',
      kind: 'note',
      content: {
        body: [
          node('taskList', {},
            node('taskItem', { checked: true }, p('done')),
            node('taskItem', { checked: 'true' }, p('also done')),
            node('taskItem', { checked: false }, p('open'))),
          node('codeBlock', {}, 'first\n   \n  second  '),
          p('one', node('hardBreak'), 'two'),
          p('   ')
        ]
      },
      body: [],
      items: [['done', true], ['also done', true], ['open', false], ['first', false], ['second', false], ['one', false], ['two', false]]
    }
  ])('$name', ({ kind, content, body, items }) => {
    const note = makeNote({ kind }, { title: 'Kept', ...content })
    toggleNoteKind(note)
    expect(fieldValue(note.f, 'kind')).toBe(kind === 'list' ? 'note' : 'list')
    expect(bodyOf(note)).toEqual(body)
    const entries = itemsOf(note)
    if (kind === 'list') {
      expect(entries).toEqual(items)
    } else {
      expect(entries.map(entry => [entry.text, entry.checked])).toEqual(items)
      expect(entries.every(entry => entry.indent === 0)).toBe(true)
      expect(new Set(entries.map(entry => entry.id)).size).toBe(entries.length)
    }
    const doc = docOf(note)
    expect(doc.getText('title').toString()).toBe('Kept')
    doc.destroy()
  })

  it('leaves a note of more lines than a checklist holds as it is', () => {
    const lines = count => Array.from({ length: count }, (_, i) => p(`line ${i + 1}`))
    const note = makeNote({ kind: 'note' }, { title: 'Long', body: lines(MAX_CHECKLIST_ITEMS + 1) })
    const before = note.state
    toggleNoteKind(note)
    expect(fieldValue(note.f, 'kind')).toBe('note')
    expect(note.state).toBe(before)
    expect(document.querySelector('.toast')?.textContent).toBe(
      `This note has more than ${MAX_CHECKLIST_ITEMS.toLocaleString('en-GB')} lines, more than a checklist can hold.`)

    const fits = makeNote({ kind: 'note' }, { title: 'Long', body: lines(MAX_CHECKLIST_ITEMS) })
    toggleNoteKind(fits)
    expect(fieldValue(fits.f, 'kind')).toBe('list')
    expect(itemsOf(fits)).toHaveLength(MAX_CHECKLIST_ITEMS)
  })

  it('there and back gives the items again at indent 0 with new ids, ticks kept', () => {
    const note = makeNote({ kind: 'list' }, {
      items: [{ id: 'a', text: 'A', checked: true, indent: 1 }, { id: 'b', text: 'B', checked: false, indent: 0 }]
    })
    toggleNoteKind(note)
    toggleNoteKind(note)
    const entries = itemsOf(note)
    expect(entries.map(({ text, checked, indent }) => ({ text, checked, indent }))).toEqual([
      { text: 'A', checked: true, indent: 0 },
      { text: 'B', checked: false, indent: 0 }
    ])
    expect(entries.map(entry => entry.id)).not.toContain('a')
    expect(bodyOf(note)).toEqual([])
    expect(note.preview.items.map(item => item.text)).toEqual(['A', 'B'])
  })
})

describe('copyNote', () => {
  it('copies the content, kind, colour and my tags into a fresh note of mine', () => {
    const note = makeNote({ kind: 'list', colour: 'teal', tags: ['work', 'plans'], pinned: true, archived: true }, {
      title: 'Plan',
      body: [attachment('f1')],
      items: [{ id: 'a', text: 'A', checked: true, indent: 2 }, { id: 'b', text: 'B' }]
    })
    setSharedField(note, 'reminder', { at: '2030-01-01T09:00:00.000Z', repeat: 'none' })
    const copy = copyNote(note)
    expect(copy.id).not.toBe(note.id)
    expect(notesById.get(copy.id)).toBe(copy)
    expect(copy.owner).toBe(ME)
    expect(copy.preview.title).toBe('Plan (copy)')
    expect(fieldValue(copy.f, 'kind')).toBe('list')
    expect(fieldValue(copy.f, 'colour')).toBe('teal')
    expect(fieldValue(copy.u, 'tags')).toEqual(['work', 'plans'])
    for (const [fields, name, fresh] of [[copy.u, 'pinned', false], [copy.u, 'archived', false], [copy.f, 'binned', false]]) {
      expect(fieldValue(fields, name)).toBe(fresh)
    }
    expect(fieldValue(copy.f, 'reminder')).toBeUndefined()
    // The attachment element is the same, so the copy shows the same stored file.
    expect(bodyOf(copy)).toEqual([['attachment', { id: 'f1', name: 'photo.png', mime: 'image/png', size: 10 }]])
    const items = itemsOf(copy)
    expect(items.map(({ text, checked, indent }) => ({ text, checked, indent }))).toEqual([
      { text: 'A', checked: true, indent: 2 },
      { text: 'B', checked: false, indent: 0 }
    ])
    expect(items.map(item => item.id).some(id => id === 'a' || id === 'b')).toBe(false)
  })

  it.each([
    ['an empty title takes the display title', { body: [p('First line'), p('second')] }, 'First line (copy)'],
    ['a note with nothing is an untitled note', {}, 'Untitled note (copy)']
  ])('%s', (_, content, title) => {
    expect(copyNote(makeNote({}, content)).preview.title).toBe(title)
  })

  it('keeps the notebook only when the note is mine', () => {
    const mine = makeNote({ notebook: 'nb-1' }, { title: 'Mine' })
    expect(fieldValue(copyNote(mine).f, 'notebook')).toBe('nb-1')
    const theirs = makeNote({ notebook: 'nb-2', tags: ['my own'] }, { title: 'Theirs' })
    theirs.owner = OTHER
    theirs.role = 'editor'
    const copy = copyNote(theirs)
    expect(copy.owner).toBe(ME)
    expect(copy.role).toBe('owner')
    expect(fieldValue(copy.f, 'notebook')).toBe(null)
    expect(fieldValue(copy.u, 'tags')).toEqual(['my own'])
  })
})

describe('tags', () => {
  it.each([
    ['onto an existing tag merges, first kept', ['a', 'b', 'c'], 'c', 'a', ['a', 'b']],
    ['in place keeps the order', ['a', 'b', 'c'], 'b', 'x', ['a', 'x', 'c']],
    ['a tag the note lacks changes nothing', ['a'], 'z', 'y', ['a']]
  ])('rename %s', (_, tags, from, to, expected) => {
    expect(renamedTags(tags, from, to)).toEqual(expected)
  })

  it('renaming and deleting reach every note that has the tag, binned ones too', () => {
    const first = makeNote({ tags: ['home', 'garden'] }, { title: 'one' })
    const binned = makeNote({ tags: ['garden'], binned: true }, { title: 'two' })
    const other = makeNote({ tags: ['work'] }, { title: 'three' })
    renameTag('garden', 'home')
    expect(fieldValue(first.u, 'tags')).toEqual(['home'])
    expect(fieldValue(binned.u, 'tags')).toEqual(['home'])
    const untouched = other.u
    deleteTag('home')
    expect(fieldValue(first.u, 'tags')).toEqual([])
    expect(fieldValue(binned.u, 'tags')).toEqual([])
    expect(other.u).toBe(untouched)
  })

  it.each([
    ['70 letters keep their first 60', 'x'.repeat(70), 'x'.repeat(60)],
    ['blanks around are trimmed first', `  ${'y'.repeat(60)}  `, 'y'.repeat(60)],
    ['a cut never splits a character', '😀'.repeat(70), '😀'.repeat(60)],
    ['only blanks give nothing', '   ', '']
  ])('cutTag: %s', (_, typed, kept) => {
    expect(cutTag(typed)).toBe(kept)
  })
})

/** A fragment as a list of plain texts and { mark } entries. */
function marksOf (fragment) {
  return [...fragment.childNodes].map(child => (child.nodeName === 'MARK' ? { mark: child.textContent } : child.textContent))
}

describe('highlightTerms', () => {
  it.each([
    ['cafe marks Café', 'Un Café noir', 'cafe', ['Un ', { mark: 'Café' }, ' noir']],
    ['a decomposed accent goes with its letter', 'cafe\u0301 noir', 'CAFE', [{ mark: 'cafe\u0301' }, ' noir']],
    ['the ligature ﬁ counts as two letters, later offsets stay right', 'ﬁle report', 'file report',
      [{ mark: 'ﬁle' }, ' ', { mark: 'report' }]],
    ['a term inside a ligature marks the whole ligature', 'ﬁle', 'i', [{ mark: 'ﬁ' }, 'le']],
    ['İstanbul in capitals', 'İSTANBUL and İstanbul', 'istanbul', [{ mark: 'İSTANBUL' }, ' and ', { mark: 'İstanbul' }]],
    ['a dotted İ does not shift what follows', 'İzmir, İstanbul', 'stan', ['İzmir, İ', { mark: 'stan' }, 'bul']],
    ['Korean syllables decompose but mark whole', '한국어 노트 정리', '노트', ['한국어 ', { mark: '노트' }, ' 정리']],
    ['every occurrence, earliest first', 'banana bread', 'bread an', ['b', { mark: 'an' }, { mark: 'an' }, 'a ', { mark: 'bread' }]],
    ['text that looks like markup stays text', '<img src=x onerror=alert(1)>', 'img', ['<', { mark: 'img' }, ' src=x onerror=alert(1)>']]
  ])('%s', (_, text, search, expected) => {
    const fragment = highlightTerms(text, search)
    expect(marksOf(fragment)).toEqual(expected)
    expect(fragment.textContent).toBe(text)
  })

  it.each([['', 'plain text'], ['   ', 'plain text']])('no terms (%j) give one text node', (search, text) => {
    const result = highlightTerms(text, search)
    expect(result.nodeType).toBe(3)
    expect(result.textContent).toBe(text)
  })

  it('makes no element from the text', () => {
    const holder = document.createElement('div')
    holder.append(highlightTerms('<b>bold</b><img src=x onerror=alert(1)>', 'bold'))
    expect([...holder.querySelectorAll('*')].map(element => element.nodeName)).toEqual(['MARK'])
  })
})
