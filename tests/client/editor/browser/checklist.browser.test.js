// The checklist editor in headless Chromium over a real Yjs document: keys, paste, drag, ticks,
// and changes arriving from another device while the user types.

import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { buildPage, launchChromium, servePage, watchErrors } from '../../support/browser.js'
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

/**
 * A fresh tab with a checklist over a document holding the given entries: texts, or records of
 * { text, checked, indent }. A second document, `window.other`, stands for another device.
 */
async function openList (entries = [], { readOnly = false } = {}) {
  const page = await browser.context.newPage()
  watchErrors(page, errors)
  await page.goto(pageUrl)
  await page.waitForFunction(() => window.pageReady === true, null, { timeout: 30000 })
  await page.evaluate(({ entries, readOnly }) => {
    const { Y, t } = window
    window.doc = new Y.Doc()
    const items = window.doc.getArray('items')
    items.push(entries.map(entry => {
      const { text, checked = false, indent = 0 } = typeof entry === 'string' ? { text: entry } : entry
      const map = t.newItem(text, indent)
      if (checked) map.set('checked', true)
      return map
    }))
    window.other = new Y.Doc()
    Y.applyUpdate(window.other, Y.encodeStateAsUpdate(window.doc), 'remote')
    window.doc.on('update', (update, origin) => { if (origin !== 'remote') Y.applyUpdate(window.other, update, 'remote') })
    window.other.on('update', (update, origin) => { if (origin !== 'remote') Y.applyUpdate(window.doc, update, 'remote') })
    window.list = t.mountChecklist(window.doc, readOnly)
  }, { entries, readOnly })
  return page
}

const stored = page => page.evaluate(() => window.doc.getArray('items').toArray()
  .map(map => ({ text: map.get('text'), checked: map.get('checked'), indent: map.get('indent') })))
const texts = async page => (await stored(page)).map(entry => entry.text)
const shown = page => page.evaluate(() => [...document.querySelectorAll('.checklist .item')].map(row => row.querySelector('.item-text').value))
/** Which entry's box has the focus, and its caret. */
const focus = page => page.evaluate(() => {
  const box = document.activeElement
  if (!box?.classList.contains('item-text')) return null
  return { text: box.value, start: box.selectionStart, end: box.selectionEnd }
})
/** Focuses the box of the row at that position with the caret at `caret`. */
async function caretIn (page, row, caret) {
  await page.locator('.checklist .item .item-text').nth(row).focus()
  await page.evaluate(([row, caret]) => {
    const box = document.querySelectorAll('.checklist .item .item-text')[row]
    const at = caret === 'end' ? box.value.length : caret
    box.setSelectionRange(at, at)
  }, [row, caret])
}

describe('building', () => {
  it('adds one empty entry to an empty list, keys in order, and lists it with the add button', async () => {
    const page = await openList()
    const keys = await page.evaluate(() => [...window.doc.getArray('items').get(0).keys()])
    expect(keys).toEqual(['id', 'text', 'checked', 'indent'])
    expect(await stored(page)).toEqual([{ text: '', checked: false, indent: 0 }])
    const row = await page.evaluate(() => {
      const row = document.querySelector('.checklist .item')
      const box = row.querySelector('textarea')
      return {
        children: [...row.children].map(child => child.className.baseVal ?? child.className),
        box: [box.className, box.rows, box.getAttribute('aria-label'), box.placeholder, box.dataset.item === row.dataset.row],
        check: [row.querySelector('.item-check').type, row.querySelector('.item-check').getAttribute('aria-label')],
        remove: row.querySelector('.item-del').getAttribute('aria-label'),
        handle: row.querySelector('.drag').title,
        add: document.querySelector('.checklist .add-item').textContent
      }
    })
    expect(row).toEqual({
      children: ['drag', 'item-check', 'item-text', 'ibtn item-del sm'],
      box: ['item-text', 1, 'List item', 'List item', true],
      check: ['checkbox', 'Done'],
      remove: 'Delete item',
      handle: 'Drag to move',
      add: 'List item'
    })
    await page.evaluate(() => window.list.handle.focus())
    expect(await focus(page)).toEqual({ text: '', start: 0, end: 0 })
    await page.close()
  })

  it('a viewer sees an empty list with no add button, and disabled boxes on a full one', async () => {
    let page = await openList([], { readOnly: true })
    expect(await stored(page)).toEqual([])
    expect(await page.locator('.checklist').innerHTML()).toBe('')
    await page.close()

    page = await openList(['a', { text: 'b', checked: true }], { readOnly: true })
    const view = await page.evaluate(() => ({
      checks: [...document.querySelectorAll('.item-check')].map(box => box.disabled),
      readOnly: [...document.querySelectorAll('.item-text')].map(box => box.readOnly),
      add: document.querySelectorAll('.add-item').length,
      remove: document.querySelectorAll('.item-del').length,
      handles: document.querySelectorAll('.drag').length
    }))
    expect(view).toEqual({ checks: [true], readOnly: [true], add: 0, remove: 0, handles: 0 })
    // The ticked toggle works for viewers too.
    await page.locator('.ticked-toggle').click()
    expect(await shown(page)).toEqual(['a', 'b'])
    expect(await page.evaluate(() => [...document.querySelectorAll('.item-check')].map(box => box.disabled))).toEqual([true, true])
    await page.close()
  })
})

