import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setLocalChangeHook } from '../../../client/store/changes.js'
import { deleteStore, openStore } from '../../../client/store/lifecycle.js'
import { notebooksById, notesById, setCurrentUser } from '../../../client/store/model.js'
import { fieldValue, mergeFields, newRegister, nextStamp } from '../../../client/store/registers.js'
import { saveTimers } from '../../../client/store/saves.js'
import {
  createNote, createNotebook, setNotebookField, setSharedField, setUserField
} from '../../../client/store/writers.js'
import { getAllNotebooks } from '../../../client/store/db.js'
import { microtasks, recordChanges, waitUntil } from './helpers.js'

const r = newRegister

describe('fieldValue', () => {
  it.each([
    ['false is a value', { x: r(false, 1) }, 'x', 'fallback', false],
    ['null is a value', { x: r(null, 1) }, 'x', 'fallback', null],
    ['0 is a value', { x: r(0, 1) }, 'x', 'fallback', 0],
    ['empty text is a value', { x: r('', 1) }, 'x', 'fallback', ''],
    ['absent gives the fallback', {}, 'x', 'fallback', 'fallback'],
    ['absent without fallback gives undefined', {}, 'x', undefined, undefined],
    ['inherited names are not registers', {}, 'toString', 'fallback', 'fallback']
  ])('%s', (_, registers, name, fallback, expected) => {
    expect(fieldValue(registers, name, fallback)).toBe(expected)
  })
})

describe('nextStamp', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['Date'] }))
  afterEach(() => vi.useRealTimers())

  it.each([
    ['no previous register takes now', undefined, 1000, 1000],
    ['an older register takes now', r('a', 500), 1000, 1000],
    ['the same millisecond goes one past', r('a', 1000), 1000, 1001],
    ['a clock behind goes one past the register', r('a', 5000), 1000, 5001]
  ])('%s', (_, previous, now, expected) => {
    vi.setSystemTime(now)
    expect(nextStamp(previous)).toBe(expected)
  })
})

describe('mergeFields', () => {
  const cases = [
    ['later time wins', r('old', 1), r('new', 2), 'new'],
    ['earlier time loses', r('new', 2), r('old', 1), 'new'],
    ['tie: "b" over "a"', r('a', 5), r('b', 5), 'b'],
    ['tie: true over false', r(false, 5), r(true, 5), true],
    ['tie: null over false', r(false, 5), r(null, 5), null],
    ['tie: 9 over 10 (compared as texts)', r(10, 5), r(9, 5), 9],
    ['tie: equal values keep the local register', r('same', 5), r('same', 5), 'same']
  ]

  it.each(cases)('%s, in both orders', (_, one, other, winner) => {
    expect(mergeFields({ x: one }, { x: other }).x.v).toEqual(winner)
    expect(mergeFields({ x: other }, { x: one }).x.v).toEqual(winner)
  })

  it('on a tie of equal values keeps the local register object itself', () => {
    const local = { x: r('same', 5) }
    const incoming = { x: r('same', 5) }
    expect(mergeFields(local, incoming).x).toBe(local.x)
  })

  it('keeps the winning register object and changes neither argument', () => {
    const local = { a: r(1, 10), b: r(2, 10) }
    const incoming = { b: r(3, 11), c: r(4, 1) }
    const localCopy = structuredClone(local)
    const incomingCopy = structuredClone(incoming)
    const merged = mergeFields(local, incoming)
    expect(merged).toEqual({ a: r(1, 10), b: r(3, 11), c: r(4, 1) })
    expect(merged.a).toBe(local.a)
    expect(merged.b).toBe(incoming.b)
    expect(merged.c).toBe(incoming.c)
    expect(local).toEqual(localCopy)
    expect(incoming).toEqual(incomingCopy)
  })

  it('keeps a field named __proto__ as a field', () => {
    const merged = mergeFields({}, JSON.parse('{"__proto__": {"v": 1, "t": 1}}'))
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype)
    expect(fieldValue(merged, '__proto__')).toBe(1)
  })
})

