// @vitest-environment happy-dom
// How bodies are held in the Yjs fragment, read from outside HTML and written as HTML. The DOM
// library stands in for the web view's parser; the rendered editor is checked in Chromium.

import { describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { DOMSerializer, Node as ProseMirrorNode } from '@tiptap/pm/model'
import { prosemirrorToYXmlFragment, yXmlFragmentToProsemirrorJSON } from '@tiptap/y-tiptap'
import { editorExtensions, editorSchema } from '../../../client/editor/schema.js'
import { attachmentHtml, bodyFromHtml as bodyNodeFromHtml, escapeHtml, setBodyFromHtml, textToHtml } from '../../../client/editor/html.js'
import { MAX_BODY_DEPTH, countBody } from '../../../client/editor/limits.js'
import { holdsMoreBlocksThan, holdsMoreRunsThan, nestsDeeperThan } from '../../../client/store/preview.js'
import { bodyProblem } from '../../../service/documents.js'
import { FORBIDDEN, HOSTILE, describeY, doc, node, p, text } from './helpers.js'

const { schema } = editorSchema()

/** A body from JSON, through the binding's conversion, as plain data. */
function storedForm (json) {
  const ydoc = new Y.Doc()
  prosemirrorToYXmlFragment(ProseMirrorNode.fromJSON(schema, json), ydoc.getXmlFragment('body'))
  return describeY(ydoc.getXmlFragment('body'))
}

/** The body a document holds after `setBodyFromHtml`, as ProseMirror JSON. */
function bodyFromHtml (html, ydoc = new Y.Doc()) {
  setBodyFromHtml(ydoc, html)
  return ProseMirrorNode.fromJSON(schema, yXmlFragmentToProsemirrorJSON(ydoc.getXmlFragment('body'))).toJSON()
}

/** The HTML the schema writes for a stored body. */
function htmlOf (ydoc) {
  const body = ProseMirrorNode.fromJSON(schema, yXmlFragmentToProsemirrorJSON(ydoc.getXmlFragment('body')))
  const wrap = document.createElement('div')
  wrap.append(DOMSerializer.fromSchema(schema).serializeFragment(body.content))
  return wrap.innerHTML
}

const el = (name, attrs, ...children) => ({ name, attrs, children })
const t = (...delta) => ({ text: delta.map(part => typeof part === 'string' ? { insert: part } : part) })
const LINK = { href: 'https://example.com', target: '_blank', rel: 'noopener noreferrer nofollow', title: null }

describe('the body in the Yjs fragment', () => {
  it.each([
    ['paragraph', doc(p('a')), [el('paragraph', {}, t('a'))]],
    ['heading keeps its level', doc(node('heading', { level: 3 }, 'h')), [el('heading', { level: 3 }, t('h'))]],
    ['quote', doc(node('blockquote', null, p('q'))), [el('blockquote', {}, el('paragraph', {}, t('q')))]],
    ['code block without a language stores none', doc(node('codeBlock', null, 'x')), [el('codeBlock', {}, t('x'))]],
    ['code block with a language', doc(node('codeBlock', { language: 'js' }, 'x')), [el('codeBlock', { language: 'js' }, t('x'))]],
    ['horizontal rule', doc(node('horizontalRule'), p()), [el('horizontalRule', {}), el('paragraph', {})]],
    ['bulleted list', doc(node('bulletList', null, node('listItem', null, p('i')))),
      [el('bulletList', {}, el('listItem', {}, el('paragraph', {}, t('i'))))]],
    ['numbered list stores its default start, not a missing type', doc(node('orderedList', null, node('listItem', null, p('i')))),
      [el('orderedList', { start: 1 }, el('listItem', {}, el('paragraph', {}, t('i'))))]],
    ['task item stores checked false', doc(node('taskList', null, node('taskItem', null, p('x')))),
      [el('taskList', {}, el('taskItem', { checked: false }, el('paragraph', {}, t('x'))))]],
    ['nested task list', doc(node('taskList', null, node('taskItem', { checked: true }, p('a'), node('taskList', null, node('taskItem', null, p('b')))))),
      [el('taskList', {}, el('taskItem', { checked: true }, el('paragraph', {}, t('a')),
        el('taskList', {}, el('taskItem', { checked: false }, el('paragraph', {}, t('b'))))))]],
    ['table cells store colspan and rowspan, not null widths', doc(node('table', null, node('tableRow', null,
      node('tableHeader', null, p('h')), node('tableCell', null, p('c'))))),
    [el('table', {}, el('tableRow', {}, el('tableHeader', { colspan: 1, rowspan: 1 }, el('paragraph', {}, t('h'))),
      el('tableCell', { colspan: 1, rowspan: 1 }, el('paragraph', {}, t('c')))))]],
    ['hard break between two stretches of text', doc(p('a', node('hardBreak'), 'b')),
      [el('paragraph', {}, t('a'), el('hardBreak', {}), t('b'))]],
    ['attachment with defaults; no width', doc(node('attachment', { id: 'f1' })),
      [el('attachment', { id: 'f1', name: '', mime: '', size: 0 })]],
    ['attachment keeps a width it was given', doc(node('attachment', { id: 'f1', name: 'a.png', mime: 'image/png', size: 5, width: 300 })),
      [el('attachment', { id: 'f1', name: 'a.png', mime: 'image/png', size: 5, width: 300 })]],
    ['marks are formatting attributes named after the mark', doc(p(
      text('b', 'bold'), text('i', 'italic'), text('u', 'underline'), text('s', 'strike'), text('c', 'code'),
      text('h', 'highlight'), text('l', { type: 'link', attrs: { href: 'https://example.com' } }))),
    [el('paragraph', {}, t(
      { insert: 'b', attributes: { bold: {} } }, { insert: 'i', attributes: { italic: {} } },
      { insert: 'u', attributes: { underline: {} } }, { insert: 's', attributes: { strike: {} } },
      { insert: 'c', attributes: { code: {} } }, { insert: 'h', attributes: { highlight: {} } },
      { insert: 'l', attributes: { link: LINK } }))]],
    ['several marks on one stretch', doc(p(text('x', 'bold', 'italic'))),
      [el('paragraph', {}, t({ insert: 'x', attributes: { bold: {}, italic: {} } }))]]
  ])('%s', (_name, json, expected) => {
    expect(storedForm(json)).toEqual(expected)
  })

  it('reads back to the same document', () => {
    const json = doc(node('heading', { level: 2 }, text('T', 'bold')), p('a', node('hardBreak'), text('b', 'highlight')),
      node('orderedList', { start: 3, type: null }, node('listItem', null, p('x'))), node('attachment', { id: 'i', name: 'n', mime: 'm', size: 1, width: null }))
    const ydoc = new Y.Doc()
    prosemirrorToYXmlFragment(ProseMirrorNode.fromJSON(schema, json), ydoc.getXmlFragment('body'))
    const back = ProseMirrorNode.fromJSON(schema, yXmlFragmentToProsemirrorJSON(ydoc.getXmlFragment('body')))
    expect(back.eq(ProseMirrorNode.fromJSON(schema, json))).toBe(true)
  })
})

describe('the extension list and its schema', () => {
  it('builds a fresh list per call and one schema per page', () => {
    expect(editorExtensions()).not.toBe(editorExtensions())
    expect(editorExtensions()[0]).not.toBe(editorExtensions()[0])
    expect(editorSchema()).toBe(editorSchema())
    expect(editorExtensions().map(extension => extension.name))
      .toEqual(['starterKit', 'link', 'highlight', 'taskList', 'taskItem', 'tableKit', 'attachment', 'bodyLimits'])
  })

  it('has exactly the node and mark types of a body', () => {
    expect(Object.keys(schema.nodes).sort()).toEqual([
      'attachment', 'blockquote', 'bulletList', 'codeBlock', 'doc', 'hardBreak', 'heading', 'horizontalRule',
      'listItem', 'orderedList', 'paragraph', 'table', 'tableCell', 'tableHeader', 'tableRow', 'taskItem',
      'taskList', 'text'
    ])
    expect(Object.keys(schema.marks).sort()).toEqual(['bold', 'code', 'highlight', 'italic', 'link', 'strike', 'underline'])
  })
})

describe('setBodyFromHtml', () => {
  it.each([
    ['b is bold', '<p><b>x</b></p>', doc(p(text('x', 'bold')))],
    ['b with a normal weight is not', '<p><b style="font-weight: normal">x</b></p>', doc(p('x'))],
    ['a bold weight style is bold', '<p><span style="font-weight: bold">x</span></p>', doc(p(text('x', 'bold')))],
    ['i is italic', '<p><i>x</i></p>', doc(p(text('x', 'italic')))],
    ['an underline style is underline', '<p><span style="text-decoration: underline">x</span></p>', doc(p(text('x', 'underline')))],
    ['a line-through span is strike', '<p><span style="text-decoration: line-through">x</span></p>', doc(p(text('x', 'strike')))],
    ['del and strike are strike', '<p><del>a</del><strike>b</strike></p>', doc(p(text('ab', 'strike')))],
    ['mark is highlight', '<p><mark>x</mark></p>', doc(p(text('x', 'highlight')))],
    ['h4 becomes a paragraph', '<h4>four</h4>', doc(p('four'))],
    ['h5 becomes a paragraph', '<h5>five</h5>', doc(p('five'))],
    ['unknown elements keep their text', '<section><custom-thing>kept</custom-thing></section>', doc(p('kept'))],
    ['an ordered list keeps a start', '<ol start="4"><li><p>x</p></li></ol>',
      doc(node('orderedList', { start: 4, type: null }, node('listItem', null, p('x'))))],
    ['a task list', '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>t</p></li></ul>',
      doc(node('taskList', null, node('taskItem', { checked: true }, p('t'))))],
    ['a line break', '<p>a<br>b</p>', doc(p('a', node('hardBreak'), 'b'))],
    ['a space between marked words stays', '<p><b>a</b> <i>b</i></p>', doc(p(text('a', 'bold'), ' ', text('b', 'italic')))],
    ['line feeds between blocks are not text', '<p>a</p>\n<p>b</p>\n', doc(p('a'), p('b'))],
    ['a line feed between inline elements is a space', '<div><span>Hello</span>\n<span>world</span></div>', doc(p('Hello world'))],
    ['a line feed and blanks between marks are one space', '<p><b>a</b>\n  <i>b</i></p>', doc(p(text('a', 'bold'), ' ', text('b', 'italic')))],
    ['a line feed in pre-wrap text is a line break', '<p><span style="white-space: pre-wrap">a</span><span style="white-space: pre-wrap">\n</span>b</p>',
      doc(p('a', node('hardBreak'), 'b'))],
    ['every line feed of a pre stays', '<pre><span>// a</span>\n<span>b</span>:\n\n  c</pre>', doc(node('codeBlock', { language: null }, '// a\nb:\n\n  c'))],
    ['line feeds and blanks inside lists and cells are not text', '<ul>\n  <li>\n<p>x</p>\n  </li>\n</ul><table>\n<tr>\n  <td>\n<p>y</p>\n</td>\n</tr>\n</table>',
      doc(node('bulletList', null, node('listItem', null, p('x'))),
        node('table', null, node('tableRow', null, node('tableCell', { colspan: 1, rowspan: 1, colwidth: null, align: null }, p('y')))))],
    ['empty text is one empty paragraph', '', doc(p())],
    ['a script address is plain text', '<p><a href="javascript:alert(1)">x</a></p>', doc(p('x'))]
  ])('%s', (_name, html, expected) => {
    expect(bodyFromHtml(html)).toEqual(ProseMirrorNode.fromJSON(schema, expected).toJSON())
  })

  describe('past the depth the editor shows', () => {
    const quotes = (levels, inner) => '<blockquote>'.repeat(levels) + inner + '</blockquote>'.repeat(levels)
    const lists = (levels, inner) => '<ul><li><p>l</p>'.repeat(levels) + inner + '</li></ul>'.repeat(levels)
    const tables = (levels, inner) => '<table><tr><td>'.repeat(levels) + inner + '</td></tr></table>'.repeat(levels)
    const tasks = (levels, inner) =>
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>t</p>'.repeat(levels) + inner + '</li></ul>'.repeat(levels)
    /** Every text of a body in order, and how deep its elements nest. */
    const measure = html => {
      const ydoc = new Y.Doc()
      setBodyFromHtml(ydoc, html)
      const body = ProseMirrorNode.fromJSON(schema, yXmlFragmentToProsemirrorJSON(ydoc.getXmlFragment('body')))
      const fragment = ydoc.getXmlFragment('body')
      let depth = 0
      while (nestsDeeperThan(fragment, depth)) depth++
      return { depth, text: body.textBetween(0, body.content.size, '|', () => '/'), problem: bodyProblem(Y.encodeStateAsUpdate(ydoc)), body }
    }

    it.each([
      ['quotes', quotes(400, '<p>deep<br>end</p>'), 0],
      ['bullet lists', lists(200, '<p>deep<br>end</p>'), 200],
      ['task lists', tasks(200, '<p>deep<br>end</p>'), 200],
      ['tables', tables(120, '<p>deep<br>end</p>'), 0],
      ['quotes in lists in tables', tables(90, lists(2, quotes(3, '<p>deep<br>end</p>'))), 2]
    ])('%s nested deeper than the bound are flattened there, every text kept in order', (_, html, items) => {
      const measured = measure(html)
      expect(measured.depth).toBeLessThanOrEqual(MAX_BODY_DEPTH)
      // The service stores it, as it does the editor's own bodies.
      expect(measured.problem).toBeNull()
      const words = measured.text.split('|').filter(word => word !== '')
      expect(words.at(-1)).toBe('deep/end')
      expect(words.slice(0, -1).every(word => word === 'l' || word === 't' || word === '')).toBe(true)
      expect(words.length - 1).toBe(items)
    })

    it('keeps a body that reaches the bound exactly as it is', () => {
      // Quotes to one level under the bound, a paragraph at it, no line break below.
      const html = quotes(MAX_BODY_DEPTH - 1, '<p>at the bound</p>')
      const measured = measure(html)
      expect(measured.depth).toBe(MAX_BODY_DEPTH)
      let quotesKept = 0
      measured.body.descendants(node => { if (node.type.name === 'blockquote') quotesKept++ })
      expect(quotesKept).toBe(MAX_BODY_DEPTH - 1)
      // One line break more would pass it: the innermost quotes give way, the text stays.
      const deeper = measure(quotes(MAX_BODY_DEPTH - 1, '<p>a<br>b</p>'))
      expect(deeper.depth).toBeLessThanOrEqual(MAX_BODY_DEPTH)
      expect(deeper.text).toBe('a/b')
    })
  })

  it('reads a missing text as one empty paragraph', () => {
    expect(bodyFromHtml(undefined)).toEqual(doc({ type: 'paragraph' }))
  })

  it('replaces what the body held, in one transaction', () => {
    const ydoc = new Y.Doc()
    setBodyFromHtml(ydoc, '<h1>old</h1><p>one</p><p>two</p>')
    let transactions = 0
    ydoc.on('afterTransaction', () => { transactions++ })
    setBodyFromHtml(ydoc, '<p>new</p>')
    expect(transactions).toBe(1)
    expect(bodyFromHtml('<p>new</p>', ydoc)).toEqual(doc(p('new')))
  })

  it('links only addresses with an allowed scheme or none', () => {
    const links = scheme => bodyFromHtml(`<p><a href="${scheme}">x</a></p>`).content[0].content[0].marks ?? []
    for (const href of ['https://a.example', 'http://a.example', 'ftp://a.example', 'ftps://a.example', 'mailto:a@b.example',
      'tel:+441234', 'callto:x', 'sms:+44', 'cid:part1', 'xmpp:a@b.example', '/relative', 'page.html', '#part']) {
      expect(links(href), href).toEqual([expect.objectContaining({ type: 'link', attrs: expect.objectContaining({ href }) })])
    }
    for (const href of ['javascript:x', 'data:text/html,x', 'vbscript:x', 'file:///etc/passwd', 'blob:x', 'about:blank']) {
      expect(links(href), href).toEqual([])
    }
  })

  it('writes a stored link with a disallowed scheme with an empty href', () => {
    const ydoc = new Y.Doc()
    prosemirrorToYXmlFragment(ProseMirrorNode.fromJSON(schema,
      doc(p(text('x', { type: 'link', attrs: { href: 'javascript:alert(1)' } })))), ydoc.getXmlFragment('body'))
    expect(htmlOf(ydoc)).toBe('<p><a target="_blank" rel="noopener noreferrer nofollow" href="">x</a></p>')
  })
})

describe('a body counted before it is stored and as the editor opens it', () => {
  /** The least limit each count of the fragment is within. */
  const least = (fragment, holdsMore) => {
    let limit = 0
    while (holdsMore(fragment, limit)) limit++
    return limit
  }
  const stored = html => {
    const ydoc = new Y.Doc()
    setBodyFromHtml(ydoc, html)
    return ydoc
  }
  const link = href => `<a href="${href}">x</a>`

  it.each([
    ['an empty body', '', 1, 0],
    ['bold and plain in turn', '<p><b>a</b>b<b>c</b>d</p>', 1, 4],
    ['marks inside marks', '<p><b>a<i>b</i></b>c</p>', 1, 3],
    ['the same marks written twice', '<p><b>a</b><strong>b</strong></p>', 1, 1],
    ['two links to different addresses', `<p>${link('https://a.example/')}${link('https://b.example/')}</p>`, 1, 2],
    ['line breaks, each an element', '<p>a<br>b<br>c</p>', 3, 3],
    ['a list, each item with its paragraph', '<ul><li>a</li><li>b</li></ul>', 5, 2],
    ['a nested list', '<ul><li>a<ul><li>b</li></ul></li></ul>', 6, 2],
    ['a table, each cell with its paragraph', '<table><tr><td>a</td><td><b>b</b>c</td></tr></table>', 6, 3],
    ['an attachment and a code block', attachmentHtml({ id: 'f', name: 'n', mime: 'm', size: 1 }) + '<pre><code>x\ny</code></pre>', 2, 1],
    ['plain lines with spaces kept', textToHtml('a\n b\n\n'), 4, 2]
  ])('%s', (_name, html, blocks, runs) => {
    // Counted on the editor's node before anything is stored…
    expect(countBody(bodyNodeFromHtml(html))).toEqual({ blocks, runs })
    // …and the same on the note's body, as the editor counts it before it opens it.
    const fragment = stored(html).getXmlFragment('body')
    expect([least(fragment, holdsMoreBlocksThan), least(fragment, holdsMoreRunsThan)]).toEqual([blocks, runs])
  })

  it('counts a text as the editor shows it after edits: formatting taken off again, text deleted, embeds', () => {
    const ydoc = new Y.Doc()
    const paragraph = new Y.XmlElement('paragraph')
    ydoc.getXmlFragment('body').insert(0, [paragraph])
    const text = new Y.XmlText('abcdef')
    paragraph.insert(0, [text])
    const runs = () => least(ydoc.getXmlFragment('body'), holdsMoreRunsThan)
    text.format(2, 2, { bold: {} })
    expect(runs()).toBe(3)
    text.format(2, 2, { bold: null })
    expect(runs()).toBe(1)
    text.format(0, 1, { italic: {} })
    text.delete(0, 1)
    expect(runs()).toBe(1)
    text.insertEmbed(2, { image: 'x' })
    expect(runs()).toBe(3)
  })
})

describe('what a peer can put into a stored body', () => {
  /** A stored body of one paragraph whose text carries the link mark with `attrs`. */
  function linkedBody (attrs) {
    const ydoc = new Y.Doc()
    const paragraph = new Y.XmlElement('paragraph')
    const run = new Y.XmlText()
    paragraph.insert(0, [run])
    ydoc.getXmlFragment('body').insert(0, [paragraph])
    run.insert(0, 'x', { link: attrs })
    return ydoc
  }

  it.each([
    ['a class that lays the link over the page', { href: 'https://a.example', class: 'editor-backdrop' }],
    ['a target of its own', { href: 'https://a.example', target: '_self', rel: 'opener' }],
    ['both, with a title', { href: 'https://a.example', class: 'btn', target: 'frame', rel: '', title: 't' }]
  ])('a link with %s is written with no class, target "_blank" and the fixed rel', (_what, attrs) => {
    const wrap = document.createElement('div')
    wrap.innerHTML = htmlOf(linkedBody(attrs))
    const link = /** @type {HTMLAnchorElement} */ (wrap.querySelector('a'))
    expect(link.getAttribute('class')).toBeNull()
    expect(link.getAttribute('target')).toBe('_blank')
    expect(link.getAttribute('rel')).toBe('noopener noreferrer nofollow')
    expect(link.getAttribute('href')).toBe('https://a.example')
  })

  /** A stored table of one cell with `attrs`, as the schema builds it. */
  function storedCell (attrs) {
    const ydoc = new Y.Doc()
    const cell = new Y.XmlElement('tableCell')
    for (const [name, value] of Object.entries(attrs)) cell.setAttribute(name, value)
    cell.insert(0, [new Y.XmlElement('paragraph')])
    const row = new Y.XmlElement('tableRow')
    row.insert(0, [cell])
    const table = new Y.XmlElement('table')
    table.insert(0, [row])
    ydoc.getXmlFragment('body').insert(0, [table])
    const body = ProseMirrorNode.fromJSON(schema, yXmlFragmentToProsemirrorJSON(ydoc.getXmlFragment('body')))
    return body.firstChild.firstChild.firstChild.attrs
  }

  it.each([
    ['a colspan of a billion', { colspan: 1e9 }, { colspan: 1000, rowspan: 1, colwidth: null }],
    ['a rowspan past the page\'s bound', { rowspan: 1e6 }, { colspan: 1, rowspan: 65534, colwidth: null }],
    ['spans below one and not numbers', { colspan: -5, rowspan: 'x' }, { colspan: 1, rowspan: 1, colwidth: null }],
    ['widths longer than the span, huge and not numbers', { colspan: 2, colwidth: [1e12, 'w', 120, 5] },
      { colspan: 2, rowspan: 1, colwidth: [10000, 0] }],
    ['a width that is not a list', { colwidth: 'wide' }, { colspan: 1, rowspan: 1, colwidth: null }],
    ['sound values', { colspan: 3, rowspan: 2, colwidth: [100, 200, 50] }, { colspan: 3, rowspan: 2, colwidth: [100, 200, 50] }]
  ])('a cell with %s is built clamped', (_what, attrs, expected) => {
    expect(storedCell(attrs)).toMatchObject(expected)
  })

  it('clamps spans read from HTML too', () => {
    const cell = bodyFromHtml('<table><tr><td colspan="999999999" rowspan="99999999"><p>x</p></td></tr></table>')
      .content[0].content[0].content[0]
    expect(cell.attrs).toMatchObject({ colspan: 1000, rowspan: 65534 })
  })
})

describe('hostile HTML', () => {
  it.each(HOSTILE)('%s leaves nothing active', (_name, html) => {
    const ydoc = new Y.Doc()
    setBodyFromHtml(ydoc, html)
    const stored = JSON.stringify(describeY(ydoc.getXmlFragment('body')))
    const written = htmlOf(ydoc)
    for (const pattern of FORBIDDEN) {
      expect(stored, `${pattern} in the stored body`).not.toMatch(pattern)
      expect(written, `${pattern} in the written HTML`).not.toMatch(pattern)
    }
  })
})

describe('escapeHtml', () => {
  it.each([
    ['plain', 'plain'],
    ['a & b', 'a &amp; b'],
    ['<b>', '&lt;b&gt;'],
    ['say "hi"', 'say &quot;hi&quot;'],
    ["it's", "it's"],
    ['&amp;', '&amp;amp;'],
    ['&lt;"x"&gt;', '&amp;lt;&quot;x&quot;&amp;gt;'],
    ['', '']
  ])('%j', (input, expected) => {
    expect(escapeHtml(input)).toBe(expected)
  })
})

describe('textToHtml', () => {
  it.each([
    ['', '<p></p>'],
    ['a\nb', '<p>a</p><p>b</p>'],
    ['a\n', '<p>a</p><p></p>'],
    ['a\r\nb', '<p>a\r</p><p>b</p>'],
    ['<x> & "y"', '<p>&lt;x&gt; &amp; &quot;y&quot;</p>'],
    ['\n\n', '<p></p><p></p><p></p>']
  ])('%j', (input, expected) => {
    expect(textToHtml(input)).toBe(expected)
  })

  it('reads back as the same lines', () => {
    expect(bodyFromHtml(textToHtml('one\n<two> & "three"'))).toEqual(doc(p('one'), p('<two> & "three"')))
  })
})

describe('attachmentHtml', () => {
  it('writes the attributes in order, escaped, and reads back with the name restored', () => {
    const html = attachmentHtml({ id: 'f-1', name: 'say "cheese".png', mime: 'image/png', size: 12 })
    expect(html).toBe('<div data-attachment="" id="f-1" name="say &quot;cheese&quot;.png" mime="image/png" size="12"></div>')
    expect(bodyFromHtml(html)).toEqual(doc(node('attachment', { id: 'f-1', name: 'say "cheese".png', mime: 'image/png', size: 12, width: null })))
  })

  it('reads a name of digits back as a number, as TipTap reads every attribute', () => {
    const body = bodyFromHtml(attachmentHtml({ id: 'f-2', name: '2024', mime: 'text/plain', size: '7' }))
    expect(body.content[0].attrs).toEqual({ id: 'f-2', name: 2024, mime: 'text/plain', size: 7, width: null })
  })

  it('cannot be broken out of by a size that is not a number', () => {
    const html = attachmentHtml({ id: 'f', name: 'n', mime: 'm', size: '1"><img src=x onerror=alert(1)>' })
    expect(html).not.toMatch(/<img/)
    expect(bodyFromHtml(html).content).toHaveLength(1)
  })

  it('is written by the schema with its image source reference', () => {
    const ydoc = new Y.Doc()
    setBodyFromHtml(ydoc, '<figure data-attachment id="a" name="n" mime="m" size="3" width="40"></figure>')
    expect(htmlOf(ydoc)).toBe('<div id="a" name="n" mime="m" size="3" width="40" data-attachment="" data-src="att:a"></div>')
  })
})
