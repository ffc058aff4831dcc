// Names in the export zip and the body as Markdown, as tables of cases.

import { describe, expect, it } from 'vitest'
import { encodePath, folderName, safeName, uniquePath } from '../../../client/export/names.js'
import { checklistMarkdown, inlineMarkdown, nodeMarkdown, titleMarkdown, uriText } from '../../../client/export/markdown.js'
import * as Y from 'yjs'
import { liveParts, outline, renderedBody } from './render.js'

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
    // A leading dot hides the file on Unix and the Mac.
    ['.hidden', 'hidden'],
    ['. .. .profile', 'profile'],
    // Bidi controls would show "exe.txt" for a name that ends in ".exe".
    ['report\u202etxt.exe', 'reporttxt.exe'],
    ['\u2066a\u2069\u200e\u200f\u061cb\u202a\u202c', 'ab'],
    // Windows keeps device names, with any extension and in any case.
    ['CON', 'CON_'],
    ['nul', 'nul_'],
    ['Com1.txt', 'Com1_.txt'],
    ['LPT9 .md', 'LPT9_ .md'],
    ['aux.tar.gz', 'aux_.tar.gz'],
    ['COM¹', 'COM¹_'],
    ['CONSOLE', 'CONSOLE'],
    ['CON2', 'CON2'],
    ['my CON', 'my CON'],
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

describe('uriText', () => {
  it.each([
    ['https://example.com/a b', 'https://example.com/a%20b', 'https://example.com/a%20b'],
    ['https://x.example/"q"<a>{b}|c^d`e\\f', 'https://x.example/%22q%22%3Ca%3E%7Bb%7D%7Cc%5Ed%60e%5Cf', 'https://x.example/%22q%22%3Ca%3E%7Bb%7D%7Cc%5Ed%60e%5Cf'],
    ['https://x.example/café?q=ü#é', 'https://x.example/caf%C3%A9?q=%C3%BC#%C3%A9', 'https://x.example/caf%C3%A9?q=%C3%BC#%C3%A9'],
    ['https://x.example/100%?a=%41', 'https://x.example/100%25?a=%41', 'https://x.example/100%25?a=%41'],
    ['https://x.example/(a)', 'https://x.example/(a)', 'https://x.example/%28a%29'],
    ['https://x.example/\ud800\ttab\nline', 'https://x.example/%EF%BF%BD%09tab%0Aline', 'https://x.example/%EF%BF%BD%09tab%0Aline'],
    // Every "&" stays one: a Markdown reader reads "&amp;" back as "&", and decodes nothing else.
    ['javascript&colon;alert(1)', 'javascript&colon;alert(1)', 'javascript&amp;colon;alert%281%29'],
    ['https://x.example/a&amp;b?q=1&lang=en&#x3A;&x', 'https://x.example/a&amp;b?q=1&lang=en&#x3A;&x', 'https://x.example/a&amp;amp;b?q=1&amp;lang=en&amp;#x3A;&amp;x'],
    ['https://example.org/search?q=notes&advert_code=14523037&', 'https://example.org/search?q=notes&advert_code=14523037&',
      'https://example.org/search?q=notes&amp;advert_code=14523037&amp;']
  ])('%j', (href, uri, markdown) => {
    expect([uriText(href), uriText(href, true)]).toEqual([uri, markdown])
  })
})

