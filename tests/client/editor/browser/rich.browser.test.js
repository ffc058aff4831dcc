// The rich-text editor in headless Chromium, mounted as the note panel mounts it: real keys,
// real clicks, real paste events, real Yjs documents.

import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { buildPage, launchChromium, servePage, watchErrors } from '../../support/browser.js'
import { FORBIDDEN, HOSTILE } from '../helpers.js'
import { copyFonts } from './fonts.js'

const here = path.dirname(fileURLToPath(import.meta.url))
let server, browser, pageUrl
const errors = []

beforeAll(async () => {
  const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
  copyFonts(outDir)
  server = await servePage(outDir)
  pageUrl = `http://127.0.0.1:${server.address().port}/page.html`
  browser = await launchChromium()
})

afterEach(() => {
  expect(errors.splice(0)).toEqual([])
})

afterAll(async () => {
  await browser?.close()
  await new Promise(resolve => (server ? server.close(resolve) : resolve()))
})

/** A fresh tab with an empty note's rich-text editor focused. */
async function openRich (options = {}) {
  const page = await browser.context.newPage()
  watchErrors(page, errors)
  page.on('response', response => { if (response.status() >= 400) errors.push(`${response.status()} ${response.url()}`) })
  await page.goto(pageUrl)
  await page.waitForFunction(() => window.pageReady === true, null, { timeout: 30000 })
  await page.evaluate(options => {
    window.doc = new window.Y.Doc()
    window.r = window.t.mountRich(window.doc, options)
  }, options)
  await page.click('.prose .ProseMirror')
  return page
}

const json = page => page.evaluate(() => window.r.editor.getJSON())
const lit = page => page.evaluate(() => [...document.querySelectorAll('.fmt-bar .on')].map(button => button.title))
const button = (page, title) => page.locator(`.fmt-bar [aria-label="${title}"]`)

describe('typing shortcuts', () => {
  it.each([
    ['# ', 'T', { type: 'heading', attrs: { level: 1 } }],
    ['## ', 'T', { type: 'heading', attrs: { level: 2 } }],
    ['### ', 'T', { type: 'heading', attrs: { level: 3 } }],
    ['> ', 'T', { type: 'blockquote' }],
    ['- ', 'T', { type: 'bulletList' }],
    ['* ', 'T', { type: 'bulletList' }],
    ['1. ', 'T', { type: 'orderedList', attrs: { start: 1 } }],
    ['3. ', 'T', { type: 'orderedList', attrs: { start: 3 } }],
    ['[ ] ', 'T', { type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: false } }] }],
    ['[x] ', 'T', { type: 'taskList', content: [{ type: 'taskItem', attrs: { checked: true } }] }],
    ['```js ', 'T', { type: 'codeBlock', attrs: { language: 'js' } }],
    ['---', '', { type: 'horizontalRule' }]
  ])('%j starts a block', async (shortcut, after, expected) => {
    const page = await openRich()
    await page.keyboard.type(shortcut + after)
    expect((await json(page)).content[0]).toMatchObject(expected)
    await page.close()
  })

  it.each([
    ['**x** ', 'bold'], ['__x__ ', 'bold'], ['*x* ', 'italic'], ['_x_ ', 'italic'],
    ['~~x~~ ', 'strike'], ['==x== ', 'highlight'], ['`x` ', 'code']
  ])('%j marks the text', async (typed, mark) => {
    const page = await openRich()
    await page.keyboard.type('a ' + typed)
    const inline = (await json(page)).content[0].content
    expect(inline).toContainEqual({ type: 'text', text: 'x', marks: [{ type: mark }] })
    await page.close()
  })

  it('links a typed address once a space follows, with https in front', async () => {
    const page = await openRich()
    await page.keyboard.type('see example.com now')
    const inline = (await json(page)).content[0].content
    expect(inline).toContainEqual(expect.objectContaining({
      text: 'example.com',
      marks: [{ type: 'link', attrs: expect.objectContaining({ href: 'https://example.com', target: '_blank', rel: 'noopener noreferrer nofollow' }) }]
    }))
    await page.close()
  })
})