describe('keys', () => {
  it('Enter in the middle splits the entry and focuses the tail at its start', async () => {
    const page = await openList([{ text: 'abcd', indent: 1 }, 'z'])
    await caretIn(page, 0, 2)
    await page.keyboard.press('Enter')
    expect(await stored(page)).toEqual([
      { text: 'ab', checked: false, indent: 1 }, { text: 'cd', checked: false, indent: 1 }, { text: 'z', checked: false, indent: 0 }])
    expect(await focus(page)).toEqual({ text: 'cd', start: 0, end: 0 })
    await page.keyboard.type('x')
    expect(await texts(page)).toEqual(['ab', 'xcd', 'z'])
    await page.close()
  })

  it('Enter moves selected text with the tail instead of deleting it', async () => {
    const page = await openList(['abcd'])
    await page.locator('.item-text').first().focus()
    await page.evaluate(() => document.querySelector('.item-text').setSelectionRange(1, 3))
    await page.keyboard.press('Enter')
    expect(await texts(page)).toEqual(['a', 'bcd'])
    await page.close()
  })

  it('Backspace at the start outdents first, then merges into the entry above', async () => {
    const page = await openList(['ab', { text: 'cd', indent: 1 }])
    await caretIn(page, 1, 0)
    await page.keyboard.press('Backspace')
    expect(await stored(page)).toEqual([{ text: 'ab', checked: false, indent: 0 }, { text: 'cd', checked: false, indent: 0 }])
    expect(await focus(page)).toEqual({ text: 'cd', start: 0, end: 0 })
    await page.keyboard.press('Backspace')
    expect(await texts(page)).toEqual(['abcd'])
    expect(await focus(page)).toEqual({ text: 'abcd', start: 2, end: 2 })
    await page.close()
  })

  it('Backspace at the start of the first entry does nothing; merging skips ticked entries', async () => {
    const page = await openList(['first', { text: 'ticked', checked: true }, 'last'])
    await caretIn(page, 0, 0)
    await page.keyboard.press('Backspace')
    expect(await texts(page)).toEqual(['first', 'ticked', 'last'])
    expect(await focus(page)).toEqual({ text: 'first', start: 0, end: 0 })
    await caretIn(page, 1, 0)
    await page.keyboard.press('Backspace')
    expect(await texts(page)).toEqual(['firstlast', 'ticked'])
    await page.close()
  })

  it('Backspace elsewhere and with a selection edits the text as usual', async () => {
    const page = await openList(['ab', 'cd'])
    await caretIn(page, 1, 1)
    await page.keyboard.press('Backspace')
    expect(await texts(page)).toEqual(['ab', 'd'])
    await page.close()
  })

  it('Tab indents, Shift+Tab outdents', async () => {
    const page = await openList(['a', 'b'])
    await caretIn(page, 1, 1)
    await page.keyboard.press('Tab')
    expect((await stored(page))[1].indent).toBe(1)
    expect(await page.locator('.item').nth(1).getAttribute('class')).toBe('item indented')
    expect(await focus(page)).toEqual({ text: 'b', start: 1, end: 1 })
    await page.keyboard.press('Tab')
    expect((await stored(page))[1].indent).toBe(1)
    await page.keyboard.press('Shift+Tab')
    expect((await stored(page))[1].indent).toBe(0)
    expect(await page.locator('.item').nth(1).getAttribute('class')).toBe('item')
    await page.close()
  })

  it('Up and Down move between unticked entries only at the edges of the text', async () => {
    const page = await openList(['one', { text: 'done', checked: true }, 'two', 'three'])
    await caretIn(page, 1, 1)
    await page.keyboard.press('ArrowUp')
    expect((await focus(page)).text).toBe('two')
    await caretIn(page, 1, 0)
    await page.keyboard.press('ArrowUp')
    expect((await focus(page)).text).toBe('one')
    await page.keyboard.press('ArrowUp')
    expect((await focus(page)).text).toBe('one')
    await caretIn(page, 0, 'end')
    await page.keyboard.press('ArrowDown')
    expect((await focus(page)).text).toBe('two')
    await caretIn(page, 2, 'end')
    await page.keyboard.press('ArrowDown')
    expect((await focus(page)).text).toBe('three')
    await page.close()
  })
})