describe('folderName', () => {
  it.each([
    ['Work', 'Work'],
    ['notes.json', 'notes (2).json'],
    ['NOTES.JSON', 'NOTES (2).JSON'],
    ['notes.json.', 'notes (2).json'],
    ['evernote', 'evernote (2)'],
    ['notes.json (2)', 'notes.json (2)']
  ])('%j → %j: no root entry of the export is hidden', (name, expected) => {
    expect(folderName(name)).toBe(expected)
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
    }), '- one\n    - two\n    - three\n- four\n'],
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
    }), '| A | B |\n| --- | --- |\n| 1&#124;2 more |  |\n| x y | ==h== |\n'],
    ['a table without rows', doc({ type: 'table' }), '\n'],
    ['lists in table cells, each item after a break', doc({
      type: 'table',
      content: [{
        type: 'tableRow',
        content: [
          { type: 'tableCell', content: [para(text('Intro')), { type: 'bulletList', content: [item(para(text('First item')))] }, para(text('After'))] },
          { type: 'tableCell', content: [{ type: 'orderedList', content: [item(para(text('one'))), item(para(text('two')), { type: 'taskList', content: [task(true, para(text('ticked')))] })] }] },
          { type: 'tableCell', content: [{ type: 'blockquote', content: [para(text('quoted'))] }, attachment('f1', 'photo.jpg', 'image/jpeg'), para(text('a|b', mark('code')))] }
        ]
      }]
    }), '| Intro <br>• First item <br>After | 1. one <br>2. two <br>&#160;&#160;&#160;&#160;☑ ticked | quoted ![photo.jpg](files/photo%20%282%29.jpg) <code>a&#124;b</code> |\n| --- | --- | --- |\n'],
    ['attachments present and missing', doc(attachment('f1', 'photo.jpg', 'image/jpeg'), attachment('f2', 'a#b.pdf', 'application/pdf'), attachment('gone', 'lost_1.txt', 'text/plain'), attachment('gone', '', '')),
      '![photo.jpg](files/photo%20%282%29.jpg)\n\n[a#b.pdf](files/a%23b.pdf)\n\n(lost\\_1.txt)\n\n(file)\n'],
    ['an attachment named with brackets keeps its link whole', doc(attachment('f1', 'x](evil)', 'image/png')), '![x\\](evil)](files/photo%20%282%29.jpg)\n'],
    ['unknown nodes keep their children', doc({ type: 'details', content: [para(text('inside'))] }), 'inside\n'],
    ['ill-typed fields', doc({ type: 'heading', attrs: { level: 'x' }, content: 'nope' }, { type: 'paragraph', content: [42] }, null), '#\n']
  ])('%s', (_, node, expected) => {
    expect(nodeMarkdown(node, paths)).toBe(expected)
  })
})

/** A list node of items, each a paragraph of text and any nested lists. */
const list = (type, ...items) => ({ type, content: items })
const li = (label, ...nested) => item(para(text(label)), ...nested)
const todo = (checked, label, ...nested) => task(checked, para(text(label)), ...nested)