describe('keys', () => {
  it.each([
    ['Control+Alt+2', { type: 'heading', attrs: { level: 2 } }],
    ['Control+Alt+3', { type: 'heading', attrs: { level: 3 } }],
    ['Control+Shift+8', { type: 'bulletList' }],
    ['Control+Shift+7', { type: 'orderedList' }],
    ['Control+Shift+9', { type: 'taskList' }],
    ['Control+Shift+B', { type: 'blockquote' }],
    ['Control+Alt+C', { type: 'codeBlock' }]
  ])('%s', async (keys, expected) => {
    const page = await openRich()
    await page.keyboard.type('x')
    await page.keyboard.press(keys)
    expect((await json(page)).content[0]).toMatchObject(expected)
    await page.close()
  })

  it.each([
    ['Control+Shift+S', 'strike'], ['Control+E', 'code'], ['Control+Shift+H', 'highlight']
  ])('%s marks what is typed next', async (keys, mark) => {
    const page = await openRich()
    await page.keyboard.press(keys)
    await page.keyboard.type('m')
    expect((await json(page)).content[0].content).toEqual([{ type: 'text', text: 'm', marks: [{ type: mark }] }])
    await page.close()
  })

  it('Control+Alt+0 turns a heading back into a paragraph; Tab in the last table cell adds a row', async () => {
    const page = await openRich()
    await page.keyboard.type('# h')
    await page.keyboard.press('Control+Alt+0')
    expect((await json(page)).content[0].type).toBe('paragraph')
    await page.evaluate(() => window.r.editor.chain().focus('end').insertTable({ rows: 1, cols: 2, withHeaderRow: false }).run())
    await page.keyboard.press('Tab')
    await page.keyboard.press('Tab')
    await page.keyboard.type('new row')
    const table = (await json(page)).content.find(block => block.type === 'table')
    expect(table.content).toHaveLength(2)
    expect(table.content[1].content[0].content[0].content).toEqual([{ type: 'text', text: 'new row' }])
    await page.close()
  })

  it('bold, italic and underline by key; Shift+Enter breaks the line; Tab indents a list item', async () => {
    const page = await openRich()
    await page.keyboard.press('Control+B')
    await page.keyboard.press('Control+I')
    await page.keyboard.press('Control+U')
    await page.keyboard.type('a')
    await page.keyboard.press('Shift+Enter')
    await page.keyboard.type('b')
    const first = (await json(page)).content[0]
    expect(first.content[0]).toEqual({ type: 'text', text: 'a', marks: [{ type: 'bold' }, { type: 'italic' }, { type: 'underline' }] })
    expect(first.content[1]).toEqual({ type: 'hardBreak' })
    expect(first.content[2]).toEqual({ type: 'text', text: 'b', marks: [{ type: 'bold' }, { type: 'italic' }, { type: 'underline' }] })
    await page.keyboard.press('Enter')
    await page.keyboard.type('- one')
    await page.keyboard.press('Enter')
    await page.keyboard.type('two')
    await page.keyboard.press('Tab')
    const list = (await json(page)).content[1]
    expect(list.type).toBe('bulletList')
    expect(list.content).toHaveLength(1)
    expect(list.content[0].content[1]).toMatchObject({ type: 'bulletList', content: [{ type: 'listItem' }] })
    await page.close()
  })
})

