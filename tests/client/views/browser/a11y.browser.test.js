// What a keyboard or screen-reader user meets, in Chromium with the whole client booted against
// the real stand-in: axe-core's WCAG 2.2 AA rules on the main screens in both schemes, the
// keyboard paths of menus, swatches and the formatting toolbar driven by real key presses, the
// names and states in the accessibility tree, and contrast computed from the styles in use.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { WAIT, cardOf, startHarness, syncPage, unexpectedErrors } from './harness.js'

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const WCAG_22_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']
const SHOTS = process.env.TESSIK_SHOTS_DIR ?? path.join(os.tmpdir(), 'tessik-a11y-shots')
const LINKS = {
  site: 'https://tessik.example/', privacy: 'https://tessik.example/privacy', cookies: 'https://tessik.example/cookies', account: 'https://id.tessik.example/account'
}
const COLOURS = ['default', 'red', 'orange', 'yellow', 'green', 'teal', 'blue', 'darkblue', 'purple', 'pink', 'brown', 'grey']

let harness
const pages = []

beforeAll(async () => {
  // Settings shows the About links a real build is given.
  harness = await startHarness({ define: { __TESSIK_LINKS__: JSON.stringify(LINKS) } })
  fs.mkdirSync(SHOTS, { recursive: true })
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

/** A fresh user, Kim Baker (initials KB), signed in on a new page. */
async function freshDevice (hash) {
  const person = await harness.person({ name: 'Kim Baker' })
  const page = await harness.openAs(person, hash)
  pages.push(page)
  return { person, page }
}

/** Turns the page to a colour scheme and waits until its colour transitions have ended. */
async function useScheme (page, scheme) {
  await page.emulateMedia({ colorScheme: scheme })
  await page.waitForFunction(() => document.getAnimations().every(animation => !(animation instanceof CSSTransition)), null, WAIT)
}

/** Notes of every kind the grid shows: coloured, pinned, a checklist, one with a reminder. */
async function fillGrid (page) {
  return page.evaluate(() => {
    const { store, makeNote } = window.t
    const ids = {
      plan: makeNote({ title: 'Plan', text: ['Dig the beds', 'Sow beans'] }),
      list: makeNote({ title: 'Shopping', kind: 'list', items: [{ text: 'Milk' }, { text: 'Bread', checked: true }] }),
      sand: makeNote({ title: 'Sand note', text: ['On yellow'] }),
      coral: makeNote({ title: 'Coral note', text: ['On red'] })
    }
    store.setSharedField(store.notesById.get(ids.sand), 'colour', 'yellow')
    store.setSharedField(store.notesById.get(ids.coral), 'colour', 'red')
    store.setUserField(store.notesById.get(ids.plan), 'pinned', true)
    store.setSharedField(store.notesById.get(ids.plan), 'reminder', { at: new Date(Date.now() + 3600e3).toISOString(), repeat: 'none' })
    return ids
  })
}

/** Waits until a note's card is in the grid. */
const cardShown = (page, id) => cardOf(page, id).waitFor(WAIT)

/** Opens a note in the editor and waits for its body. */
async function openEditor (page, id) {
  await page.evaluate(value => { location.hash = '#/note/' + value }, id)
  await page.locator('.editor-panel .editor-card').waitFor(WAIT)
  await page.locator('.editor-panel .ProseMirror, .editor-panel .checklist .item').first().waitFor(WAIT)
}

/** Closes whatever is open over the grid: menus, dialogs and the editor. */
async function closeAll (page) {
  await page.evaluate(async () => {
    window.t.kit.closeMenu()
    for (const box of document.querySelectorAll('dialog[open]')) box.close()
    if (location.hash.startsWith('#/note/') || location.hash === '#/settings') location.hash = '#/notes'
  })
  await page.locator('.editor-panel').waitFor({ state: 'detached', ...WAIT })
  await page.locator('dialog[open]').waitFor({ state: 'detached', ...WAIT })
}

/** The serious and critical violations axe-core finds on the page, one line each. */
async function axeViolations (page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE_SOURCE })
  return page.evaluate(async tags => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] })
    return result.violations
      .filter(violation => violation.impact === 'serious' || violation.impact === 'critical')
      .map(violation => `${violation.id} (${violation.impact}): ${violation.nodes.map(node => node.target.join(' ')).slice(0, 4).join(', ')}`)
  }, WCAG_22_AA)
}

