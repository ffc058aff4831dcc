import { beforeEach, describe, expect, it } from 'vitest'
import { notebooksById, notesById, setCurrentUser } from '../../../client/store/model.js'
import { normaliseForSearch } from '../../../client/store/preview.js'
import {
  allTags, canEdit, isEmptyNote, narrowSearch, noteTitle, queryNotes, sortedNotebooks
} from '../../../client/store/queries.js'
import { emptyPreview, newNotebookRecord, newNoteRecord } from '../../../client/store/records.js'
import { newRegister } from '../../../client/store/registers.js'

const ME = 'me'

/** Register maps from plain values. */
const registers = values => Object.fromEntries(Object.entries(values).map(([k, v]) => [k, newRegister(v, 1)]))

/** A note held in the map, with just what queries read. */
function addNote (id, { edited = 0, f = {}, u = {}, owner = ME, people = [], search = '', preview = {} } = {}) {
  const note = newNoteRecord({
    id, owner, role: 'owner', created: 0, edited,
    f: registers(f), u: registers(u), pf: {}, pu: {},
    state: new Uint8Array(0), acked: Uint8Array.of(0), dirty: 0,
    preview: { ...emptyPreview(), search: normaliseForSearch(search), ...preview },
    people, bytes: 0, known: true
  })
  notesById.set(id, note)
  return note
}

const ids = notes => notes.map(note => note.id)

