// @vitest-environment happy-dom
// The title's diff writes and the attachment size rule, on real Yjs documents.

import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { maxAttachmentBytes, oversizeText, setTitleText, splitBySize } from '../../../client/editor/panel.js'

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