describe('text input', () => {
  it('plain typing writes the whole text and keeps the same box', async () => {
    const page = await openList(['a'])
    await caretIn(page, 0, 'end')
    await page.evaluate(() => { document.querySelector('.item-text').kept = true })
    await page.keyboard.type('bc')
    expect(await texts(page)).toEqual(['abc'])
    expect(await page.evaluate(() => document.querySelector('.item-text').kept)).toBe(true)
    await page.close()
  })

  it('several lines keep the first here and add the others, trimmed and non-blank, below', async () => {
    const page = await openList([{ text: 'x', indent: 1 }, 'after'])
    await caretIn(page, 0, 'end')
    await page.keyboard.insertText('one\n  two  \n \n\tthree')
    expect(await stored(page)).toEqual([
      { text: 'xone', checked: false, indent: 1 }, { text: 'two', checked: false, indent: 1 },
      { text: 'three', checked: false, indent: 1 }, { text: 'after', checked: false, indent: 0 }])
    expect((await focus(page)).text).toBe('xone')
    await page.close()
  })

  it('Shift+Enter splits by the same rule; at the very end it adds nothing', async () => {
    const page = await openList(['abcd'])
    await caretIn(page, 0, 'end')
    await page.keyboard.press('Shift+Enter')
    expect(await texts(page)).toEqual(['abcd'])
    expect(await focus(page)).toEqual({ text: 'abcd', start: 4, end: 4 })
    await caretIn(page, 0, 2)
    await page.keyboard.press('Shift+Enter')
    expect(await texts(page)).toEqual(['ab', 'cd'])
    await page.close()
  })
})

describe('ticks, deletion and adding', () => {
  it('ticking moves the entry to the folded ticked part, with a counting toggle', async () => {
    const page = await openList(['a', 'b', 'c'])
    // The row is rebuilt at once, so a click, not check(), which would look at the new row.
    await page.locator('.item-check').nth(1).click()
    expect(await shown(page)).toEqual(['a', 'c'])
    expect(await page.locator('.ticked-toggle').textContent()).toBe('1 ticked item')
    expect(await page.locator('.ticked-toggle').getAttribute('aria-expanded')).toBe('false')
    await page.locator('.item-check').nth(0).click()
    expect(await page.locator('.ticked-toggle').textContent()).toBe('2 ticked items')
    await page.locator('.ticked-toggle').click()
    expect(await page.locator('.ticked-toggle').getAttribute('aria-expanded')).toBe('true')
    expect(await shown(page)).toEqual(['c', 'a', 'b'])
    expect(await page.evaluate(() => [...document.querySelectorAll('.item.done')].map(row => row.querySelector('.drag')))).toEqual([null, null])
    // Unticking puts it back among the open rows at its place in the array.
    await page.locator('.item.done .item-check').last().click()
    expect(await shown(page)).toEqual(['b', 'c', 'a'])
    expect((await stored(page)).map(entry => entry.checked)).toEqual([true, false, false])
    await page.close()
  })

  it('the delete button removes its entry; the add button appends one and focuses it', async () => {
    const page = await openList(['a', 'b'])
    await page.locator('.item-del').first().click()
    expect(await texts(page)).toEqual(['b'])
    await page.locator('.add-item').click()
    expect(await texts(page)).toEqual(['b', ''])
    expect(await focus(page)).toEqual({ text: '', start: 0, end: 0 })
    await page.keyboard.type('new')
    expect(await texts(page)).toEqual(['b', 'new'])
    await page.close()
  })
})

