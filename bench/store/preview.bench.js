// computePreview of a 2,000-paragraph document against Yjs's own toJSON of the same fragment.

import * as Y from 'yjs'
import { computePreview } from '../../client/store/preview.js'
import { compare, wordSource } from './measure.js'

export async function benchPreview () {
  const words = wordSource(7)
  const doc = new Y.Doc()
  doc.getText('title').insert(0, 'Long document')
  const body = doc.getXmlFragment('body')
  const paragraphs = Array.from({ length: 2000 }, () => {
    const paragraph = new Y.XmlElement('paragraph')
    paragraph.insert(0, [new Y.XmlText(words.words(12))])
    return paragraph
  })
  body.insert(0, paragraphs)
  return compare({
    baseline: () => body.toJSON(),
    candidate: () => computePreview(doc),
    rounds: 31
  })
}
