// The figures the client and the stand-in both name must be the same, or a note one side makes
// is refused by the other at every sync: every export of the same name in the client's limit
// modules and the stand-in's is compared, so a figure added later is compared too. The edge rows
// state the figures themselves, so a figure changed on one side alone fails here.

import * as Y from 'yjs'
import { describe, expect, it } from 'vitest'
import * as editorLimits from '../../client/editor/limits.js'
import * as storeLimits from '../../client/store/limits.js'
import * as serviceLimits from '../../service/limits.js'
import { bodyProblem } from '../../service/documents.js'

/** A document whose body is `count` empty paragraphs. */
function paragraphs (count) {
  const doc = new Y.Doc()
  doc.getXmlFragment('body').insert(0, Array.from({ length: count }, () => new Y.XmlElement('paragraph')))
  return Y.encodeStateAsUpdate(doc)
}

describe('the bounds the client and the stand-in both name', () => {
  it('have the same value on both sides', () => {
    const client = { ...storeLimits, ...editorLimits }
    const shared = Object.keys(serviceLimits).filter(name => Object.hasOwn(client, name) && typeof serviceLimits[name] !== 'function')
    // At least the body's breadth and depth and the sync body's size are named on both sides.
    expect(shared).toEqual(expect.arrayContaining(['MAX_BODY_BLOCKS', 'MAX_BODY_DEPTH', 'MAX_SYNC_BODY']))
    for (const name of shared) expect(client[name], name).toBe(serviceLimits[name])
  })

  it('are the figures a note is made and refused by: 10,000 blocks and a depth of 256', () => {
    expect(editorLimits.MAX_BODY_BLOCKS).toBe(10_000)
    expect(editorLimits.MAX_BODY_DEPTH).toBe(256)
    expect(bodyProblem(paragraphs(10_000))).toBeNull()
    expect(bodyProblem(paragraphs(10_001))).toBe("This note's body has more than 10,000 paragraphs and other blocks.")
  })
})
