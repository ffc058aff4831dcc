// A checklist from the keyboard and for a screen reader, in Chromium with the whole client booted
// against the real stand-in: no entry traps the keyboard, every control of the open checklist is
// reached without closing it, the card's checklist is a list, and a checklist past the bound is
// refused with its reason while one at the bound opens and takes no more.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { ENTRY_KEYS_TEXT, FULL_LIST_TEXT } from '../../../../client/editor/checklist.js'
import { MAX_CHECKLIST_ITEMS } from '../../../../client/editor/limits.js'
import { WAIT, cardOf, expectFailures, startHarness, unexpectedErrors } from './harness.js'

let harness
const pages = []

beforeAll(async () => {
  harness = await startHarness()
})

afterEach(async () => {
  for (const page of pages.splice(0)) {
    await page.close()
    expect(unexpectedErrors(page)).toEqual([])
  }
})

afterAll(async () => {
  await harness?.close()
})

async function freshDevice () {
  const person = await harness.person({ name: 'Ada Lovelace' })
  const page = await harness.openAs(person)
  pages.push(page)
  // Key presses go to the page in front.
  await page.bringToFront()
  return { person, page }
}

/** What has the focus, in words: a checklist entry by its text, a control by its name. */
const focusedControl = page => page.evaluate(() => {
  const active = document.activeElement
  if (active === null || active === document.body) return 'nothing'
  if (active.classList.contains('item-text')) return 'entry ' + active.value
  const name = active.getAttribute('aria-label') || active.getAttribute('title') || active.textContent.trim() || active.value
  return `${active.tagName.toLowerCase()} ${name}`
})

/**
 * Every control Tab can reach in the open panel, named as `focusedControl` names them; each is
 * marked with its place, which `focusedStop` reads.
 */
const panelStops = page => page.evaluate(() => {
  const card = document.querySelector('.editor-panel .editor-card')
  return [...card.querySelectorAll('button, [href], input, textarea, select, [contenteditable="true"], [tabindex]')]
    .filter(element => element.tabIndex >= 0 && !element.hasAttribute('disabled') && !element.hidden && element.getClientRects().length > 0)
    .map((element, index) => {
      element.dataset.stop = String(index)
      if (element.classList.contains('item-text')) return 'entry ' + element.value
      const name = element.getAttribute('aria-label') || element.getAttribute('title') || element.textContent.trim() || element.value
      return `${element.tagName.toLowerCase()} ${name}`
    })
})

const focusedStop = page => page.evaluate(() => Number(document.activeElement?.dataset.stop ?? -1))

const panelOpen = page => page.evaluate(() => document.querySelector('.editor-panel') !== null)

/** The accessible description Chromium gives the focused element. */
async function focusedDescription (page) {
  const cdp = await page.context().newCDPSession(page)
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 })
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.editor-panel .item-text:focus' })
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false })
    return nodes[0]?.description?.value ?? null
  } finally {
    await cdp.detach()
  }
}

describe('the keyboard in a checklist', () => {
  it('reaches every control of the open checklist from its first entry without closing it', async () => {
    const { page } = await freshDevice()
    const id = await page.evaluate(() => window.t.makeNote({
      kind: 'list', title: 'Errands', items: [{ text: 'Bread' }, { text: 'Milk', indent: 1 }, { text: 'Eggs' }, { text: 'Stamps', checked: true }, { text: 'Tea '.repeat(60) }]
    }))
    // Opened from its card with Enter, the checklist starts in its first entry.
    await cardOf(page, id).focus()
    await page.keyboard.press('Enter')
    await expect.poll(() => focusedControl(page), WAIT).toBe('entry Bread')
    expect(await focusedDescription(page)).toBe(ENTRY_KEYS_TEXT)
    // Every entry shows its whole text, the one that wraps too.
    await expect.poll(() => page.evaluate(() => [...document.querySelectorAll('.editor-panel .item-text')]
      .map(box => box.clientHeight > 0 && box.scrollHeight <= box.clientHeight + 1)), WAIT).toEqual([true, true, true, true])
    expect(await page.evaluate(() => {
      const boxes = document.querySelectorAll('.editor-panel .item-text')
      return boxes[3].clientHeight > 2 * boxes[0].clientHeight
    })).toBe(true)

    // Tab is still the indent's, and Shift+Tab the outdent's; with nothing to outdent, Shift+Tab
    // moves back to the entry's tick box.
    await page.keyboard.press('Tab')
    await expect.poll(() => page.locator('.editor-panel .item').first().getAttribute('class'), WAIT).toBe('item indented')
    expect(await focusedControl(page)).toBe('entry Bread')
    await page.keyboard.press('Shift+Tab')
    await expect.poll(() => page.locator('.editor-panel .item').first().getAttribute('class'), WAIT).toBe('item')
    await page.keyboard.press('Shift+Tab')
    await expect.poll(() => focusedControl(page), WAIT).toBe('input Done: Bread')
    await page.keyboard.press('Tab')
    await expect.poll(() => focusedControl(page), WAIT).toBe('entry Bread')

    // Escape leaves the entry for the add button; the note stays open.
    await page.keyboard.press('Escape')
    await expect.poll(() => focusedControl(page), WAIT).toBe('button List item')
    expect(await panelOpen(page)).toBe(true)

    // Tab on controls and Ctrl+Tab on entries go all the way round the panel; nothing is missed,
    // nothing indented and nothing closed on the way.
    const stops = await panelStops(page)
    const reached = new Set()
    for (let step = 0; step < stops.length + 2; step++) {
      const now = await focusedStop(page)
      reached.add(now)
      await page.keyboard.press(stops[now]?.startsWith('entry ') ? 'Control+Tab' : 'Tab')
      await expect.poll(() => focusedStop(page), WAIT).not.toBe(now)
    }
    expect([...reached].sort((a, b) => a - b)).toEqual(stops.map((_, index) => index))
    expect(stops).toEqual(expect.arrayContaining(['entry Bread', 'entry Milk', 'entry Eggs', 'button List item', 'button Close']))
    expect(await page.evaluate(id => window.t.contentOf(id).items.map(item => item.indent), id)).toEqual([0, 1, 0, 0, 0])
    expect(await panelOpen(page)).toBe(true)

    // Ctrl+Shift+Tab goes back from an entry without touching its indent.
    await page.locator('.editor-panel .item-text').nth(1).focus()
    await page.keyboard.press('Control+Shift+Tab')
    await expect.poll(() => focusedControl(page), WAIT).toBe('input Done: Milk')

    // From the add button, Escape closes the note.
    await page.locator('.editor-panel .item-text').nth(2).focus()
    await page.keyboard.press('Escape')
    await expect.poll(() => focusedControl(page), WAIT).toBe('button List item')
    await page.keyboard.press('Escape')
    await expect.poll(() => panelOpen(page), WAIT).toBe(false)
  })
})