describe('the toolbar', () => {
  it('has its buttons in order, with separators', async () => {
    const page = await openRich()
    const items = await page.evaluate(() => [...document.querySelector('.fmt-bar').children]
      .map(child => child.classList.contains('sep') ? '|' : child.getAttribute('aria-label')))
    expect(items).toEqual(['Undo', 'Redo', '|', 'Heading', 'Subheading', 'Bold', 'Italic', 'Underline', 'Strikethrough',
      'Highlight', '|', 'Checklist', 'Bulleted list', 'Numbered list', 'Quote', 'Code', 'Table', 'Line', 'Link', 'Attach a file'])
    await page.close()
  })

  it('lights what is at the caret: an h2 lights Subheading only, and pressing it makes a paragraph', async () => {
    const page = await openRich()
    await page.keyboard.type('## Sub')
    expect(await lit(page)).toEqual(['Subheading'])
    await button(page, 'Subheading').click()
    expect((await json(page)).content[0]).toMatchObject({ type: 'paragraph' })
    expect(await lit(page)).toEqual([])
    await button(page, 'Bold').click()
    await page.keyboard.type('b')
    expect(await lit(page)).toEqual(['Bold'])
    await button(page, 'Checklist').click()
    expect(await lit(page)).toEqual(['Bold', 'Checklist'])
    await page.close()
  })

  it('follows a remote change at the caret', async () => {
    const page = await openRich()
    await page.keyboard.type('x')
    expect(await lit(page)).toEqual([])
    await page.evaluate(() => {
      // Another device turns the paragraph into a heading of level 1.
      const other = new window.Y.Doc()
      window.Y.applyUpdate(other, window.Y.encodeStateAsUpdate(window.doc))
      const body = other.getXmlFragment('body')
      other.transact(() => {
        const heading = new window.Y.XmlElement('heading')
        heading.setAttribute('level', 1)
        heading.insert(0, [new window.Y.XmlText('x')])
        body.delete(0, 1)
        body.insert(0, [heading])
      })
      window.Y.applyUpdate(window.doc, window.Y.encodeStateAsUpdate(other), 'remote')
    })
    await page.waitForFunction(() => document.querySelector('.fmt-bar [aria-label="Heading"]').classList.contains('on'))
    await page.close()
  })

  it('inserts a 3 by 3 table with a header row outside a table, caret in its first cell', async () => {
    const page = await openRich()
    await button(page, 'Table').click()
    const table = (await json(page)).content[0]
    expect(table.type).toBe('table')
    expect(table.content.map(row => row.content.map(cell => cell.type))).toEqual([
      ['tableHeader', 'tableHeader', 'tableHeader'], ['tableCell', 'tableCell', 'tableCell'], ['tableCell', 'tableCell', 'tableCell']])
    const at = await page.evaluate(() => {
      const $from = window.r.editor.state.selection.$from
      return { table: $from.node(1).type.name, row: $from.index(1), cell: $from.index(2) }
    })
    expect(at).toEqual({ table: 'table', row: 0, cell: 0 })
    await page.keyboard.type('h')
    expect((await json(page)).content[0].content[0].content[0].content[0].content).toEqual([{ type: 'text', text: 'h' }])
    await page.close()
  })

  it('opens the table menu inside a table; deleting the only row or column is refused', async () => {
    const page = await openRich()
    await page.evaluate(() => window.r.editor.chain().focus().insertTable({ rows: 1, cols: 2, withHeaderRow: false }).run())
    await button(page, 'Table').click()
    const labels = await page.locator('.menu .menu-item').allTextContents()
    expect(labels).toEqual(['Add row below', 'Add column right', 'Delete row', 'Delete column', 'Delete table'])
    expect(await page.locator('.menu .menu-item.danger').textContent()).toBe('Delete table')
    const shape = async () => (await json(page)).content.filter(block => block.type === 'table')
      .map(table => table.content.map(row => row.content.length))

    await page.locator('.menu-item', { hasText: 'Delete row' }).click()
    expect(await shape()).toEqual([[2]])
    await button(page, 'Table').click()
    await page.locator('.menu-item', { hasText: 'Delete column' }).click()
    expect(await shape()).toEqual([[1]])
    await button(page, 'Table').click()
    await page.locator('.menu-item', { hasText: 'Delete column' }).click()
    expect(await shape()).toEqual([[1]])
    await button(page, 'Table').click()
    await page.locator('.menu-item', { hasText: 'Add row below' }).click()
    await button(page, 'Table').click()
    await page.locator('.menu-item', { hasText: 'Add column right' }).click()
    expect(await shape()).toEqual([[2, 2]])
    await button(page, 'Table').click()
    await page.locator('.menu-item', { hasText: 'Delete row' }).click()
    expect(await shape()).toEqual([[2]])
    await button(page, 'Table').click()
    await page.locator('.menu-item', { hasText: 'Delete table' }).click()
    expect(await shape()).toEqual([])
    await page.close()
  })

  it('inserts a line and moves the caret after it; Attach a file asks for files', async () => {
    const page = await openRich()
    await page.keyboard.type('a')
    await button(page, 'Line').click()
    await page.keyboard.type('b')
    expect((await json(page)).content.map(block => block.type)).toEqual(['paragraph', 'horizontalRule', 'paragraph'])
    expect((await json(page)).content[2].content).toEqual([{ type: 'text', text: 'b' }])
    await button(page, 'Attach a file').click()
    expect(await page.evaluate(() => window.picked)).toBe(1)
    await page.close()
  })
})

