// Where the keyboard stays when something else moves, in Chromium with the whole client booted
// against the real stand-in, every step a real key press: Escape in a prompt opened from the
// narrow drawer closes the prompt alone, and the search box keeps the focus across a route change.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { WAIT, startHarness, unexpectedErrors } from './harness.js'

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

describe('a prompt opened from the narrow drawer', () => {
  it('closes alone on Escape: the drawer stays open, and a second Escape closes it back to "Menu"', async () => {
    const person = await harness.person({ name: 'Grace Hopper' })
    const page = await harness.openAs(person)
    pages.push(page)
    await page.bringToFront()
    await page.setViewportSize({ width: 460, height: 800 })
    const menuButton = page.getByRole('button', { name: 'Menu' })
    await menuButton.focus()
    await menuButton.press('Enter')
    await page.waitForFunction(() => document.body.classList.contains('side-open'), null, WAIT)
    const newNotebook = page.locator('nav.side').getByRole('button', { name: 'New notebook' })
    await newNotebook.focus()
    await newNotebook.press('Enter')
    await page.waitForFunction(() => document.querySelector('dialog[open]') !== null, null, WAIT)
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => document.querySelector('dialog[open]') === null, null, WAIT)
    expect(await page.evaluate(() => [document.body.classList.contains('side-open'), document.querySelector('main').inert])).toEqual([true, true])
    expect(await menuButton.getAttribute('aria-expanded')).toBe('true')
    await page.waitForFunction(() => document.activeElement?.closest('nav.side') !== null, null, WAIT)

    await page.keyboard.press('Escape')
    await page.waitForFunction(() => !document.body.classList.contains('side-open'), null, WAIT)
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Menu', null, WAIT)
  })
})

describe('the search box across a route change', () => {
  it('keeps the focus, so what is typed next still goes into it', async () => {
    const person = await harness.person({ name: 'Grace Hopper' })
    const page = await harness.openAs(person)
    pages.push(page)
    await page.bringToFront()
    await page.evaluate(() => window.t.makeNote({ title: 'Garden plan', text: ['Beans'] }))
    const search = page.locator('input.search')
    await search.focus()
    await page.keyboard.type('gar')
    // The view changes under the search box (the history's Back, a link from outside).
    await page.evaluate(() => { location.hash = '#/archive' })
    await page.waitForFunction(() => document.querySelector('main h1')?.textContent === 'Archive', null, WAIT)
    await page.keyboard.type('den')
    await page.waitForFunction(() => document.querySelector('input.search').value === 'garden', null, WAIT)
    expect(await page.evaluate(() => document.activeElement === document.querySelector('input.search'))).toBe(true)
  })
})