describe('the Markdown read by a CommonMark and GFM renderer', () => {
  const hostile = [
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '<a href="javascript:alert(1)">x</a>',
    '[click](javascript:alert(1))',
    '<javascript:alert(1)>',
    '&lt;b&gt; and &amp; and &copy;',
    '<!-- an open comment',
    'a \\*b\\* c and a lone \\',
    '*not* _emphasis_ ~~struck~~ `code`',
    '# not a heading',
    '- not an item',
    '+ not an item',
    '12. not an item',
    '3) not an item',
    '    four blanks',
    '---',
    '===',
    '> not a quote',
    '| a | b |'
  ]
  it.each(hostile)('keeps %j as text, nothing live', value => {
    const markdown = nodeMarkdown(doc(para(text(value))), new Map())
    expect(liveParts(markdown)).toEqual([])
    const body = renderedBody(markdown)
    expect([...body.children].map(child => child.localName)).toEqual(['p'])
    expect(body.textContent.replace(/\n$/, '')).toBe(value)
  })

  it('keeps a hostile line after a hard break, in a heading, a quote, a list item and a table cell as text', () => {
    const value = '<img src=x onerror=alert(1)>'
    const markdown = nodeMarkdown(doc(
      para(text('first'), { type: 'hardBreak' }, text(value)),
      para(text('raw line\n- feed\n' + value)),
      { type: 'heading', attrs: { level: 2 }, content: [text(value)] },
      { type: 'blockquote', content: [para(text(value))] },
      list('bulletList', li(value)),
      { type: 'table', content: [{ type: 'tableRow', content: [{ type: 'tableHeader', content: [para(text(value))] }] }] }
    ), new Map())
    expect(liveParts(markdown)).toEqual([])
    expect([...renderedBody(markdown).children].map(child => child.localName)).toEqual(['p', 'p', 'h2', 'blockquote', 'ul', 'table'])
    expect(renderedBody(markdown).querySelectorAll('p')[1].textContent).toBe('raw line\n- feed\n' + value)
  })

  it.each([
    ['three backticks', 'a\n```\nb'],
    ['a longer run', '````` x ``'],
    ['backticks at the very end', 'end ```'],
    ['a tilde fence and markup', '~~~\n<script>alert(1)</script>']
  ])('fences a code block holding %s so that nothing inside closes it', (_, code) => {
    const markdown = nodeMarkdown(doc({ type: 'codeBlock', content: [text(code)] }, para(text('after'))), new Map())
    const body = renderedBody(markdown)
    expect([...body.children].map(child => child.localName)).toEqual(['pre', 'p'])
    expect(body.querySelector('pre code').textContent).toBe(code + '\n')
    expect(liveParts(markdown)).toEqual([])
  })

  it.each([
    ['bold ending in a blank', [text('bold ', mark('bold')), text('x')], '<strong>bold</strong> x'],
    ['italic with blanks at both ends', [text('a'), text(' it ', mark('italic')), text('b')], 'a <em>it</em> b'],
    ['strike ending in a blank', [text('gone ', mark('strike')), text('kept')], '<del>gone</del> kept'],
    ['blanks alone in bold', [text('a'), text('  ', mark('bold')), text('b')], 'a  b'],
    ['bold shared by neighbours opens once', [text('a', mark('bold')), text('b', mark('bold'), mark('italic')), text('c', mark('bold'))], '<strong>a<em>b</em>c</strong>'],
    ['a link across two marks', [text('go ', mark('link', { href: 'https://a.example/' })), text('now', mark('link', { href: 'https://a.example/' }), mark('bold'))],
      '<a href="https://a.example/">go <strong>now</strong></a>'],
    ['code that starts and ends with a blank keeps them', [text(' x ', mark('code'))], '<code> x </code>'],
    ['code holding a script', [text('<script>', mark('code'))], '<code>&lt;script&gt;</code>']
  ])('%s', (_, nodes, html) => {
    expect(renderedBody(inlineMarkdown(nodes)).querySelector('p').innerHTML).toBe(html)
  })

  it.each([
    ['bullets three deep', list('bulletList', li('one', list('bulletList', li('two', list('bulletList', li('three'))), li('two b'))), li('four')),
      [[0, null, 'one'], [1, null, 'two'], [2, null, 'three'], [1, null, 'two b'], [0, null, 'four']]],
    ['tasks three deep', list('taskList', todo(true, 'one', list('taskList', todo(false, 'two', list('taskList', todo(true, 'three'))), todo(false, 'two b'))), todo(false, 'four')),
      [[0, true, 'one'], [1, false, 'two'], [2, true, 'three'], [1, false, 'two b'], [0, false, 'four']]],
    ['three deep under a second sibling', list('taskList', todo(false, 'one', list('taskList', todo(false, 'two'), todo(true, 'two b', list('taskList', todo(false, 'three'), todo(true, 'three b')))))),
      [[0, false, 'one'], [1, false, 'two'], [1, true, 'two b'], [2, false, 'three'], [2, true, 'three b']]],
    ['numbers past nine with a nested list on the tenth', list('orderedList', ...Array.from({ length: 9 }, (_, i) => li('n' + i)), li('ten', list('taskList', todo(true, 'under ten', list('bulletList', li('deepest')))))),
      [...Array.from({ length: 9 }, (_, i) => [0, null, 'n' + i]), [0, null, 'ten'], [1, true, 'under ten'], [2, null, 'deepest']]],
    ['a task under a number under a bullet', list('bulletList', li('a', list('orderedList', li('b', list('taskList', todo(false, 'c')))))),
      [[0, null, 'a'], [1, null, 'b'], [2, false, 'c']]],
    ['an item of two paragraphs stays one item', list('bulletList', item(para(text('first')), para(text('second'))), li('next')),
      [[0, null, 'first\nsecond'], [0, null, 'next']]]
  ])('%s: every item at its level', (_, node, expected) => {
    const rows = outline(nodeMarkdown(doc(node), new Map())).map(([depth, checked, own]) => [depth, checked, own.replace(/\s*\n\s*/g, '\n')])
    expect(rows).toEqual(expected)
  })

  it.each([
    ['a line feed', 'one\ntwo', 'one two'],
    ['a script', '<script>alert(1)</script>', '<script>alert(1)</script>'],
    ['a closing hash', 'Issue C #', 'Issue C #'],
    ['markup characters', '*a* [b](c) & <i>', '*a* [b](c) & <i>']
  ])('a title with %s is one heading, read as text', (_, title, shown) => {
    const markdown = '# ' + titleMarkdown(title) + '\n\nbody\n'
    const body = renderedBody(markdown)
    expect([...body.children].map(child => [child.localName, child.textContent])).toEqual([['h1', shown], ['p', 'body']])
    expect(liveParts(markdown)).toEqual([])
  })

  it('writes checklist items as body text is: escaped, links inert, the indented item nested', () => {
    const ydoc = new Y.Doc()
    const items = [
      { text: '<img src=x onerror=alert(1)>', checked: true, indent: 0 },
      { text: '[x](javascript:alert(1)) **not bold**', checked: false, indent: 1 },
      { text: '- looks like an item\nsecond line', checked: false, indent: 1 },
      { text: 'last', checked: true, indent: 0 }
    ]
    ydoc.getArray('items').insert(0, items.map(fields => {
      const map = new Y.Map()
      for (const [key, value] of Object.entries(fields)) map.set(key, value)
      return map
    }))
    const markdown = checklistMarkdown(ydoc)
    expect(liveParts(markdown)).toEqual([])
    expect(outline(markdown)).toEqual([
      [0, true, items[0].text], [1, false, items[1].text], [1, false, '- looks like an item\nsecond line'], [0, true, 'last']])
  })
})

