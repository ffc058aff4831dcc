import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { computePreview, nestsDeeperThan, normaliseForSearch } from '../../../client/store/preview.js'
import { newRegister } from '../../../client/store/registers.js'
import { br, docWith, nestQuotes, node, p } from './helpers.js'

const li = (...children) => node('listItem', {}, ...children)
const task = (checked, ...children) => node('taskItem', { checked }, ...children)
const cell = (...children) => node('tableCell', {}, ...children)
const row = (...cells) => node('tableRow', {}, ...cells)
const file = (id, name, mime) => node('attachment', { id, name, mime, size: 10, width: null })

describe('computePreview body text', () => {
  const cases = [
    ['hard break', [p('Hello', br(), 'world')], 'Hello\nworld'],
    ['bullet list with a nested list', [node('bulletList', {}, li(p('a'), node('bulletList', {}, li(p('b')))))], '• a\n• b'],
    ['ordered list items get bullets too', [node('orderedList', {}, li(p('one')), li(p('two')))], '• one\n• two'],
    ['task items: true, "true", false', [node('taskList', {}, task(true, p('done')), task('true', p('also')), task(false, p('todo')))], '☑ done\n☑ also\n☐ todo'],
    ['table row: a TAB b TAB line feed, the final TAB trimmed', [node('table', {}, row(cell(p('a')), cell(p('b'))))], 'a\tb'],
    ['table rows keep inner TABs', [node('table', {}, row(cell(p('a')), node('tableHeader', {}, p('b'))), row(cell(p('c')), cell(p('d'))))], 'a\tb\t\nc\td'],
    ['three empty paragraphs give one empty line', [p('top'), p(), p(), p(), p('bottom')], 'top\n\nbottom'],
    ['heading, quote and code block', [node('heading', { level: 1 }, 'H'), node('blockquote', {}, p('q')), node('codeBlock', {}, 'x = 1')], 'H\nq\nx = 1'],
    ['horizontal rule ends a line', [p('a'), node('horizontalRule'), p('b')], 'a\n\nb'],
    ['attachment gives no text', [p('before'), file('f1', 'cat.png', 'image/png'), p('after')], 'before\nafter'],
    ['unknown element passes its text through', [node('mystery', {}, p('inside'))], 'inside'],
    ['white space trimmed at both ends', [p('  '), p('  x  '), p('')], 'x']
  ]
  it.each(cases)('%s', (_, body, expected) => {
    expect(computePreview(docWith({ body })).text).toBe(expected)
  })

  it('counts only the text inserts of a text node', () => {
    const doc = docWith({ body: [p('plain')] })
    const textNode = doc.getXmlFragment('body').get(0).get(0)
    textNode.format(0, 5, { bold: true })
    textNode.insertEmbed(5, { image: 'x' })
    textNode.insert(6, ' more')
    expect(computePreview(doc).text).toBe('plain more')
  })
})

/** A document whose body is `depth` nested blockquotes around one paragraph of `text`. */
function nestedQuotes (depth, text = 'deep') {
  const doc = new Y.Doc()
  nestQuotes(doc, depth, text)
  return doc
}

describe('bodies nested deeply', () => {
  it.each([1000, 5000, 50000])('previews and measures %i nested quotes without running out of stack', depth => {
    const doc = nestedQuotes(depth)
    expect(computePreview(doc).text).toBe('deep')
    const body = doc.getXmlFragment('body')
    // The quotes and the paragraph inside them.
    expect(nestsDeeperThan(body, depth)).toBe(true)
    expect(nestsDeeperThan(body, depth + 1)).toBe(false)
  })
})

describe('computePreview files, items, title and search', () => {
  it('takes a note holding only an attachment as one file and no text', () => {
    const preview = computePreview(docWith({ body: [file('f1', 'report.pdf', 'application/pdf')] }))
    expect(preview).toEqual({
      title: '',
      text: '',
      items: [],
      files: [{ id: 'f1', name: 'report.pdf', mime: 'application/pdf' }],
      search: '    report.pdf'
    })
  })

  it('lists attachments in document order, missing attributes as empty texts, children unvisited', () => {
    const bare = node('attachment', { id: 'f2' }, p('never shown'))
    const preview = computePreview(docWith({ body: [file('f1', 'a.png', 'image/png'), p(bare)] }))
    expect(preview.files).toEqual([
      { id: 'f1', name: 'a.png', mime: 'image/png' },
      { id: 'f2', name: '', mime: '' }
    ])
    expect(preview.text).toBe('')
  })

  it('reads checklist items with defaults for missing keys', () => {
    const preview = computePreview(docWith({
      items: [
        { id: '1', text: 'milk', checked: true, indent: 1 },
        { id: '2' }
      ]
    }))
    expect(preview.items).toEqual([
      { text: 'milk', checked: true, indent: 1 },
      { text: '', checked: false, indent: 0 }
    ])
  })

  it('cuts text at 3000 units and items at 200 while search keeps everything', () => {
    const long = 'a'.repeat(3990) + ' needle ' + 'b'.repeat(1000)
    const items = Array.from({ length: 250 }, (_, i) => ({ id: String(i), text: `item${i}`, checked: false, indent: 0 }))
    const preview = computePreview(docWith({ body: [p(long)], items }))
    expect(preview.text).toHaveLength(3000)
    expect(preview.items).toHaveLength(200)
    expect(preview.search).toContain('needle')
    expect(preview.search).toContain('item249')
  })

  it('keeps the title as it is and puts title, text, items, tags and file names in search', () => {
    const doc = docWith({
      title: '  Café Plans ',
      body: [p('Body'), file('f', 'Menu.PDF', 'application/pdf')],
      items: [{ id: '1', text: 'Wine', checked: false, indent: 0 }]
    })
    const note = { u: { tags: newRegister(['Work', 'Paris'], 1) } }
    const preview = computePreview(doc, note)
    expect(preview.title).toBe('  Café Plans ')
    expect(preview.search).toBe('  cafe plans  body wine work paris menu.pdf')
    expect(computePreview(doc).search).toBe('  cafe plans  body wine  menu.pdf')
  })
})

describe('normaliseForSearch', () => {
  it.each([
    ['café', 'cafe'],
    ['CAFÉ', 'cafe'],
    ['cafe\u0301', 'cafe'],
    ['Ångström', 'angstrom'],
    ['ﬁle', 'file']
  ])('%s gives %s', (input, expected) => {
    expect(normaliseForSearch(input)).toBe(expected)
  })

  it('gives what normalising the whole text would, on text mixing ASCII with other scripts', () => {
    const whole = text => text.toLocaleLowerCase().normalize('NFKD').replace(/[\u0300-\u036f]/g, '')
    for (const sample of [
      'Crème brûlée at the Café', 'x\u0323\u0301y', 'e\u0301\u0327 and o\u0308', 'Ελληνικά: Άλφα',
      '한국어 텍스트', 'ｆｕｌｌ ｗｉｄｔｈ ½ ™ ①', '𝐁𝐨𝐥𝐝 maths', 'plain ascii only'
    ]) {
      expect(normaliseForSearch(sample)).toBe(whole(sample))
    }
  })
})