describe('queryNotes', () => {
  beforeEach(() => {
    notesById.clear()
    setCurrentUser({ sub: ME, name: 'Me', email: 'me@example.com', email_verified: true })
    addNote('plain', { edited: 50, search: 'Shopping list', u: { tags: ['home'] } })
    addNote('archived', { edited: 40, search: 'Old shopping', u: { archived: true, tags: ['home'] }, f: { notebook: 'nb1' } })
    addNote('binned', { edited: 90, search: 'shopping in the bin', f: { binned: true, notebook: 'nb1', reminder: { at: '2030-01-01T00:00:00.000Z', repeat: 'none' } }, u: { tags: ['home'] } })
    addNote('filed', { edited: 30, search: 'Work plan', f: { notebook: 'nb1' }, u: { tags: [] } })
    addNote('theirs', { edited: 20, search: 'Their note', owner: 'someone', u: { tags: ['work'] } })
    addNote('shared-mine', { edited: 10, search: 'Shared out', people: [{ sub: 'x', name: 'X', email: 'x@example.com', role: 'editor', me: false }] })
    addNote('reminder-late', { edited: 70, search: 'Dentist', f: { reminder: { at: '2030-05-01T09:00:00.000Z', repeat: 'none' } } })
    addNote('reminder-early', { edited: 60, search: 'Café plans', f: { reminder: { at: '2030-01-02T09:00:00.000Z', repeat: 'yearly' } }, u: { archived: true } })
    addNote('reminder-removed', { edited: 80, search: 'Cancelled', f: { reminder: null } })
  })

  it.each([
    ['notes leaves out archived and binned', { kind: 'notes' }, '', ['reminder-removed', 'reminder-late', 'plain', 'filed', 'theirs', 'shared-mine']],
    ['notes shows archived only while searching', { kind: 'notes' }, 'shopping', ['plain', 'archived']],
    ['archive', { kind: 'archive' }, '', ['reminder-early', 'archived']],
    ['bin shows only binned notes', { kind: 'bin' }, '', ['binned']],
    ['notebook includes archived', { kind: 'notebook', id: 'nb1' }, '', ['archived', 'filed']],
    ['tag is an exact match and includes archived', { kind: 'tag', id: 'home' }, '', ['plain', 'archived']],
    ['tag of another case matches nothing', { kind: 'tag', id: 'Home' }, '', []],
    ['untagged: empty or absent tags', { kind: 'untagged' }, '', ['reminder-removed', 'reminder-late', 'reminder-early', 'filed', 'shared-mine']],
    ['shared: theirs, and mine once someone is on it', { kind: 'shared' }, '', ['theirs', 'shared-mine']],
    ['reminders by due time, archived included, null left out', { kind: 'reminders' }, '', ['reminder-early', 'reminder-late']],
    ['search terms in any order, inside words', { kind: 'notes' }, '  PLAN   wor ', ['filed']],
    ['both terms must match', { kind: 'notes' }, 'shopping work', []],
    ['an all-space search matches every note of the view', { kind: 'bin' }, '   ', ['binned']],
    ['cafe finds Café', { kind: 'reminders' }, 'cafe', ['reminder-early']],
    ['Café finds cafe', { kind: 'notes' }, 'CAFÉ', ['reminder-early']]
  ])('%s', (_, view, search, expected) => {
    expect(ids(queryNotes(view, search))).toEqual(expected)
  })

  it('keeps map order among equal edited times', () => {
    notesById.clear()
    for (const id of ['b', 'a', 'c']) addNote(id, { edited: 5 })
    addNote('newest', { edited: 6 })
    expect(ids(queryNotes({ kind: 'notes' }, ''))).toEqual(['newest', 'b', 'a', 'c'])
  })

  it('puts reminders whose time cannot be read last, in map order', () => {
    notesById.clear()
    addNote('bad1', { f: { reminder: { at: 'soon', repeat: 'none' } } })
    addNote('good', { f: { reminder: { at: '2031-01-01T00:00:00.000Z', repeat: 'none' } } })
    addNote('bad2', { f: { reminder: { repeat: 'none' } } })
    expect(ids(queryNotes({ kind: 'reminders' }, ''))).toEqual(['good', 'bad1', 'bad2'])
  })

  // The order is kept from one query to the next: each change between two queries must show.
  it.each([
    ['an edit time changed in place', () => { notesById.get('plain').edited = 95 }, ['plain', 'reminder-removed', 'reminder-late']],
    ['a note added', () => addNote('new', { edited: 75, search: 'new' }), ['reminder-removed', 'new', 'reminder-late']],
    ['a note removed', () => notesById.delete('reminder-late'), ['reminder-removed', 'plain', 'filed']],
    ['a record replaced by one with another time', () => addNote('filed', { edited: 85, search: 'Work plan' }), ['filed', 'reminder-removed', 'reminder-late']],
    ['map order changed among equal times', () => {
      for (const id of ['plain', 'filed']) notesById.get(id).edited = 80
      const plain = notesById.get('plain')
      notesById.delete('plain')
      notesById.set('plain', plain)
    }, ['filed', 'reminder-removed', 'plain']],
    ['a time that is not a number', () => { notesById.get('theirs').edited = Number.NaN }, null]
  ])('follows %s between two queries', (_, change, firstThree) => {
    queryNotes({ kind: 'notes' }, '')
    queryNotes({ kind: 'notes' }, 'e')
    change()
    const listed = ids(queryNotes({ kind: 'notes' }, ''))
    // What a sort of the selected notes alone gives.
    const sortedIds = test => ids([...notesById.values()].filter(note => !note.f.binned?.v && test(note)).sort((a, b) => b.edited - a.edited))
    expect(listed).toEqual(sortedIds(note => !note.u.archived?.v))
    if (firstThree !== null) expect(listed.slice(0, 3)).toEqual(firstThree)
    // A search, archived notes included.
    expect(ids(queryNotes({ kind: 'notes' }, 'e'))).toEqual(sortedIds(note => note.preview.search.includes('e')))
  })

  // Each keystroke of a search looks only among the last one's notes while nothing else changed.
  it.each([
    ['nothing', () => {}],
    ['a preview replaced in place', () => { const note = notesById.get('filed'); note.preview = { ...note.preview, search: 'shopping at work' } }],
    ['a note added', () => addNote('new', { edited: 75, search: 'shop window' })],
    ['a record replaced', () => addNote('theirs', { edited: 20, search: 'their shop' })],
    ['a note removed', () => notesById.delete('plain')]
  ])('a search typed on follows %s between two keystrokes', (_, change) => {
    const found = text => ids([...notesById.values()]
      .filter(note => !note.f.binned?.v && text.split(' ').every(term => note.preview.search.includes(term)))
      .sort((a, b) => b.edited - a.edited))
    queryNotes({ kind: 'notes' }, 'sh')
    change()
    for (const text of ['sho', 'shop', 'shopping', 'shop', 'shop w']) {
      expect(ids(queryNotes({ kind: 'notes' }, text)), text).toEqual(found(text))
    }
  })

  it.each([
    ['the next letter of a word', 'sh', 'sha', ['shared-mine']],
    ['a term added', 'shop', 'shop list', ['plain']],
    ['a term made longer, the other kept', 'o sh', 'old sh', ['archived']],
    ['terms in another order', 'sh o', 'old shop', ['archived']],
    ['every note still found: the same list', 'sho', 'shop', 'same'],
    ['a letter taken back', 'shop', 'sho', null],
    ['a term replaced by one that does not hold it', 'shop', 'plan', null],
    ['the first term of a search', '', 'shop', null],
    ['a search emptied', 'shop', '', null],
    ['spaces only', 'shop', '   ', null]
  ])('narrowSearch: %s', (_, before, search, expected) => {
    const listed = queryNotes({ kind: 'notes' }, before)
    const narrowed = narrowSearch(listed, before, search)
    if (expected === null) expect(narrowed).toBe(null)
    else if (expected === 'same') expect(narrowed).toBe(listed)
    else {
      expect(ids(narrowed)).toEqual(expected)
      // What the whole query finds, in its order.
      expect(ids(narrowed)).toEqual(ids(queryNotes({ kind: 'notes' }, search)))
    }
  })

  it('refuses a view it does not know', () => {
    expect(() => queryNotes({ kind: 'everything' }, '')).toThrow('There is no view of kind "everything".')
  })
})