/** Where the keyboard focus is: a short description of the focused element. */
const focused = page => page.evaluate(() => {
  const node = document.activeElement
  if (node === null || node === document.body) return 'body'
  return node.getAttribute('aria-label') ?? node.getAttribute('title') ?? node.textContent.trim()
})

/** Presses Tab (or Shift+Tab) until `test` holds for the focused element; the number of presses. */
async function tabUntil (page, test, { back = false, limit = 40 } = {}) {
  for (let count = 1; count <= limit; count++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab')
    if (await page.evaluate(test)) return count
  }
  return Infinity
}

// WCAG's relative luminance and contrast ratio of two colours given as rgb() or rgba() text;
// a colour with alpha is laid over the background first.
const CONTRAST = `
  const parse = text => {
    const srgb = text.match(/color\\(srgb ([^)]+)\\)/)
    if (srgb) { const p = srgb[1].split(/[ /]+/).filter(Boolean).map(Number); return [p[0] * 255, p[1] * 255, p[2] * 255, p[3] ?? 1] }
    const m = text.match(/rgba?\\(([^)]+)\\)/)
    const p = m ? m[1].split(/[ ,/]+/).filter(Boolean).map(Number) : [0, 0, 0, 0]
    return [p[0], p[1], p[2], p[3] ?? 1]
  }
  const over = (top, below) => top.slice(0, 3).map((v, i) => v * top[3] + below[i] * (1 - top[3])).concat(1)
  const lum = c => { const [r, g, b] = c.slice(0, 3).map(v => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4 }); return 0.2126 * r + 0.7152 * g + 0.0722 * b }
  const ratio = (fg, bg) => { const b = parse(bg); const f = over(parse(fg), b); const [x, y] = [lum(f), lum(b)]; return Math.round((Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05) * 100) / 100 }
  const paint = value => { const probe = document.createElement('div'); probe.style.background = value; document.body.append(probe); const c = getComputedStyle(probe).backgroundColor; probe.remove(); return c }
  const backgroundOf = node => { for (let n = node; n; n = n.parentElement) { const c = getComputedStyle(n).backgroundColor; if (parse(c)[3] > 0) return c } return getComputedStyle(document.body).backgroundColor }
`
/** Runs `body` in the page with the contrast helpers above in scope. */
const withContrast = (page, body, arg) => page.evaluate(([source, code, value]) =>
  // eslint-disable-next-line no-new-func
  new Function('arg', source + code)(value), [CONTRAST, body, arg])