describe('field writers', () => {
  let hookRuns
  let sub

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] })
    vi.setSystemTime(1_000_000)
    sub = `writer-${crypto.randomUUID()}`
    setCurrentUser({ sub, name: 'Ada', email: 'ada@example.com', email_verified: true })
    await openStore(sub)
    notesById.clear()
    notebooksById.clear()
    hookRuns = 0
    setLocalChangeHook(() => hookRuns++)
  })

  afterEach(async () => {
    vi.useRealTimers()
    setLocalChangeHook(() => {})
    await deleteStore(sub)
  })

  it('creates a note with defaults, pending copies of every register and a first preview', () => {
    const note = createNote()
    expect(Object.keys(note)).toEqual([
      'id', 'owner', 'role', 'created', 'edited', 'f', 'u', 'pf', 'pu', 'state', 'acked', 'dirty',
      'preview', 'people', 'bytes', 'known'
    ])
    expect(note).toMatchObject({
      owner: sub,
      role: 'owner',
      created: 1_000_000,
      edited: 1_000_000,
      f: { kind: r('note', 1_000_000), colour: r('default', 1_000_000), notebook: r(null, 1_000_000), binned: r(false, 1_000_000) },
      u: { pinned: r(false, 1_000_000), archived: r(false, 1_000_000), tags: r([], 1_000_000) },
      dirty: 1,
      people: [],
      bytes: 0,
      known: false
    })
    expect(note.pf).not.toBe(note.f)
    expect(note.pf.kind).toBe(note.f.kind)
    expect(note.pu.tags).toBe(note.u.tags)
    expect([...note.acked]).toEqual([0])
    expect(note.preview).toEqual({ title: '', text: '', items: [], files: [], search: '    ' })
    expect(notesById.get(note.id)).toBe(note)
    expect(saveTimers.has(note.id)).toBe(true)
    expect(hookRuns).toBe(1)
  })

  it('creates a note from options; created sets created and edited, registers keep now', () => {
    const note = createNote({
      kind: 'list', colour: 'teal', notebook: 'nb', binned: 1, pinned: 'yes', archived: 0,
      tags: ['x'], created: 42, init: doc => doc.getText('title').insert(0, 'Shopping')
    })
    expect(note.created).toBe(42)
    expect(note.edited).toBe(42)
    expect(note.f.kind).toEqual(r('list', 1_000_000))
    expect(fieldValue(note.f, 'colour')).toBe('teal')
    expect(fieldValue(note.f, 'notebook')).toBe('nb')
    expect(fieldValue(note.f, 'binned')).toBe(true)
    expect(fieldValue(note.u, 'pinned')).toBe(true)
    expect(fieldValue(note.u, 'archived')).toBe(false)
    expect(note.preview.title).toBe('Shopping')
    expect(note.preview.search).toBe('shopping   x ')
    expect(fieldValue(note.f, 'reminder', 'none')).toBe('none')
  })

  it('null options fall back to the defaults', () => {
    const note = createNote({ kind: null, colour: null, notebook: null, tags: null, created: null })
    expect(fieldValue(note.f, 'kind')).toBe('note')
    expect(fieldValue(note.f, 'colour')).toBe('default')
    expect(fieldValue(note.u, 'tags')).toEqual([])
    expect(note.created).toBe(1_000_000)
  })

  it('writes a shared field: new maps, one register in both, edited, save, notice, hook', async () => {
    const note = createNote()
    await microtasks()
    const { changes, stop } = recordChanges()
    const { f: oldF, pf: oldPf } = note
    hookRuns = 0
    vi.setSystemTime(2_000_000)
    setSharedField(note, 'colour', 'red')
    expect(note.f).not.toBe(oldF)
    expect(note.pf).not.toBe(oldPf)
    expect(oldF.colour.v).toBe('default')
    expect(note.f.colour).toEqual(r('red', 2_000_000))
    expect(note.pf.colour).toBe(note.f.colour)
    expect(note.edited).toBe(2_000_000)
    expect(hookRuns).toBe(1)
    await microtasks()
    expect(changes).toEqual([{ note: note.id }])
    stop()
  })

  it.each([
    ['shared', setSharedField, 'colour', 'default'],
    ['per-user', setUserField, 'tags', []]
  ])('a %s field written with the value it holds changes nothing', async (_, write, name, same) => {
    const note = createNote()
    await vi.advanceTimersByTimeAsync(300)
    await microtasks()
    const { changes, stop } = recordChanges()
    const before = { f: note.f, u: note.u, pf: note.pf, pu: note.pu, edited: note.edited }
    hookRuns = 0
    vi.setSystemTime(3_000_000)
    write(note, name, same)
    await microtasks()
    expect({ f: note.f, u: note.u, pf: note.pf, pu: note.pu, edited: note.edited }).toEqual(before)
    expect(note.f).toBe(before.f)
    expect(note.u).toBe(before.u)
    expect(saveTimers.has(note.id)).toBe(false)
    expect(changes).toEqual([])
    expect(hookRuns).toBe(0)
    stop()
  })

  it('null on a field that never had a register creates one; an absent value does not', () => {
    const note = createNote()
    setSharedField(note, 'reminder', undefined)
    expect('reminder' in note.f).toBe(false)
    setSharedField(note, 'reminder', null)
    expect(note.f.reminder).toEqual(r(null, 1_000_000))
    expect(note.pf.reminder).toBe(note.f.reminder)
  })

  it('a reminder with its keys in another order is a change', () => {
    const note = createNote()
    setSharedField(note, 'reminder', { at: '2030-01-01T09:00:00.000Z', repeat: 'none' })
    const first = note.f.reminder
    setSharedField(note, 'reminder', { repeat: 'none', at: '2030-01-01T09:00:00.000Z' })
    expect(note.f.reminder).not.toBe(first)
    expect(note.f.reminder.t).toBe(first.t + 1)
  })

  it('two writes in one millisecond get t and t + 1; a clock behind still moves forward', () => {
    const note = createNote()
    setSharedField(note, 'colour', 'red')
    const first = note.f.colour.t
    setSharedField(note, 'colour', 'blue')
    expect([note.f.colour.t, note.f.colour.v]).toEqual([first + 1, 'blue'])
    vi.setSystemTime(10)
    setUserField(note, 'pinned', true)
    expect(note.u.pinned.t).toBe(1_000_001)
  })

  it('a per-user field never moves edited', () => {
    const note = createNote()
    vi.setSystemTime(5_000_000)
    setUserField(note, 'archived', true)
    setUserField(note, 'tags', ['a'])
    expect(note.edited).toBe(1_000_000)
    expect(note.pu.archived).toBe(note.u.archived)
    expect(fieldValue(note.u, 'tags')).toEqual(['a'])
  })

  it('refuses a value that JSON cannot hold, leaving the note as it was', () => {
    const note = createNote()
    const before = note.f
    expect(() => setSharedField(note, 'colour', undefined)).toThrow('The field "colour" needs a value that JSON can hold.')
    expect(note.f).toBe(before)
  })

  it('creates a notebook and writes a notebook field every time, straight to the database', async () => {
    const notebook = createNotebook('Work')
    expect(Object.keys(notebook)).toEqual(['id', 'owner', 'role', 'f', 'pf', 'people', 'known'])
    expect(notebook.f).toEqual({ name: r('Work', 1_000_000), stack: r('', 1_000_000), sort: r(0, 1_000_000), deleted: r(false, 1_000_000) })
    expect(notebooksById.get(notebook.id)).toBe(notebook)
    expect(hookRuns).toBe(1)
    await microtasks()
    const { changes, stop } = recordChanges()
    setNotebookField(notebook, 'name', 'Work')
    expect(notebook.f.name).toEqual(r('Work', 1_000_001))
    expect(notebook.pf.name).toBe(notebook.f.name)
    expect(hookRuns).toBe(2)
    await microtasks()
    expect(changes).toEqual([{ notebook: notebook.id }])
    stop()
    await waitUntil(async () => (await getAllNotebooks())[0]?.f.name.t === 1_000_001, 'the notebook write')
    expect(createNotebook('Home', 'Stack').f.stack.v).toBe('Stack')
  })
})