describe('drag to reorder', () => {
  /** Drags the handle of row `from` onto row `to`, as Chromium's own drag and drop does. */
  async function drag (page, from, to) {
    await page.locator('.checklist .item .drag').nth(from).dragTo(page.locator('.checklist .item').nth(to))
  }

  it.each([
    ['the third onto the first puts it first', 2, 0, ['c', 'a', 'b']],
    ['the first onto the third puts it before the third', 0, 2, ['b', 'a', 'c']],
    ['onto itself changes nothing', 1, 1, ['a', 'b', 'c']]
  ])('%s', async (_name, from, to, expected) => {
    const page = await openList(['a', 'b', { text: 'c', indent: 1 }])
    const before = await page.evaluate(() => window.doc.getArray('items').toArray().map(map => map.get('id')))
    await drag(page, from, to)
    expect(await texts(page)).toEqual(expected)
    expect(await shown(page)).toEqual(expected)
    const after = await stored(page)
    expect(after.find(entry => entry.text === 'c').indent).toBe(1)
    // Moved entries keep their ids.
    const ids = await page.evaluate(() => window.doc.getArray('items').toArray().map(map => map.get('id')))
    expect([...ids].sort()).toEqual([...before].sort())
    expect(await page.evaluate(() => document.querySelectorAll('.dragging, .drop').length)).toBe(0)
    await page.close()
  })

  it('a move of an entry deleted meanwhile on another device does nothing', async () => {
    const page = await openList(['a', 'b', 'c'])
    const result = await page.evaluate(() => {
      const row = document.querySelectorAll('.checklist .item')[0]
      const data = new DataTransfer()
      data.setData('text/x-item', 'no-such-entry')
      row.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }))
      const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true })
      row.dispatchEvent(drop)
      return drop.defaultPrevented
    })
    expect(result).toBe(true)
    expect(await texts(page)).toEqual(['a', 'b', 'c'])
    await page.close()
  })
})

describe('changes from another device', () => {
  it('an entry added elsewhere while typing rebuilds the rows and keeps focus and caret', async () => {
    const page = await openList(['first', 'second'])
    await caretIn(page, 1, 'end')
    await page.keyboard.type(' he')
    await page.evaluate(() => {
      window.other.getArray('items').insert(0, [window.t.newItem('from elsewhere')])
    })
    await page.waitForFunction(() => document.querySelectorAll('.checklist .item').length === 3)
    expect(await focus(page)).toEqual({ text: 'second he', start: 9, end: 9 })
    await page.keyboard.type('llo')
    expect(await texts(page)).toEqual(['from elsewhere', 'first', 'second hello'])
    expect(await page.evaluate(() => window.other.getArray('items').toArray().map(map => map.get('text'))))
      .toEqual(['from elsewhere', 'first', 'second hello'])
    await page.close()
  })

  it('a remote edit of the entry being typed in shows the stored text, caret kept within it', async () => {
    const page = await openList(['abcdef'])
    await caretIn(page, 0, 4)
    await page.evaluate(() => { window.other.getArray('items').get(0).set('text', 'xy') })
    await page.waitForFunction(() => document.querySelector('.item-text').value === 'xy')
    expect(await focus(page)).toEqual({ text: 'xy', start: 2, end: 2 })
    await page.close()
  })
})
