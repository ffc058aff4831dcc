// @vitest-environment happy-dom
// The title's diff writes and the attachment size rule, on real Yjs documents.

import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { maxAttachmentBytes, oversizeText, setTitleText, splitBySize } from '../../../client/editor/panel.js'
import { titleField } from '../../../client/editor/panel-title.js'

/** Sets the title from `from` to `to`; records the deltas seen and the updates sent. */
function edit (from, to) {
  const doc = new Y.Doc()
  const title = doc.getText('title')
  title.insert(0, from)
  const deltas = []
  let updates = 0
  title.observe(event => deltas.push(event.delta))
  doc.on('update', () => { updates++ })
  setTitleText(doc, title, to)
  return { text: title.toString(), deltas, updates }
}

describe('setTitleText', () => {
  it.each([
    ['one deletion and one insertion at 2', 'shopping', 'shipping', [{ retain: 2 }, { delete: 1 }, { insert: 'i' }]],
    ['an insertion at the end', 'aa', 'aaa', [{ retain: 2 }, { insert: 'a' }]],
    ['an insertion in the middle', 'helo', 'hello', [{ retain: 3 }, { insert: 'l' }]],
    ['a deletion in the middle', 'hello', 'helo', [{ retain: 3 }, { delete: 1 }]],
    ['replacing everything', 'abc', 'xyz', [{ delete: 3 }, { insert: 'xyz' }]],
    ['emptying the title', 'abc', '', [{ delete: 3 }]],
    ['filling an empty title', '', 'Plan', [{ insert: 'Plan' }]],
    ['one emoji for another, never half a pair', 'a\u{1F600}b', 'a\u{1F601}b', [{ retain: 1 }, { delete: 2 }, { insert: '\u{1F601}' }]],
    ['an emoji after an emoji of the same high half', '\u{1F600}', '\u{1F600}\u{1F601}', [{ retain: 2 }, { insert: '\u{1F601}' }]],
    ['a combining mark changed', 'cafe\u0301', 'cafe\u0300', [{ retain: 4 }, { delete: 1 }, { insert: '\u0300' }]],
    ['a combining mark added', 'cafe', 'cafe\u0301', [{ retain: 4 }, { insert: '\u0301' }]]
  ])('%s', (what, from, to, delta) => {
    const result = edit(from, to)
    expect(result.text).toBe(to)
    expect(result.deltas).toEqual([delta])
    expect(result.updates).toBe(1)
    expect(result.text).not.toContain('\uFFFD')
  })

  it('changes nothing when the text is already there', () => {
    expect(edit('same', 'same')).toEqual({ text: 'same', deltas: [], updates: 0 })
  })

  it('merges title edits from two devices character by character', () => {
    const a = new Y.Doc()
    const b = new Y.Doc()
    a.getText('title').insert(0, 'shopping list')
    Y.applyUpdate(b, Y.encodeStateAsUpdate(a))
    setTitleText(a, a.getText('title'), 'shipping list')
    setTitleText(b, b.getText('title'), 'shopping lists')
    Y.applyUpdate(a, Y.encodeStateAsUpdate(b))
    Y.applyUpdate(b, Y.encodeStateAsUpdate(a))
    expect(a.getText('title').toString()).toBe('shipping lists')
    expect(b.getText('title').toString()).toBe('shipping lists')
  })
})

describe('a collaborator\'s title change while one types in the title', () => {
  /** Types `typed` at the caret of the field, as the page would. */
  const type = (field, typed) => {
    const start = field.selectionStart
    field.value = field.value.slice(0, start) + typed + field.value.slice(field.selectionEnd)
    field.setSelectionRange(start + typed.length, start + typed.length)
    field.dispatchEvent(new Event('input'))
  }
  // [what, their change to "Hello world", the caret or selection before, after, and after typing "!"]
  // The caret keeps its place in the field, within the new title.
  it.each([
    ['an insertion before the caret', t => t.insert(0, 'Oh '), [5, 5], [5, 5], 'Oh He!llo world'],
    ['an insertion after the caret', t => t.insert(11, '!!'), [5, 5], [5, 5], 'Hello! world!!'],
    ['a deletion before the caret', t => t.delete(0, 2), [5, 5], [5, 5], 'llo w!orld'],
    ['a deletion around the caret', t => t.delete(3, 4), [5, 5], [5, 5], 'Helor!ld'],
    ['an insertion inside the selection', t => t.insert(2, 'xx'), [1, 4], [1, 1], 'H!exxllo world'],
    ['everything replaced', t => { t.delete(0, 11); t.insert(0, 'New') }, [5, 5], [3, 3], 'New!']
  ])('%s: the field follows, and nobody\'s typing is lost', (_, change, before, after, typed) => {
    const mine = new Y.Doc()
    mine.getText('title').insert(0, 'Hello world')
    const theirs = new Y.Doc()
    Y.applyUpdate(theirs, Y.encodeStateAsUpdate(mine))
    const { field, stop } = titleField(mine, false, () => {})
    try {
      field.setSelectionRange(...before)
      const sv = Y.encodeStateVector(theirs)
      theirs.transact(() => change(theirs.getText('title')))
      Y.applyUpdate(mine, Y.encodeStateAsUpdate(theirs, sv), 'remote')
      expect(field.value).toBe(theirs.getText('title').toString())
      expect([field.selectionStart, field.selectionEnd]).toEqual(after)
      type(field, '!')
      expect(mine.getText('title').toString()).toBe(typed)
      Y.applyUpdate(theirs, Y.encodeStateAsUpdate(mine))
      expect(theirs.getText('title').toString()).toBe(typed)
    } finally {
      stop()
    }
  })
})

describe('attachment size', () => {
  const file = (name, size) => ({ name, size })

  it('accepts 25 MB exactly and refuses one byte more', () => {
    expect(maxAttachmentBytes).toBe(26214400)
    const { accepted, refused } = splitBySize([file('fits.bin', 26214400), file('over.bin', 26214401), file('small.txt', 3)])
    expect(accepted.map(f => f.name)).toEqual(['fits.bin', 'small.txt'])
    expect(refused.map(f => f.name)).toEqual(['over.bin'])
  })

  it.each([
    [['a.mov'], "a.mov is over 25 MB, so can't be added."],
    [['a.bin', 'b.bin'], "a.bin, b.bin are over 25 MB, so can't be added."]
  ])('refuses %j with one toast text', (names, text) => {
    expect(oversizeText(names)).toBe(text)
  })
})