describe('axe-core finds no serious or critical violation', { timeout: 240_000 }, () => {
  for (const scheme of ['light', 'dark']) {
    it(`on the grid, the editor, the menus, Settings, Share and the bin's confirmation, ${scheme}`, async () => {
      const { page } = await freshDevice()
      await useScheme(page, scheme)
      const ids = await fillGrid(page)
      await cardShown(page, ids.coral)
      const found = {}
      const screens = [
        ['grid', async () => {}],
        ['editor', async () => { await openEditor(page, ids.sand) }],
        ['checklist editor', async () => { await openEditor(page, ids.list) }],
        ["a card's menu", async () => {
          await cardOf(page, ids.plan).hover()
          await cardOf(page, ids.plan).getByRole('button', { name: 'More' }).click()
          await page.locator('.menu').waitFor(WAIT)
        }],
        ['reminder box', async () => {
          await cardOf(page, ids.plan).hover()
          await cardOf(page, ids.plan).getByRole('button', { name: 'Remind me' }).click()
          await page.locator('.menu .reminder-box').waitFor(WAIT)
        }],
        ['colour menu', async () => {
          await cardOf(page, ids.sand).hover()
          await cardOf(page, ids.sand).getByRole('button', { name: 'Colour' }).click()
          await page.locator('.menu .swatches').waitFor(WAIT)
        }],
        ['tags box', async () => {
          await openEditor(page, ids.plan)
          await page.locator('.ed-tools').getByRole('button', { name: 'Tags' }).click()
          await page.locator('.menu .tags-box').waitFor(WAIT)
        }],
        ['Settings', async () => {
          await page.evaluate(() => { location.hash = '#/settings' })
          await page.locator('dialog.settings[open]').waitFor(WAIT)
        }],
        ['Share', async () => {
          await openEditor(page, ids.plan)
          await page.locator('.ed-tools').getByRole('button', { name: 'Share' }).click()
          await page.locator('dialog[open] .dlg-head h2').waitFor(WAIT)
        }],
        ["the bin's confirmation", async () => {
          await page.evaluate(id => window.t.store.setSharedField(window.t.store.notesById.get(id), 'binned', true), ids.coral)
          await page.evaluate(() => { location.hash = '#/bin' })
          await page.getByRole('button', { name: 'Empty the bin' }).click()
          await page.locator('dialog[open]').waitFor(WAIT)
        }]
      ]
      for (const [name, open] of screens) {
        await open()
        // The toasts and transitions of opening settle before the page is read (a spinner goes on).
        await page.waitForFunction(() => document.getAnimations()
          .every(animation => animation.playState !== 'running' || animation.effect?.getComputedTiming().iterations === Infinity), null, WAIT)
        await page.screenshot({ path: path.join(SHOTS, `axe-${scheme}-${name.replace(/\W+/g, '-')}.png`) })
        const violations = await axeViolations(page)
        if (violations.length > 0) found[name] = violations
        await closeAll(page)
      }
      expect(found).toEqual({})
    })
  }
})

describe('pop-ups are what they say they are', { timeout: 120_000 }, () => {
  it('the reminder box, the colour menu and the tags box are dialogs named by their titles; lists stay menus', async () => {
    const { page } = await freshDevice()
    const ids = await fillGrid(page)
    await cardShown(page, ids.plan)
    const rows = []
    const popups = []
    for (const [label, open] of [
      ['Remind me', () => cardOf(page, ids.plan).getByRole('button', { name: 'Remind me' })],
      ['Colour', () => cardOf(page, ids.plan).getByRole('button', { name: 'Colour' })],
      ['More', () => cardOf(page, ids.plan).getByRole('button', { name: 'More' })]
    ]) {
      await cardOf(page, ids.plan).hover()
      await open().click()
      await page.locator('.menu').waitFor(WAIT)
      rows.push([label, await page.evaluate(() => {
        const box = document.querySelector('.menu')
        const labelledBy = box.getAttribute('aria-labelledby')
        return [box.getAttribute('role'), labelledBy ? document.getElementById(labelledBy)?.textContent : box.getAttribute('aria-label')]
      })])
      // The button says what it opens, and whether it is open.
      const says = () => open().evaluate(button => [button.getAttribute('aria-haspopup'), button.getAttribute('aria-expanded')])
      popups.push([label, await says()])
      await page.keyboard.press('Escape')
      popups.push([label, await says()])
    }
    await openEditor(page, ids.plan)
    await page.locator('.ed-tools').getByRole('button', { name: 'Tags' }).click()
    await page.getByRole('dialog', { name: 'Tags' }).waitFor(WAIT)
    rows.push(['Tags', await page.evaluate(() => document.querySelector('.menu').getAttribute('role'))])
    expect(rows).toEqual([
      ['Remind me', ['dialog', 'Remind me']],
      ['Colour', ['dialog', 'Colour']],
      ['More', ['menu', 'More']],
      ['Tags', 'dialog']
    ])
    expect(popups).toEqual([
      ['Remind me', ['dialog', 'true']], ['Remind me', ['dialog', 'false']],
      ['Colour', ['dialog', 'true']], ['Colour', ['dialog', 'false']],
      ['More', ['menu', 'true']], ['More', ['menu', 'false']]
    ])
  })
})

