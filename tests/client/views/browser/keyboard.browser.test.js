// The app from the keyboard alone and as a screen reader hears it, in Chromium with the whole
// client booted against the real stand-in: where the focus goes after each action, the narrow
// drawer, what the status region says, and moving checklist entries with Alt and the arrows.
// Every step is a real key press; screenshots go to TESSIK_SCREENSHOTS or a temporary folder.

import os from 'node:os'
import path from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import { fromB64 } from '../../../service/helpers.js'
import { WAIT, cardOf, startHarness, syncPage, unexpectedErrors } from './harness.js'

const SHOTS = process.env.TESSIK_SCREENSHOTS || path.join(os.tmpdir(), 'tessik-look-screens')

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

async function freshDevice (hash) {
  const person = await harness.person({ name: 'Ada Lovelace' })
  const page = await harness.openAs(person, hash)
  pages.push(page)
  // Key presses go to the page in front.
  await page.bringToFront()
  return { person, page }
}

/** Where the focus is, in words a test can compare. */
const focusNow = page => page.evaluate(() => {
  const active = document.activeElement
  if (active === null || active === document.body) return 'body'
  const where = active.closest('.editor-panel') ? 'editor ' : active.closest('nav.side') ? 'sidebar ' : active.closest('dialog') ? 'dialog ' : ''
  if (active.matches('article.card')) return where + 'card ' + active.getAttribute('aria-label')
  if (active.matches('h1')) return where + 'heading ' + active.textContent
  const name = active.getAttribute('aria-label') || active.textContent?.trim() || active.tagName
  return where + active.tagName.toLowerCase() + ' ' + name
})

/** Waits until the focus is `expected` (a text from `focusNow`), and fails with where it is else. */
async function focusBecomes (page, expected) {
  const deadline = Date.now() + WAIT.timeout
  let now = await focusNow(page)
  while (now !== expected && Date.now() < deadline) {
    await page.waitForTimeout(50)
    now = await focusNow(page)
  }
  expect(now).toBe(expected)
}

/** Focuses a control as the keyboard would reach it, then presses `key` on it. */
async function pressOn (locator, key = 'Enter') {
  await locator.focus()
  await locator.press(key)
}

/**
 * The roles and names of what Chromium's accessibility tree exposes (its ignored nodes left
 * out, as a screen reader never meets them), as "role name" lines.
 */
async function accessibleNames (page) {
  const session = await page.context().newCDPSession(page)
  const { nodes } = await session.send('Accessibility.getFullAXTree')
  await session.detach()
  return nodes.filter(node => !node.ignored && node.name?.value)
    .map(node => `${node.role?.value} ${node.name.value}`)
}

/** What the status region says now. */
const said = page => page.evaluate(() => document.querySelector('.toasts .sr-only')?.textContent ?? null)

