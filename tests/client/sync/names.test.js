// Someone else's name set in the app's own sentences: whatever direction controls it holds, the
// sentence around it reads in the app's order, checked by the bidi algorithm of Debian's
// Chromium on the rendered line.

import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { isolated, quoted } from '../../../client/sync/names.js'
import { launchChromium } from '../support/browser.js'

let browser
beforeAll(async () => { browser = await launchChromium() })
afterAll(async () => { await browser?.close() })

// RLO, RLE, LRO, LRE, PDF; RLI, LRI, FSI, PDI; right-to-left letters.
const HOSTILE = [
  'Plan\u2069\u202e',
  'Plan\u202c\u2069\u2069\u202e',
  '\u2067Plan\u2069\u2069\u202b',
  '\u202e\u2066x',
  'תוכנית\u2069\u202e',
  'a\u2069\u2069\u2069\u202d\u202e'
]

/** The left edge of each word of the sentence's own text, as Chromium lays the line out. */
async function wordEdges (sentence, words) {
  const page = await browser.context.newPage()
  await page.setContent('<!doctype html><html lang="en-GB" dir="ltr"><body><p id="line" style="white-space:nowrap;font:16px sans-serif"></p></body></html>')
  const edges = await page.evaluate(([text, list]) => {
    const line = document.getElementById('line')
    line.textContent = text
    const node = line.firstChild
    return list.map(word => {
      const at = text.lastIndexOf(word)
      const range = document.createRange()
      range.setStart(node, at)
      range.setEnd(node, at + word.length)
      return range.getBoundingClientRect().left
    })
  }, [sentence, words])
  await page.close()
  return edges
}

describe('a name in our sentences', () => {
  it.each(HOSTILE)('%j leaves the rest of the sentence in order', async title => {
    const sentence = `You can only view ${quoted(title)} now, so your latest changes to it weren't saved.`
    const words = ['You', 'view', 'now,', 'latest', 'saved.']
    const edges = await wordEdges(sentence, words)
    expect(edges).toEqual([...edges].sort((a, b) => a - b))
    const toast = `Reminder: ${isolated(title)} and after`
    const [reminder, and, after] = await wordEdges(toast, ['Reminder:', 'and', 'after'])
    expect(reminder < and && and < after).toBe(true)
  })

  it('keeps plain names as they are', () => {
    expect([quoted('Plan'), isolated('Plan "A"')]).toEqual(['"Plan"', 'Plan "A"'])
  })
})