describe('the keyboard alone', { timeout: 120_000 }, () => {
  it("walks a card's menu with the arrows, Home and End, and Tab past it closes it", async () => {
    const { page } = await freshDevice()
    const ids = await fillGrid(page)
    await cardShown(page, ids.plan)
    const more = cardOf(page, ids.plan).getByRole('button', { name: 'More' })
    await more.focus()
    await page.keyboard.press('Enter')
    await page.getByRole('menu').waitFor(WAIT)
    const seen = [await focused(page)]
    for (const key of ['ArrowDown', 'ArrowDown', 'End', 'ArrowDown', 'ArrowUp', 'Home', 'ArrowUp']) {
      await page.keyboard.press(key)
      seen.push(await focused(page))
    }
    expect(seen).toEqual(['Turn into a checklist', 'Make a copy', 'Earlier versions', 'Move to the bin',
      'Turn into a checklist', 'Move to the bin', 'Turn into a checklist', 'Move to the bin'])
    // The menu's items are one Tab stop: Tab leaves it, and it closes rather than stay behind.
    await page.keyboard.press('Tab')
    expect(await page.locator('.menu').count()).toBe(0)
    expect(await focused(page)).not.toBe('body')

    // Shift+Tab out of it comes back to its button.
    await more.focus()
    await page.keyboard.press('Enter')
    await page.getByRole('menu').waitFor(WAIT)
    await page.keyboard.press('Shift+Tab')
    expect(await page.locator('.menu').count()).toBe(0)
    expect(await page.evaluate(() => document.activeElement?.closest('article.card') !== null &&
      document.activeElement.getAttribute('aria-label'))).toBe('More')
  })

  it('the twelve swatches are one Tab stop walked with the arrows, which choose as they move, as in any radio group', async () => {
    const { page } = await freshDevice()
    const ids = await fillGrid(page)
    await cardShown(page, ids.sand)
    const button = () => cardOf(page, ids.sand).getByRole('button', { name: 'Colour' })
    await button().focus()
    await page.keyboard.press('Enter')
    await page.getByRole('radiogroup', { name: 'Colour' }).waitFor(WAIT)
    // What has the focus, what is checked, and whether the note has that colour.
    const state = () => page.evaluate(id => {
      const swatch = document.activeElement
      const checked = document.querySelector('.swatch[aria-checked="true"]')
      return [swatch?.getAttribute('aria-label'), checked?.getAttribute('aria-label'),
        (window.t.store.notesById.get(id).f.colour?.v ?? 'default') === swatch?.dataset.colour]
    }, ids.sand)
    // The focus starts on the note's own colour.
    const seen = [await state()]
    for (const key of ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp', 'End', 'Home', 'ArrowLeft']) {
      await page.keyboard.press(key)
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-checked') === 'true', null, WAIT)
      seen.push(await state())
    }
    expect(seen).toEqual(['Sand', 'Mint', 'Sage', 'Mint', 'Sand', 'Chalk', 'No colour', 'Chalk'].map(name => [name, name, true]))
    expect(await page.evaluate(() => [...document.querySelectorAll('.swatch')].filter(swatch => swatch.tabIndex === 0).length)).toBe(1)
    // One Tab from any swatch leaves the menu, which closes; the keyboard goes on from the Colour
    // button of the card, which the new colour redrew.
    await page.keyboard.press('Tab')
    expect(await page.locator('.menu').count()).toBe(0)
    await page.waitForFunction(id => document.activeElement?.closest('article.card')?.dataset.id === id, ids.sand, WAIT)

    await button().focus()
    await page.keyboard.press('Enter')
    await page.getByRole('radiogroup', { name: 'Colour' }).waitFor(WAIT)
    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('Enter')
    await page.waitForFunction(id => window.t.store.notesById.get(id).f.colour?.v === 'brown', ids.sand, WAIT)
    expect(await page.locator('.menu').count()).toBe(0)
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Colour', null, WAIT)
  })

  it("binning the open note from the editor's More menu puts the focus on the next card, then the heading", async () => {
    const { page } = await freshDevice()
    const ids = await fillGrid(page)
    await cardShown(page, ids.sand)
    for (const id of [ids.sand, ids.list, ids.coral]) {
      // The card after it in its list, else the one before.
      const next = await page.evaluate(binned => {
        const cards = [...document.querySelector(`article.card[data-id="${binned}"]`).parentElement.querySelectorAll('article.card')]
          .sort((a, b) => Number(a.getAttribute('aria-posinset')) - Number(b.getAttribute('aria-posinset')))
        const at = cards.findIndex(card => card.dataset.id === binned)
        return (cards[at + 1] ?? cards[at - 1] ?? document.querySelector('article.card:not([data-id="' + binned + '"])')).getAttribute('aria-label')
      }, id)
      await cardOf(page, id).focus()
      await page.keyboard.press('Enter')
      await page.locator('.editor-panel .editor-card').waitFor(WAIT)
      const more = page.locator('.editor-panel .ed-tools').getByRole('button', { name: 'More' })
      await more.focus()
      await page.keyboard.press('Enter')
      await page.getByRole('menu', { name: 'More' }).waitFor(WAIT)
      await page.keyboard.press('End')
      expect(await focused(page)).toBe('Move to the bin')
      await page.keyboard.press('Enter')
      await page.locator('.editor-panel').waitFor({ state: 'detached', ...WAIT })
      await page.waitForFunction(name => document.activeElement?.getAttribute('aria-label') === name, next, WAIT)
    }
    await cardOf(page, ids.plan).focus()
    await page.keyboard.press('Enter')
    await page.locator('.editor-panel .editor-card').waitFor(WAIT)
    await page.locator('.editor-panel .ed-tools').getByRole('button', { name: 'More' }).focus()
    await page.keyboard.press('Enter')
    await page.keyboard.press('End')
    await page.keyboard.press('Enter')
    // The last card gone, the view's heading has it.
    await page.waitForFunction(() => document.activeElement?.matches('h1.view-title'), null, WAIT)
  })

  it('the reminder box keeps Tab inside until its last button, then closes', async () => {
    const { page } = await freshDevice()
    const ids = await fillGrid(page)
    await cardShown(page, ids.plan)
    await cardOf(page, ids.plan).getByRole('button', { name: 'Remind me' }).focus()
    await page.keyboard.press('Enter')
    const box = page.getByRole('dialog', { name: 'Remind me' })
    await box.waitFor(WAIT)
    const presses = await tabUntil(page, () => document.activeElement?.textContent === 'Save')
    expect(presses).toBeLessThan(20)
    expect(await page.locator('.menu').count()).toBe(1)
    await page.keyboard.press('Tab')
    expect(await page.locator('.menu').count()).toBe(0)
    expect(await focused(page)).not.toBe('body')
  })

  it('the formatting toolbar is one Tab stop, walked with the arrows, with pressed states in step', async () => {
    const { page } = await freshDevice()
    const id = await page.evaluate(() => window.t.makeNote({ title: 'Toolbar', text: ['Some words'] }))
    await openEditor(page, id)
    await page.locator('.ProseMirror').click()
    await page.keyboard.press('End')
    // Back from the body to the toolbar is one Shift+Tab, and the next one leaves it.
    expect(await tabUntil(page, () => document.activeElement?.closest('.fmt-bar') !== null, { back: true })).toBe(1)
    expect(await focused(page)).toBe('Undo')
    const seen = []
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowLeft', 'End', 'Home', 'ArrowLeft']) {
      await page.keyboard.press(key)
      seen.push(await focused(page))
    }
    expect(seen).toEqual(['Redo', 'Heading', 'Subheading', 'Heading', 'Attach a file', 'Undo', 'Attach a file'])
    expect(await page.evaluate(() => [...document.querySelectorAll('.fmt-bar button')].filter(button => button.tabIndex === 0).length)).toBe(1)
    await page.keyboard.press('Shift+Tab')
    expect(await page.evaluate(() => document.activeElement?.closest('.fmt-bar'))).toBe(null)
    await page.keyboard.press('Tab')
    expect(await focused(page)).toBe('Attach a file')

    const pressed = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('.fmt-bar button')]
      .filter(button => button.hasAttribute('aria-pressed')).map(button => [button.title, button.getAttribute('aria-pressed')])))
    expect(await pressed()).toMatchObject({ Bold: 'false', Italic: 'false', 'Bulleted list': 'false', 'Numbered list': 'false', Quote: 'false', Code: 'false' })
    await page.locator('.ProseMirror').click()
    await page.keyboard.press('End')
    await page.keyboard.press('Control+b')
    await page.keyboard.press('Control+i')
    await page.keyboard.type(' more')
    await page.keyboard.press('Control+Shift+8')
    const on = await pressed()
    expect([on.Bold, on.Italic, on['Bulleted list'], on.Quote]).toEqual(['true', 'true', 'true', 'false'])
    expect(await page.getByRole('button', { name: 'Bold', pressed: true }).count()).toBe(1)
  })
})

