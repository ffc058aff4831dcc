// Names in the export zip and the body as Markdown, as tables of cases.

import { describe, expect, it } from 'vitest'
import { encodePath, safeName, uniquePath } from '../../../client/export/names.js'
import { inlineMarkdown, nodeMarkdown } from '../../../client/export/markdown.js'

describe('safeName', () => {
  it.each([
    ['Plan', 'Plan'],
    ['a/b:c*d?e"f<g>h|i\\j', 'a b c d e f g h i j'],
    ['tab\tand\nline  feeds', 'tab and line feeds'],
    ['\u0000\u001f', 'Untitled'],
    ['???', 'Untitled'],
    ['', 'Untitled'],
    ['   ', 'Untitled'],
    ['..', 'Untitled'],
    ['.', 'Untitled'],
    ['...', 'Untitled'],
    ['…', '…'],
    ['Report.', 'Report'],
    ['Notes. . ', 'Notes'],
    ['.hidden', '.hidden'],
    ['Work: 2024', 'Work 2024'],
    ['Cafe\u0301', 'Café'],
    ['x'.repeat(100), 'x'.repeat(80)],
    // Trimmed first, then cut; a cut that ends in a blank or a dot loses it.
    ['  ' + 'y'.repeat(79) + ' z', 'y'.repeat(79)],
    ['y'.repeat(79) + '.z', 'y'.repeat(79)],
    // An emoji across the cut goes whole, never half of it.
    ['e'.repeat(79) + '😀end', 'e'.repeat(79)],
    ['e'.repeat(78) + '😀end', 'e'.repeat(78) + '😀']
  ])('%j → %j', (text, expected) => {
    expect(safeName(text)).toBe(expected)
  })

  it('never leaves a lone surrogate, an empty or dot segment', () => {
    for (let n = 70; n < 90; n++) {
      const name = safeName('a'.repeat(n) + '😀😀😀')
      expect(name.isWellFormed()).toBe(true)
      expect(name.length).toBeLessThanOrEqual(80)
    }
  })
})

describe('uniquePath', () => {
  it.each([
    ['Plan and plan in one folder', ['Notes/Plan', 'Notes/plan'], ['Notes/Plan', 'Notes/plan (2)']],
    ['the number goes before a final extension', ['Notes/Report 2.1', 'Notes/Report 2.1'], ['Notes/Report 2.1', 'Notes/Report 2 (2).1']],
    ['two photo.jpg in one folder', ['W/files/photo.jpg', 'W/files/photo.jpg', 'W/files/PHOTO.JPG'],
      ['W/files/photo.jpg', 'W/files/photo (2).jpg', 'W/files/PHOTO (3).JPG']],
    ['a dot in a folder is no extension', ['v1.0/Plan', 'v1.0/Plan'], ['v1.0/Plan', 'v1.0/Plan (2)']],
    ['an extension is word characters only', ['a.tar-gz', 'a.tar-gz'], ['a.tar-gz', 'a.tar-gz (2)']],
    ['names equal after NFC normalisation', ['Café', 'Cafe\u0301'], ['Café', 'Cafe\u0301 (2)']],
    ['a taken try is skipped', ['x', 'x (2)', 'x'], ['x', 'x (2)', 'x (3)']],
    ['different folders do not meet', ['A/Plan', 'B/Plan'], ['A/Plan', 'B/Plan']],
    ['a prototype name is a name like any other', ['__proto__', '__proto__'], ['__proto__', '__proto__ (2)']]
  ])('%s', (_, paths, expected) => {
    const used = new Set()
    expect(paths.map(path => uniquePath(path, used))).toEqual(expected)
  })
})

describe('encodePath', () => {
  it.each([
    ['files/a b.png', 'files/a%20b.png'],
    ['files/a#b.png', 'files/a%23b.png'],
    ['files/100%.txt', 'files/100%25.txt'],
    ['files/x (2).jpg', 'files/x%20%282%29.jpg'],
    ['files/Café.png', 'files/Caf%C3%A9.png']
  ])('%s → %s', (path, expected) => {
    expect(encodePath(path)).toBe(expected)
    // Every segment decodes back to itself.
    expect(expected.split('/').map(decodeURIComponent).join('/')).toBe(path)
  })
})

const text = (value, ...marks) => ({ type: 'text', text: value, ...(marks.length > 0 ? { marks } : {}) })
const mark = (type, attrs) => ({ type, ...(attrs ? { attrs } : {}) })
const para = (...content) => ({ type: 'paragraph', content })
const item = (...content) => ({ type: 'listItem', content })
const task = (checked, ...content) => ({ type: 'taskItem', attrs: { checked }, content })
const doc = (...content) => ({ type: 'doc', content })
const attachment = (id, name, mime) => ({ type: 'attachment', attrs: { id, name, mime, size: 3 } })