describe('the focus after an action', () => {
  it('goes to the next card, else the previous one, else the heading; a route to the new heading', async () => {
    const { page } = await freshDevice()
    const ids = {}
    for (const title of ['First', 'Second', 'Third']) {
      ids[title] = await page.evaluate(title => window.t.makeNote({ title, text: ['Words'] }), title)
      await cardOf(page, ids[title]).waitFor(WAIT)
    }
    // On the service before one is deleted for good, which a note it never had would meet with 404.
    await syncPage(page)
    // Newest first: Third, Second, First.
    await pressOn(cardOf(page, ids.Second).getByTitle('Archive'))
    await focusBecomes(page, 'card First')
    await pressOn(cardOf(page, ids.First).getByTitle('More'))
    await page.waitForSelector('.menu', WAIT)
    await pressOn(page.getByRole('menuitem', { name: 'Move to the bin' }))
    await focusBecomes(page, 'card Third')
    expect(await page.locator('.toast').first().textContent()).toContain('Note moved to the bin')

    // A sidebar link taken with Enter starts the new view at its heading.
    await pressOn(page.locator('nav.side a', { hasText: 'Archive' }))
    await focusBecomes(page, 'heading Archive')
    await pressOn(cardOf(page, ids.Second).getByTitle('Unarchive'))
    await focusBecomes(page, 'heading Archive')
    expect(await page.locator('main h1').ariaSnapshot()).toBe('- heading "Archive" [level=1]')
    await page.screenshot({ path: path.join(SHOTS, 'keyboard-heading-light.png') })
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.screenshot({ path: path.join(SHOTS, 'keyboard-heading-dark.png') })
    await page.emulateMedia({ colorScheme: 'light' })

    // Back in Notes: Save in the reminder box leaves the focus on the card it was set on.
    await pressOn(page.locator('nav.side a', { hasText: 'Notes' }).first())
    await focusBecomes(page, 'heading Notes')
    await pressOn(cardOf(page, ids.Third).getByTitle('Remind me'))
    await page.waitForSelector('.menu .reminder-box', WAIT)
    await pressOn(page.locator('.menu button', { hasText: 'Save' }))
    await page.waitForFunction(id => document.querySelector(`article.card[data-id="${id}"] .chip`) !== null, ids.Third, WAIT)
    const afterSave = await focusNow(page)
    expect(afterSave === 'card Third' || afterSave === 'button Remind me', afterSave).toBe(true)
    expect(await page.evaluate(() => document.activeElement.closest('article.card')?.getAttribute('aria-label'))).toBe('Third')

    // "Empty the bin" goes with the notes it deleted: the focus goes to the heading.
    await pressOn(page.locator('nav.side a', { hasText: 'Bin' }))
    await focusBecomes(page, 'heading Bin')
    await pressOn(page.getByRole('button', { name: 'Empty the bin' }))
    await page.waitForSelector('dialog[open]', WAIT)
    await focusBecomes(page, 'dialog button Cancel')
    await page.keyboard.press('Tab')
    await page.keyboard.press('Enter')
    await page.waitForSelector('main .empty', WAIT)
    await focusBecomes(page, 'heading Bin')
  })

  it('making a notebook shows it from its heading; Settings from the account menu gives the focus back to the account button', async () => {
    const { page } = await freshDevice()
    await pressOn(page.getByRole('button', { name: 'New notebook' }))
    await page.waitForSelector('dialog[open] input', WAIT)
    await focusBecomes(page, 'dialog input New notebook')
    await page.keyboard.type('Garden')
    await page.keyboard.press('Enter')
    await focusBecomes(page, 'heading Garden')

    const account = page.locator('header button.avatar')
    await pressOn(account)
    await page.waitForSelector('.menu', WAIT)
    await pressOn(page.getByRole('menuitem', { name: 'Settings, import and export' }))
    await page.waitForSelector('dialog.settings[open]', WAIT)
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => document.querySelector('dialog.settings') === null, null, WAIT)
    // The account button is named with the initials it shows.
    await focusBecomes(page, 'button ' + await account.getAttribute('aria-label'))
    expect(await page.evaluate(() => location.hash)).not.toBe('#/settings')
  })

  it('stays in the open editor after its Notebook menu and after "Earlier versions" closes', async () => {
    const { page } = await freshDevice()
    await page.evaluate(() => window.t.store.createNotebook('Garden'))
    const id = await page.evaluate(() => window.t.makeNote({ title: 'Seeds', text: ['Sow in spring'] }))
    await pressOn(cardOf(page, id))
    await page.waitForSelector('.editor-panel', WAIT)
    const notebook = page.locator('.editor-panel').getByRole('button', { name: 'Notebook', exact: true })
    await pressOn(notebook)
    await page.waitForSelector('.menu', WAIT)
    await pressOn(page.getByRole('menuitem', { name: 'Garden' }))
    await page.waitForFunction(() => document.querySelector('.editor-panel .chip')?.textContent === 'Garden', null, WAIT)
    await focusBecomes(page, 'editor button Notebook')

    await pressOn(page.locator('.editor-panel').getByRole('button', { name: 'More', exact: true }))
    await page.waitForSelector('.menu', WAIT)
    await pressOn(page.getByRole('menuitem', { name: 'Earlier versions' }))
    await page.waitForSelector('dialog[open]', WAIT)
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => document.querySelector('dialog') === null, null, WAIT)
    await focusBecomes(page, 'editor button More')
    expect(await page.locator('.editor-panel').count()).toBe(1)
  })
})