describe('names and states a screen reader needs', { timeout: 120_000 }, () => {
  it('the editor body, the tick boxes, the account button and the page title are named', async () => {
    const { page } = await freshDevice()
    const ids = await fillGrid(page)
    await cardShown(page, ids.plan)
    const account = page.locator('button.avatar')
    expect(await account.textContent()).toBe('KB')
    expect(await account.getAttribute('aria-label')).toContain('KB')

    const titles = []
    for (const [hash, view] of [['#/notes', 'Notes'], ['#/reminders', 'Reminders'], ['#/archive', 'Archive'], ['#/bin', 'Bin']]) {
      await page.evaluate(value => { location.hash = value }, hash)
      // The route is drawn on the hashchange event, after the hash is set.
      await page.waitForFunction(view => document.querySelector('main h1.view-title')?.textContent === view, view, WAIT)
      titles.push(await page.title())
    }
    expect(titles).toEqual(['Notes – Tessik Notes', 'Reminders – Tessik Notes', 'Archive – Tessik Notes', 'Bin – Tessik Notes'])
    await page.evaluate(() => { location.hash = '#/notes' })

    await openEditor(page, ids.plan)
    expect(await page.getByRole('textbox', { name: 'Note text' }).count()).toBe(1)
    await closeAll(page)

    await openEditor(page, ids.list)
    expect(await page.locator('.editor-panel').getByRole('checkbox', { name: 'Done: Milk' }).count()).toBe(1)
    // Typing renames the box with the entry.
    const milk = page.locator('.editor-panel textarea.item-text').first()
    await milk.click()
    await page.keyboard.press('End')
    await page.keyboard.type(' and eggs')
    await page.locator('.editor-panel').getByRole('checkbox', { name: 'Done: Milk and eggs' }).waitFor(WAIT)
  })

  it('Settings, Share, Earlier versions, the new-notebook prompt and the confirmations are named by what they show', async () => {
    const { page } = await freshDevice()
    const ids = await fillGrid(page)
    await cardShown(page, ids.plan)
    // Sharing waits for the note to be on the service.
    await syncPage(page)
    const dialogName = () => page.evaluate(() => {
      const boxes = [...document.querySelectorAll('dialog[open]')]
      const box = boxes[boxes.length - 1]
      const by = box?.getAttribute('aria-labelledby')
      return by ? document.getElementById(by)?.textContent : box?.getAttribute('aria-label') ?? null
    })
    const names = []
    await page.evaluate(() => { location.hash = '#/settings' })
    await page.locator('dialog.settings[open]').waitFor(WAIT)
    names.push(await dialogName())
    // The storage bar is named, and read as the sizes the line above it shows.
    const storage = page.getByRole('progressbar', { name: 'Storage used' })
    await storage.waitFor(WAIT)
    expect(await storage.getAttribute('aria-valuetext')).toMatch(/ of /)
    await closeAll(page)

    await openEditor(page, ids.plan)
    await page.locator('.ed-tools').getByRole('button', { name: 'Share' }).click()
    await page.locator('dialog[open]').waitFor(WAIT)
    names.push(await dialogName())
    await page.keyboard.press('Escape')
    await page.locator('.ed-tools').getByRole('button', { name: 'More' }).click()
    await page.getByRole('menuitem', { name: 'Earlier versions' }).click()
    await page.locator('dialog[open]').waitFor(WAIT)
    names.push(await dialogName())
    await page.keyboard.press('Escape')
    await page.locator('.ed-tools').getByRole('button', { name: 'More' }).click()
    await page.getByRole('menuitem', { name: 'Move to the bin' }).waitFor(WAIT)
    await closeAll(page)

    await page.getByRole('button', { name: 'New notebook' }).first().click()
    await page.locator('dialog[open]').waitFor(WAIT)
    names.push(await dialogName())
    await page.keyboard.press('Escape')

    await page.evaluate(id => window.t.store.setSharedField(window.t.store.notesById.get(id), 'binned', true), ids.coral)
    await page.evaluate(() => { location.hash = '#/bin' })
    await page.getByRole('button', { name: 'Empty the bin' }).click()
    await page.locator('dialog[open]').waitFor(WAIT)
    names.push(await dialogName())
    await page.keyboard.press('Escape')

    expect(names).toEqual(['Settings', 'Share "Plan"', 'Earlier versions of "Plan"', 'New notebook',
      "Delete 1 note in the bin for good? This can't be undone."])
  })
})