describe('the link prompt', () => {
  /** Selects all text, presses Link and answers the prompt; null cancels. */
  async function answer (page, reply, { selectAll = true } = {}) {
    if (selectAll) await page.keyboard.press('Control+A')
    await button(page, 'Link').click()
    const input = page.locator('dialog[open] input.input')
    await input.waitFor()
    const initial = await input.inputValue()
    if (reply === null) await page.locator('dialog[open] button', { hasText: 'Cancel' }).click()
    else {
      await input.fill(reply)
      await page.locator('dialog[open] .dlg-actions button', { hasText: 'Save' }).click()
    }
    await page.locator('dialog').waitFor({ state: 'detached' })
    return initial
  }
  const hrefs = async page => (await json(page)).content[0].content
    .map(part => part.marks?.find(mark => mark.type === 'link')?.attrs.href ?? null)

  it.each([
    ['example.com', 'https://example.com'],
    ['mailto:a@b', 'mailto:a@b'],
    ['FTP://files.example', 'FTP://files.example'],
    ['tel:+441234', 'tel:+441234'],
    ['example.com/a?b=c', 'https://example.com/a?b=c']
  ])('%j is stored as %j', async (typed, stored) => {
    const page = await openRich()
    await page.keyboard.type('word')
    await answer(page, typed)
    expect(await hrefs(page)).toEqual([stored])
    await page.close()
  })

  it('a script address is refused and the text stays plain', async () => {
    const page = await openRich()
    await page.keyboard.type('word')
    await answer(page, 'javascript:alert(1)')
    expect(await hrefs(page)).toEqual([null])
    await page.close()
  })

  it('shows the current address; cancel keeps the link; an empty text removes the whole link', async () => {
    const page = await openRich()
    await page.keyboard.type('a word b')
    await page.evaluate(() => window.r.editor.chain().setTextSelection({ from: 3, to: 7 }).run())
    await answer(page, 'example.com', { selectAll: false })
    expect(await hrefs(page)).toEqual([null, 'https://example.com', null])
    // The caret inside the link, no selection.
    await page.evaluate(() => window.r.editor.chain().focus().setTextSelection(5).run())
    expect(await answer(page, null, { selectAll: false })).toBe('https://example.com')
    expect(await hrefs(page)).toEqual([null, 'https://example.com', null])
    expect(await lit(page)).toEqual(['Link'])
    await page.evaluate(() => window.r.editor.chain().focus().setTextSelection(5).run())
    await answer(page, 'other.example', { selectAll: false })
    expect(await hrefs(page)).toEqual([null, 'https://other.example', null])
    await page.evaluate(() => window.r.editor.chain().focus().setTextSelection(5).run())
    await answer(page, '', { selectAll: false })
    expect(await hrefs(page)).toEqual([null])
    await page.close()
  })
})

describe('undo with collaborators', () => {
  it('undoes only the local change, never the remote one', async () => {
    const page = await openRich()
    await page.evaluate(() => {
      // A second device's document, exchanging updates both ways as sync would.
      const { Y } = window
      window.other = new Y.Doc()
      window.doc.on('update', (update, origin) => { if (origin !== 'remote') Y.applyUpdate(window.other, update, 'remote') })
      window.other.on('update', (update, origin) => { if (origin !== 'remote') Y.applyUpdate(window.doc, update, 'remote') })
      Y.applyUpdate(window.other, Y.encodeStateAsUpdate(window.doc), 'remote')
    })
    // One input, so one step to undo: typed key by key, a pause on a loaded machine longer than
    // the undo manager's capture time would split it in two.
    await page.keyboard.insertText('local')
    await page.evaluate(() => {
      const { Y } = window
      const paragraph = new Y.XmlElement('paragraph')
      paragraph.insert(0, [new Y.XmlText('remote')])
      window.other.getXmlFragment('body').insert(0, [paragraph])
    })
    await page.waitForFunction(() => window.r.editor.getText().includes('remote'))
    await page.keyboard.press('Control+Z')
    await page.waitForFunction(() => !window.r.editor.getText().includes('local'))
    expect(await page.evaluate(() => window.r.editor.getText())).toBe('remote')
    expect(await page.evaluate(() => window.other.getXmlFragment('body').toString())).toContain('remote')
    await page.keyboard.press('Control+Shift+Z')
    await page.waitForFunction(() => window.r.editor.getText().includes('local'))
    // Nothing left to undo of this device's: the toolbar's Undo does nothing twice over.
    await button(page, 'Undo').click()
    await button(page, 'Undo').click()
    await button(page, 'Undo').click()
    expect(await page.evaluate(() => window.r.editor.getText())).toBe('remote')
    await button(page, 'Redo').click()
    await page.waitForFunction(() => window.r.editor.getText().includes('local'))
    expect(await page.evaluate(() => window.other.getXmlFragment('body').toString())).toContain('local')
    await page.close()
  })
})

