// What Evernote writes that the corpus does not show: a list of more entries than a note holds,
// a list written straight inside a list, a highlight given by its colour alone. The Evernote
// importer in headless Chromium, against the real IndexedDB and the engine's own parsers; what
// it stores is checked against the stand-in's own body check, which sync meets.

import { beforeAll, describe, expect, it } from 'vitest'
import { bodyProblem } from '../../../../service/documents.js'
import { useImporterPage } from './importer-page.js'

/** @type {import('playwright-core').Page} */
let page

/** An export of the notes, each [title, ENML body]. */
const enexOf = notes => '<?xml version="1.0" encoding="UTF-8"?>\n<en-export application="Evernote">' +
  notes.map(([title, body]) => `<note><title>${title}</title><content><![CDATA[<en-note>${body}</en-note>]]></content></note>`).join('') +
  '</en-export>\n'
const importNotes = (name, notes) => page.evaluate(([kind, specs]) => window.importer.run(kind, specs, null, { states: true }),
  ['enex', [{ name, base64: Buffer.from(enexOf(notes)).toString('base64') }]])
/** The stored document of an imported note, as the service would be sent it. */
const stateOf = note => new Uint8Array(Buffer.from(note.state, 'base64'))
/** A bulleted list of `count` entries as Evernote writes it: a line in each item. */
const listOf = count => '<ul>' + '<li><div>entry</div></li>'.repeat(count) + '</ul>'

const openPage = useImporterPage()
beforeAll(() => { page = openPage() })

describe('a long list', () => {
  // The service counts the list, each entry and each entry's line: 4,999 entries are 9,999 blocks.
  it('imports at the bound and the service takes it; past it, the note is refused by name with its reason', { timeout: 200000 }, async () => {
    const at = await importNotes('at-bound.enex', [['At the bound', listOf(4_999)]])
    expect(at.result).toEqual({ imported: 1, files: 0, skipped: [] })
    expect(at.notes[0].text.split('\n')).toHaveLength(4_999)
    expect(bodyProblem(stateOf(at.notes[0]))).toBeNull()

    for (const count of [5_001, 10_000]) {
      const past = await importNotes('past-bound.enex', [['Long list', listOf(count)]])
      expect(past.result).toEqual({
        imported: 0,
        files: 0,
        skipped: [expect.stringMatching(/^Long list: too many lines and blocks to open \(\d+; a note can hold up to 10000\)$/)]
      })
      expect(past.notes).toEqual([])
    }
  })
})

describe('a list written straight inside a list', () => {
  it('nests under the entry before it, with no empty entry of its own', async () => {
    const { notes } = await importNotes('nested.enex', [['Nested', '<ul><li>a</li><ul><li>b</li></ul><li>c</li></ul>']])
    expect(notes[0].text).toBe('a\nb\nc')
    expect(notes[0].blocks).toEqual(['bulletList'])
    // b's entry sits inside a's, and nothing is an entry of no text.
    expect(notes[0].html).toMatch(/^<ul><li><p>a<\/p><ul><li><p>b<\/p><\/li><\/ul><\/li><li><p>c<\/p><\/li><\/ul>$/)
  })
})

describe('a highlight given by its colour alone', () => {
  it.each([
    ['older Evernote yellow', 'background-color: rgb(255, 250, 165);'],
    ['Evernote 10 yellow', 'background-color:rgb(255,239,158)']
  ])('comes in highlighted: %s', async (_, style) => {
    const { notes } = await importNotes('colour.enex', [['Colour', `<div>plain <span style="${style}">marked</span> plain</div>`]])
    expect(notes[0].text).toBe('plain marked plain')
    expect(notes[0].html.match(/<mark>[^<]*<\/mark>/g)).toEqual(['<mark>marked</mark>'])
  })
})