describe('contrast from the styles in use', { timeout: 120_000 }, () => {
  for (const scheme of ['light', 'dark']) {
    it(`the focus ring reaches 3:1 on every surface and note colour, and the search box shows focus, ${scheme}`, async () => {
      const { page } = await freshDevice()
      await useScheme(page, scheme)
      const ids = await fillGrid(page)
      await cardShown(page, ids.plan)
      // A button reached by Tab shows the ring the whole page uses.
      await tabUntil(page, () => document.activeElement?.classList.contains('ibtn'))
      const ring = await withContrast(page, `
        const style = getComputedStyle(document.activeElement)
        const edge = (style.boxShadow.match(/(rgba?|color)\\([^)]*\\)/) ?? ['rgba(0, 0, 0, 0)'])[0]
        const surfaces = ['--bg', '--surface', '--surface-2', ...arg.map(id => '--c-' + id)]
        return {
          outline: style.outlineStyle + ' ' + style.outlineWidth,
          yellow: style.outlineColor === paint('var(--yellow)'),
          short: surfaces.map(name => [name, Math.max(ratio(style.outlineColor, paint('var(' + name + ')')), ratio(edge, paint('var(' + name + ')')))])
            .filter(([, value]) => value < 3)
        }`, COLOURS)
      expect(ring).toEqual({ outline: 'solid 3px', yellow: true, short: [] })

      await page.keyboard.press('/')
      expect(await page.evaluate(() => document.activeElement?.classList.contains('search'))).toBe(true)
      const search = await page.evaluate(() => {
        const style = getComputedStyle(document.activeElement)
        return { outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 }
      })
      expect(search).toEqual({ outline: true })
      await page.screenshot({ path: path.join(SHOTS, `focus-search-${scheme}.png`) })
    })

    it(`placeholders and the danger red reach 4.5:1, ${scheme}`, async () => {
      const { page } = await freshDevice()
      await useScheme(page, scheme)
      const ids = await fillGrid(page)
      const empty = await page.evaluate(() => window.t.makeNote({}))
      await cardShown(page, ids.plan)
      const placeholder = `
        const node = document.querySelector(arg)
        const colour = getComputedStyle(node, '::placeholder').color
        return ratio(colour, backgroundOf(node))`
      const short = []
      const check = async (name, body, arg) => {
        const value = await withContrast(page, body, arg)
        if (!(value >= 4.5)) short.push([name, value])
      }
      await check('search box', placeholder, 'input.search')
      await openEditor(page, empty)
      for (const colour of COLOURS) {
        await page.evaluate(value => document.querySelector('.editor-card').setAttribute('data-colour', value), colour)
        await check('editor title on ' + colour, placeholder, '.editor-card .ed-title')
        await check('editor body on ' + colour, `
          const node = document.querySelector('.ProseMirror p.is-editor-empty')
          return ratio(getComputedStyle(node, '::before').color, backgroundOf(node))`)
      }
      await page.screenshot({ path: path.join(SHOTS, `placeholders-${scheme}.png`) })
      await closeAll(page)

      await cardOf(page, ids.plan).hover()
      await cardOf(page, ids.plan).getByRole('button', { name: 'More' }).click()
      await check('Move to the bin', `
        const node = [...document.querySelectorAll('.menu-item')].find(item => item.textContent === 'Move to the bin')
        return ratio(getComputedStyle(node).color, backgroundOf(node))`)
      await page.keyboard.press('Escape')

      await page.evaluate(id => window.t.store.setSharedField(window.t.store.notesById.get(id), 'binned', true), ids.coral)
      await page.evaluate(() => { location.hash = '#/bin' })
      await page.getByRole('button', { name: 'Empty the bin' }).click()
      await page.locator('dialog[open] .btn.danger').waitFor(WAIT)
      await check('Empty the bin', `
        const node = document.querySelector('dialog[open] .btn.danger')
        return ratio(getComputedStyle(node).color, getComputedStyle(node).backgroundColor)`)
      await page.screenshot({ path: path.join(SHOTS, `danger-${scheme}.png`) })
      expect(short).toEqual([])
    })
  }
})