describe('inlineMarkdown', () => {
  it.each([
    ['plain text', [text('hello')], 'hello'],
    ['specials escaped', [text('a*b_c`d[e]f')], 'a\\*b\\_c\\`d\\[e\\]f'],
    ['marks wrap in their order', [text('x', mark('bold'), mark('italic'))], '***x***'],
    ['strike and highlight', [text('s', mark('strike')), text('h', mark('highlight'))], '~~s~~==h=='],
    ['underline changes nothing', [text('u', mark('underline'))], 'u'],
    ['code inside bold is the code span alone', [text('a*b', mark('bold'), mark('code'))], '`a*b`'],
    ['code holding backticks takes a longer fence', [text('a`b', mark('code'))], '``a`b``'],
    ['a hard break', [text('a'), { type: 'hardBreak' }, text('b')], 'a  \nb'],
    ['a link', [text('site', mark('link', { href: 'https://example.com/a b' }))], '[site](https://example.com/a%20b)'],
    ['a link without href', [text('x', mark('link'))], '[x]()'],
    ['a javascript: link keeps only its text', [text('click', mark('link', { href: 'javascript:alert(1)' }))], 'click'],
    ['a scheme hidden by blanks is still seen', [text('click', mark('link', { href: ' java\tscript:alert(1)' }))], 'click'],
    ['nodes without text add nothing', [{ type: 'text' }, { type: 'image' }, null], '']
  ])('%s', (_, nodes, expected) => {
    expect(inlineMarkdown(nodes)).toBe(expected)
  })
})

describe('nodeMarkdown', () => {
  const paths = new Map([['f1', 'files/photo (2).jpg'], ['f2', 'files/a#b.pdf']])
  it.each([
    ['an empty document', doc(), '\n'],
    ['paragraphs with an empty one between', doc(para(text('a')), para(), para(), para(text('b'))), 'a\n\nb\n'],
    ['headings, with level 1 when missing', doc({ type: 'heading', attrs: { level: 2 }, content: [text('Two')] }, { type: 'heading', content: [text('One')] }),
      '## Two\n\n# One\n'],
    ['a nested bullet list', doc({
      type: 'bulletList',
      content: [item(para(text('one')), { type: 'bulletList', content: [item(para(text('two'))), item(para(text('three')))] }), item(para(text('four')))]
    }), '- one\n    - two\n  - three\n- four\n'],
    ['an ordered list numbers from 1', doc({ type: 'orderedList', attrs: { start: 5 }, content: [item(para(text('a'))), item(para(text('b')))] }),
      '1. a\n2. b\n'],
    ['a task list with both ticks', doc({ type: 'taskList', content: [task(true, para(text('done'))), task(false, para(text('open'))), task('true', para(text('text tick')))] }),
      '- [x] done\n- [ ] open\n- [x] text tick\n'],
    ['a quote of two paragraphs and an empty line', doc({ type: 'blockquote', content: [para(text('a')), para(), para(text('b'))] }),
      '> a\n>\n> b\n>\n'],
    ['a code block keeps its raw text', doc({ type: 'codeBlock', attrs: { language: 'js' }, content: [text('let a = b*c\nend')] }),
      '```\nlet a = b*c\nend\n```\n'],
    ['a rule', doc({ type: 'horizontalRule' }), '---\n'],
    ['a table with a ragged row, a pipe and a break in a cell', doc({
      type: 'table',
      content: [
        { type: 'tableRow', content: [{ type: 'tableHeader', content: [para(text('A'))] }, { type: 'tableHeader', content: [para(text('B'))] }] },
        { type: 'tableRow', content: [{ type: 'tableCell', content: [para(text('1|2')), para(text('more'))] }] },
        { type: 'tableRow', content: [{ type: 'tableCell', content: [para(text('x'), { type: 'hardBreak' }, text('y'))] }, { type: 'tableCell', content: [para(text('h', mark('highlight')))] }] }
      ]
    }), '| A | B |\n| --- | --- |\n| 1\\|2 more |  |\n| x y | ==h== |\n'],
    ['a table without rows', doc({ type: 'table' }), '\n'],
    ['attachments present and missing', doc(attachment('f1', 'photo.jpg', 'image/jpeg'), attachment('f2', 'a#b.pdf', 'application/pdf'), attachment('gone', 'lost_1.txt', 'text/plain'), attachment('gone', '', '')),
      '![photo.jpg](files/photo%20%282%29.jpg)\n\n[a#b.pdf](files/a%23b.pdf)\n\n(lost\\_1.txt)\n\n(file)\n'],
    ['an attachment named with brackets keeps its link whole', doc(attachment('f1', 'x](evil)', 'image/png')), '![x\\](evil)](files/photo%20%282%29.jpg)\n'],
    ['unknown nodes keep their children', doc({ type: 'details', content: [para(text('inside'))] }), 'inside\n'],
    ['ill-typed fields', doc({ type: 'heading', attrs: { level: 'x' }, content: 'nope' }, { type: 'paragraph', content: [42] }, null), '#\n']
  ])('%s', (_, node, expected) => {
    expect(nodeMarkdown(node, paths)).toBe(expected)
  })
})