describe('long runs of one character', () => {
  // Each is read once from each end: a pattern that backtracks over the run would take minutes.
  const BLANKS = ' '.repeat(200000)
  const HASHES = '#'.repeat(60000)
  const cell = (...content) => ({ type: 'table', content: [{ type: 'tableRow', content: [{ type: 'tableCell', content: [para(...content)] }] }] })
  it.each([
    ['a paragraph of a long blank run', () => nodeMarkdown(doc(para(text('a' + BLANKS + 'b'))), new Map()), 'a' + BLANKS + 'b\n'],
    ['bold with long blank runs at its edges', () => inlineMarkdown([text('a'), text(BLANKS + 'b' + BLANKS, mark('bold')), text('c')]), 'a' + BLANKS + '**b**' + BLANKS + 'c'],
    ['blanks alone in bold', () => inlineMarkdown([text('a'), text(BLANKS, mark('bold')), text('b')]), 'a' + BLANKS + 'b'],
    ['a heading of a long run of "#"', () => nodeMarkdown(doc({ type: 'heading', attrs: { level: 2 }, content: [text(HASHES + 'x')] }), new Map()), '## ' + HASHES + 'x\n'],
    ['a heading ending in a long run of "#" and blanks', () => nodeMarkdown(doc({ type: 'heading', content: [text('x' + HASHES + BLANKS)] }), new Map()), '# x' + '\\#'.repeat(60000) + '\n'],
    ['a title of a long run of "#"', () => titleMarkdown(HASHES + 'x'), HASHES + 'x'],
    ['a title ending in one', () => titleMarkdown(HASHES), '\\#'.repeat(60000)],
    ['a cell of a long blank run before a line end', () => nodeMarkdown(doc(cell(text('a' + BLANKS + '\nb'))), new Map()), '| a b |\n| --- |\n'],
    ['code of long blank runs', () => inlineMarkdown([text(BLANKS + 'x' + BLANKS, mark('code'))]), '` ' + BLANKS + 'x' + BLANKS + ' `'],
    ['code of many backtick runs', () => inlineMarkdown([text('a`'.repeat(200000) + 'a``', mark('code'))]), '``` ' + 'a`'.repeat(200000) + 'a`` ```'],
    ['a name of a long run of dots', () => safeName('.'.repeat(200000) + 'x'), 'x'],
    ['a name ending in dots and blanks', () => safeName('x' + '. '.repeat(100000)), 'x']
  ])('%s', (_, make, expected) => {
    expect(make()).toBe(expected)
  })
})