describe('an impossible year', { timeout: 120_000 }, () => {
  it('is refused in the reminder box with a reason, and nothing is saved', async () => {
    const { page } = await freshDevice()
    const id = await page.evaluate(() => window.t.makeNote({ title: 'Dentist' }))
    await cardShown(page, id)
    const results = []
    for (const typed of ['122026-02-05T08:09', '1969-12-31T08:00', '10000-01-01T00:00']) {
      await cardOf(page, id).hover()
      await cardOf(page, id).getByRole('button', { name: 'Remind me' }).click()
      const box = page.getByRole('dialog', { name: 'Remind me' })
      await box.waitFor(WAIT)
      await box.getByLabel('Date and time').fill(typed)
      await box.getByRole('button', { name: 'Save' }).press('Enter')
      await box.getByRole('alert').waitFor(WAIT)
      results.push([typed, await box.getByRole('alert').textContent(),
        await box.getByLabel('Date and time').getAttribute('aria-invalid'),
        await page.evaluate(note => window.t.store.notesById.get(note).f.reminder?.v ?? null, id)])
      await page.screenshot({ path: path.join(SHOTS, 'reminder-year.png') })
      await page.keyboard.press('Escape')
    }
    const reason = 'A reminder can only be set for a date in the years 1970 to 9999.'
    expect(results).toEqual([
      ['122026-02-05T08:09', reason, 'true', null],
      ['1969-12-31T08:00', reason, 'true', null],
      ['10000-01-01T00:00', reason, 'true', null]
    ])
    // A real year still saves.
    await cardOf(page, id).hover()
    await cardOf(page, id).getByRole('button', { name: 'Remind me' }).click()
    const box = page.getByRole('dialog', { name: 'Remind me' })
    await box.getByLabel('Date and time').fill('2031-02-05T08:09')
    await box.getByRole('button', { name: 'Save' }).click()
    await page.waitForFunction(note => window.t.store.notesById.get(note).f.reminder?.v?.at === new Date(2031, 1, 5, 8, 9).toISOString(), id, WAIT)
  })
})