describe('allTags and sortedNotebooks', () => {
  beforeEach(() => {
    notesById.clear()
    notebooksById.clear()
  })

  it('lists distinct tags of notes not in the bin, archived included, in locale order', () => {
    addNote('a', { u: { tags: ['zebra', 'éclair'] } })
    addNote('b', { u: { tags: ['apple', 'zebra'], archived: true } })
    addNote('c', { u: { tags: ['binned-only'] }, f: { binned: true } })
    addNote('d')
    expect(allTags()).toEqual(['apple', 'éclair', 'zebra'])
  })

  it('lists notebooks not deleted by name; no name sorts first; equal names keep map order', () => {
    const add = (id, f) => notebooksById.set(id, newNotebookRecord({ id, owner: ME, role: 'owner', f: registers(f), pf: {}, people: [], known: true }))
    add('work2', { name: 'Work' })
    add('gone', { name: 'Archive', deleted: true })
    add('home', { name: 'home' })
    add('nameless', {})
    add('work1', { name: 'Work' })
    add('kept', { name: 'Books', deleted: false })
    expect(sortedNotebooks().map(notebook => notebook.id)).toEqual(['nameless', 'kept', 'home', 'work2', 'work1'])
  })
})

describe('noteTitle, isEmptyNote and canEdit', () => {
  const preview = fields => ({ preview: { ...emptyPreview(), ...fields } })
  const item = (text, checked = false) => ({ text, checked, indent: 0 })
  const file = name => ({ id: 'f', name, mime: 'image/png' })

  it.each([
    ['the title as it is', { title: '  ', text: 'Body' }, '  '],
    ['the first line of the text', { text: 'First line\nsecond' }, 'First line'],
    ['the first item', { items: [item('Milk'), item('Eggs')] }, 'Milk'],
    ['an empty first item then the first file', { items: [item(''), item('Eggs')], files: [file('cat.png')] }, 'cat.png'],
    ['an empty first item and no file', { items: [item(''), item('Eggs')] }, 'Untitled note'],
    ['nothing at all', {}, 'Untitled note'],
    ['a text starting with a line feed skips to the items', { text: '\nsecond', items: [item('It')] }, 'It']
  ])('titles a note by %s', (_, fields, expected) => {
    expect(noteTitle(preview(fields))).toBe(expected)
  })

  it.each([
    ['nothing', {}, true],
    ['white space only, blank items', { title: ' \t', text: '\n ', items: [item(' '), item('')] }, true],
    ['a title', { title: 'x' }, false],
    ['text', { text: 'x' }, false],
    ['one item with text', { items: [item(''), item('x')] }, false],
    ['only an attachment', { files: [file('a.png')] }, false]
  ])('a note with %s is empty: %s', (_, fields, expected) => {
    expect(isEmptyNote(preview(fields))).toBe(expected)
  })

  it.each([['owner', true], ['editor', true], ['viewer', false]])('role %s may edit: %s', (role, expected) => {
    expect(canEdit({ role })).toBe(expected)
  })
})