describe('a checklist on a card', () => {
  it('is a list of items whose tick boxes say they are not ticked, tickable or not', async () => {
    const { page } = await freshDevice()
    const items = [{ text: 'Bread' }, { text: 'Milk', indent: 1 }, { text: 'Stamps', checked: true }]
    const [mine, binned] = await page.evaluate(items => {
      const { makeNote, store } = window.t
      const mine = makeNote({ kind: 'list', title: 'Errands', items })
      const binned = makeNote({ kind: 'list', title: 'Old errands', items })
      store.setSharedField(store.notesById.get(binned), 'binned', true)
      return [mine, binned]
    }, items)
    await cardOf(page, mine).waitFor(WAIT)
    expect(await cardOf(page, mine).locator('.card-items').ariaSnapshot()).toBe([
      '- list:',
      '  - listitem:',
      '    - checkbox "Tick Bread"',
      '    - text: Bread',
      '  - listitem:',
      '    - checkbox "Tick Milk"',
      '    - text: Milk'
    ].join('\n'))
    await page.evaluate(() => { location.hash = '#/bin' })
    await cardOf(page, binned).waitFor(WAIT)
    expect(await cardOf(page, binned).locator('.card-items').ariaSnapshot()).toBe([
      '- list:',
      '  - listitem:',
      '    - checkbox "Done" [disabled]',
      '    - text: Bread',
      '  - listitem:',
      '    - checkbox "Done" [disabled]',
      '    - text: Milk'
    ].join('\n'))
  })
})

describe('the bound on entries', () => {
  it('opens a checklist at the bound and adds no entry past it; one past the bound is refused with the reason', async () => {
    const { page } = await freshDevice()
    // The stand-in refuses the longer one too, and the sync says so in the console.
    expectFailures(page, /couldn't be synced|checklist has more than/i)
    const [full, over] = await page.evaluate(count => [count, count + 1].map(length =>
      window.t.makeNote({ kind: 'list', title: `${length} entries`, items: Array.from({ length }, (_, i) => ({ text: `entry ${i + 1}` })) })
    ), MAX_CHECKLIST_ITEMS)

    await page.evaluate(id => { location.hash = '#/note/' + id }, full)
    await page.waitForFunction(count => document.querySelectorAll('.editor-panel .item').length === count, MAX_CHECKLIST_ITEMS, WAIT)
    await page.locator('.editor-panel .item-text').last().focus()
    await page.keyboard.press('End')
    await page.keyboard.press('Enter')
    await page.waitForFunction(text => [...document.querySelectorAll('.toast')].some(toast => toast.textContent.includes(text)), FULL_LIST_TEXT, WAIT)
    await page.locator('.editor-panel .add-item').click()
    expect(await page.evaluate(id => window.t.contentOf(id).items.length, full)).toBe(MAX_CHECKLIST_ITEMS)
    expect(await page.locator('.editor-panel .item').count()).toBe(MAX_CHECKLIST_ITEMS)
    // The add button has the focus, so Escape closes.
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => document.querySelector('.editor-panel') === null, null, WAIT)

    await page.evaluate(id => { location.hash = '#/note/' + id }, over)
    const said = `Couldn't open this note: its checklist has more than ${MAX_CHECKLIST_ITEMS.toLocaleString('en-GB')} items, more than the editor can show.`
    await page.waitForFunction(text => [...document.querySelectorAll('.toast')].some(toast => toast.textContent.includes(text)), said, WAIT)
    expect(await page.evaluate(() => document.querySelector('.editor-panel') === null && !document.body.classList.contains('editing'))).toBe(true)
  })
})