describe('the narrow drawer', () => {
  it('is modal while open: what lies under it is inert, Tab stays in it, Escape closes it back to "Menu"', async () => {
    const { page } = await freshDevice()
    await page.setViewportSize({ width: 460, height: 800 })
    const menuButton = page.getByRole('button', { name: 'Menu' })
    expect(await menuButton.ariaSnapshot()).toBe('- button "Menu"')
    expect(await menuButton.getAttribute('aria-expanded')).toBe('false')
    await pressOn(menuButton)
    await focusBecomes(page, 'sidebar a Notes')
    expect(await page.evaluate(() => [
      document.querySelector('header.topbar').inert, document.querySelector('main').inert
    ])).toEqual([true, true])
    // Under the drawer nothing is left for a screen reader: not the search box, not the composer.
    const tree = await accessibleNames(page)
    expect(tree).not.toContain('searchbox Search your notes')
    expect(tree).not.toContain('button Take a note…')
    expect(tree).not.toContain('button Menu')
    expect(tree).toContain('navigation Views')
    expect(tree).toContain('link Archive')
    await page.screenshot({ path: path.join(SHOTS, 'keyboard-drawer-light-460.png') })
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.screenshot({ path: path.join(SHOTS, 'keyboard-drawer-dark-460.png') })
    await page.emulateMedia({ colorScheme: 'light' })

    const stops = await page.evaluate(() => [...document.querySelectorAll('nav.side a, nav.side button')].length)
    for (let k = 0; k < stops + 2; k++) {
      await page.keyboard.press('Tab')
      const where = await focusNow(page)
      expect(where.startsWith('sidebar ') || where === 'body', where).toBe(true)
    }
    await page.keyboard.press('Escape')
    await focusBecomes(page, 'button Menu')
    expect(await menuButton.getAttribute('aria-expanded')).toBe('false')
    expect(await page.evaluate(() => [document.body.classList.contains('side-open'), document.querySelector('main').inert])).toEqual([false, false])

    // A link in the drawer closes it and starts the view at its heading.
    await menuButton.press('Enter')
    expect(await menuButton.getAttribute('aria-expanded')).toBe('true')
    await pressOn(page.locator('nav.side a', { hasText: 'Archive' }))
    await focusBecomes(page, 'heading Archive')
    expect(await page.evaluate(() => [document.body.classList.contains('side-open'), document.querySelector('header.topbar').inert])).toEqual([false, false])
    expect(await menuButton.getAttribute('aria-expanded')).toBe('false')
  })
})

describe('what is said', () => {
  it('the status region is there from the start and says search counts and going offline', async () => {
    const { page } = await freshDevice()
    expect(await said(page)).toBe('')
    await page.evaluate(() => window.t.makeNote({ title: 'Garden plan', text: ['Beans'] }))
    await page.evaluate(() => window.t.makeNote({ title: 'Shopping', text: ['Milk'] }))
    await page.locator('input.search').focus()
    await page.keyboard.type('garden')
    await page.waitForFunction(() => document.querySelector('.toasts .sr-only')?.textContent === '1 note found.', null, WAIT)
    await page.keyboard.press('Escape')
    await page.keyboard.type('zzz')
    await page.waitForFunction(() => document.querySelector('.toasts .sr-only')?.textContent === '0 notes found.', null, WAIT)

    await page.context().setOffline(true)
    await page.evaluate(() => window.dispatchEvent(new Event('offline')))
    await page.evaluate(() => window.t.engine.syncNow()).catch(() => {})
    await page.waitForFunction(() => document.querySelector('.toasts .sr-only')?.textContent?.startsWith('Offline'), null, WAIT)
    await page.context().setOffline(false)
  })
})