describe('pasted HTML', () => {
  it.each(HOSTILE)('%s leaves nothing active in the editor or the fragment', async (_name, html) => {
    const page = await openRich()
    await page.evaluate(html => {
      const data = new DataTransfer()
      data.setData('text/html', html)
      data.setData('text/plain', 'plain')
      document.querySelector('.prose .ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    }, html)
    const { dom, stored, hacked } = await page.evaluate(() => ({
      dom: document.querySelector('.prose').innerHTML,
      stored: JSON.stringify(window.t.describeY(window.doc.getXmlFragment('body'))),
      hacked: window.hacked
    }))
    expect(hacked).toBeUndefined()
    for (const pattern of FORBIDDEN) {
      expect(dom, `${pattern} in the editor`).not.toMatch(pattern)
      expect(stored, `${pattern} in the fragment`).not.toMatch(pattern)
    }
    await page.close()
  })

  it('keeps the allowed parts of pasted HTML', async () => {
    const page = await openRich()
    await page.evaluate(() => {
      const data = new DataTransfer()
      data.setData('text/html', '<h2>Title</h2><p><b>bold</b> <a href="https://example.com" onclick="x()">link</a></p>')
      document.querySelector('.prose .ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    const content = (await json(page)).content
    expect(content[0]).toMatchObject({ type: 'heading', attrs: { level: 2 } })
    expect(content[1].content).toContainEqual({ type: 'text', text: 'bold', marks: [{ type: 'bold' }] })
    expect(content[1].content).toContainEqual(expect.objectContaining({ text: 'link', marks: [expect.objectContaining({ type: 'link' })] }))
    expect(await page.evaluate(() => document.querySelector('.prose a').outerHTML))
      .toBe('<a target="_blank" rel="noopener noreferrer nofollow" href="https://example.com">link</a>')
    await page.close()
  })
})

describe('round trips', () => {
  it('a body edited in the editor survives HTML and setBodyFromHtml, and the binding stores it as the editor does', async () => {
    const page = await openRich()
    await page.keyboard.type('# Title')
    await page.keyboard.press('Enter')
    await page.keyboard.type('Some **bold** and ==marked== and `code` and example.com here')
    await page.keyboard.press('Shift+Enter')
    await page.keyboard.type('after the break')
    await page.keyboard.press('Enter')
    await page.keyboard.type('> quoted')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Enter')
    await page.keyboard.type('- one')
    await page.keyboard.press('Enter')
    await page.keyboard.type('two')
    await page.keyboard.press('Tab')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Enter')
    await page.keyboard.type('[x] done')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Enter')
    await page.keyboard.type('3. third')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Enter')
    await page.keyboard.type('```js ')
    await page.keyboard.type('let a = 1')
    await page.keyboard.press('Control+Enter')
    await button(page, 'Table').click()
    await page.keyboard.type('head')
    await page.keyboard.press('Tab')
    await page.keyboard.type('cell')
    await page.evaluate(() => window.r.editor.chain().focus('end').insertContent({ type: 'attachment', attrs: { id: 'f1', name: 'a "b".pdf', mime: 'application/pdf', size: 2048 } }).run())
    await page.evaluate(() => window.r.editor.chain().focus('end').insertContent({ type: 'attachment', attrs: { id: 'f2', name: 'pic.png', mime: 'image/png', size: 10, width: 120 } }).run())

    const result = await page.evaluate(() => {
      const { Y, t } = window
      const editorJson = window.r.editor.getJSON()
      const copy = new Y.Doc()
      t.setBodyFromHtml(copy, window.r.editor.getHTML())
      const { schema } = t.editorSchema()
      const viaBinding = new Y.Doc()
      t.prosemirrorToYXmlFragment(window.r.editor.state.doc, viaBinding.getXmlFragment('body'))
      return {
        editorJson,
        back: t.ProseMirrorNode.fromJSON(schema, t.yXmlFragmentToProsemirrorJSON(copy.getXmlFragment('body'))).toJSON(),
        editorStored: t.describeY(window.doc.getXmlFragment('body')),
        bindingStored: t.describeY(viaBinding.getXmlFragment('body'))
      }
    })
    expect(result.editorJson.content.map(block => block.type)).toEqual(['heading', 'paragraph', 'blockquote', 'bulletList',
      'taskList', 'orderedList', 'codeBlock', 'table', 'attachment', 'attachment', 'paragraph'])
    expect(result.back).toEqual(result.editorJson)
    expect(result.bindingStored).toEqual(result.editorStored)
    await page.close()
  })
})

describe('attachments on screen', () => {
  it('shows a file chip that raises open-attachment, a digits-only name included', async () => {
    const page = await openRich()
    await page.evaluate(() => window.t.setBodyFromHtml(window.doc,
      window.t.attachmentHtml({ id: 'f-1', name: '2024', mime: 'text/plain', size: 12 }) +
      window.t.attachmentHtml({ id: 'f-2', name: '', mime: 'application/zip', size: '2048' })))
    const chips = page.locator('.prose .att.att-file .att-chip')
    await expect.poll(() => chips.allTextContents()).toEqual(['2024 · 12 B', 'File · 2.0 KB'])
    await chips.first().click()
    expect(await page.evaluate(() => window.opened)).toEqual({ id: 'f-1', name: 2024, mime: 'text/plain', size: 12, width: null })
    expect(await page.evaluate(() => document.querySelector('.prose .att').getAttribute('contenteditable'))).toBe('false')
    await page.close()
  })

  it('shows an image not on this device as missing, and one that is as an image', async () => {
    const page = await openRich()
    const id = await page.evaluate(async () => {
      await window.t.store.openStore('editor-test-user')
      const png = await (await fetch('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/ndRb5gAAAABJRU5ErkJggg==')).blob()
      const info = await window.t.files.addFile('n1', new File([png], 'dot.png', { type: 'image/png' }))
      window.t.setBodyFromHtml(window.doc, window.t.attachmentHtml(info) +
        window.t.attachmentHtml({ id: 'not-here', name: 'gone.png', mime: 'image/png', size: 1 }))
      return info.id
    })
    await page.waitForFunction(() => document.querySelectorAll('.prose .att-img').length === 2)
    await page.waitForFunction(() => document.querySelector('.prose .att-img:nth-child(2)')?.classList.contains('att-missing'))
    await page.waitForFunction(() => document.querySelector('.prose .att-img img')?.src.startsWith('blob:'))
    const first = await page.evaluate(() => {
      const box = document.querySelector('.prose .att-img')
      return { missing: box.classList.contains('att-missing'), alt: box.querySelector('img').alt, loading: box.querySelector('img').loading }
    })
    expect(first).toEqual({ missing: false, alt: 'dot.png', loading: 'lazy' })
    expect(id).toBeTruthy()
    await page.close()
  })

  it('a body ending in a table, an attachment or a list gets a trailing paragraph at the first change', async () => {
    for (const html of ['<table><tr><td><p>x</p></td></tr></table>', '<div data-attachment id="a" name="n" mime="m" size="1"></div>', '<ul><li><p>x</p></li></ul>']) {
      const page = await openRich()
      await page.evaluate(html => window.t.setBodyFromHtml(window.doc, html), html)
      await page.evaluate(() => window.r.editor.commands.focus('start'))
      await page.keyboard.type('y')
      await expect.poll(async () => (await json(page)).content.at(-1)).toEqual({ type: 'paragraph' })
      await page.close()
    }
  })
})