describe('checklist entries by keyboard', () => {
  it('Alt+Up and Alt+Down move the focused entry among the unticked ones, keep the caret and say where it went', async () => {
    const { person, page } = await freshDevice()
    const id = await page.evaluate(() => window.t.makeNote({
      kind: 'list',
      title: 'Errands',
      items: [{ text: 'Bread' }, { text: 'Stamps', checked: true }, { text: 'Milk' }, { text: 'Eggs' }]
    }))
    const order = () => page.evaluate(id => window.t.contentOf(id).items.map(item => item.text), id)
    const before = await page.evaluate(id => window.t.contentOf(id).items.map(item => item.id), id)
    await pressOn(cardOf(page, id))
    await page.waitForSelector('.editor-panel .item-text', WAIT)
    const eggs = page.locator('.editor-panel textarea.item-text').nth(2)
    expect(await eggs.inputValue()).toBe('Eggs')
    await eggs.focus()
    await page.keyboard.press('End')
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('Alt+ArrowUp')
    await page.waitForFunction(id => window.t.contentOf(id).items.map(item => item.text).join() === 'Bread,Stamps,Eggs,Milk', id, WAIT)
    // The caret is where it was, in the entry that moved.
    expect(await page.evaluate(() => [document.activeElement.value, document.activeElement.selectionStart])).toEqual(['Eggs', 3])
    await page.waitForFunction(() => document.querySelector('.toasts .sr-only')?.textContent === 'Moved up to 2 of 3.', null, WAIT)

    // Past the ticked entry, which keeps its place; at the top nothing moves.
    await page.keyboard.press('Alt+ArrowUp')
    await page.waitForFunction(id => window.t.contentOf(id).items.map(item => item.text).join() === 'Eggs,Bread,Stamps,Milk', id, WAIT)
    await page.keyboard.press('Alt+ArrowUp')
    expect(await order()).toEqual(['Eggs', 'Bread', 'Stamps', 'Milk'])
    await page.waitForFunction(() => document.querySelector('.toasts .sr-only')?.textContent === 'Moved up to 1 of 3.', null, WAIT)
    await page.keyboard.press('Alt+ArrowDown')
    await page.keyboard.press('Alt+ArrowDown')
    await page.waitForFunction(id => window.t.contentOf(id).items.map(item => item.text).join() === 'Bread,Stamps,Milk,Eggs', id, WAIT)
    await page.waitForFunction(() => document.querySelector('.toasts .sr-only')?.textContent === 'Moved down to 3 of 3.', null, WAIT)
    expect(await focusNow(page)).toBe('editor textarea List item')
    expect(await page.evaluate(() => [document.activeElement.value, document.activeElement.selectionStart])).toEqual(['Eggs', 3])
    // The entries keep their ids: a move, not a new entry.
    expect((await page.evaluate(id => window.t.contentOf(id).items.map(item => item.id), id)).sort()).toEqual([...before].sort())
    await page.screenshot({ path: path.join(SHOTS, 'keyboard-checklist-moved.png') })

    // Like a drag, the move goes to the service: what it holds reads in the new order.
    await syncPage(page)
    const { pages: pulled } = await person.pullAll()
    const doc = new Y.Doc()
    for (const entry of pulled.flatMap(part => part.notes).filter(entry => entry.id === id)) {
      for (const update of entry.updates ?? []) Y.applyUpdate(doc, fromB64(update))
    }
    expect(doc.getArray('items').toArray().map(item => item.get('text'))).toEqual(['Bread', 'Stamps', 'Milk', 'Eggs'])
    doc.destroy()
    // Escape leaves the entry for the add button first, and closes from there.
    await page.keyboard.press('Escape')
    await focusBecomes(page, 'editor button List item')
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => !document.querySelector('.editor-panel'), null, WAIT)
    await focusBecomes(page, 'card Errands')
  })
})
