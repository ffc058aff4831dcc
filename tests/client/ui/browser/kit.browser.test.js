// The kit and the stylesheet in Debian's Chromium, on a fixture page that shows one of every
// component: menus, toasts, dialogs and prompts as a user meets them, the colour schemes, the
// narrow layout, reduced motion, print, and the two fonts with their full glyph sets.
// Screenshots of the fixture (light, dark, narrow) go to TESSIK_SCREENSHOTS or a temporary folder.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { buildPage, launchChromium, servePage, watchErrors } from '../../support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const client = path.resolve(here, '../../../../client')
const WAIT = { timeout: 20000 }
// Chromium pages are slow to start on a loaded machine; nothing here is timed, so wait long.
const SLOW = { timeout: 240000 }
const SHOTS = process.env.TESSIK_SCREENSHOTS || path.join(os.tmpdir(), 'tessik-look-screens')

let outDir
let server
let browser
let pageUrl
/** A second browser for pages with a fake clock: the clock belongs to the whole context. */
let clocked = null
const open = []

beforeAll(async () => {
  outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
  // The page serves these folders as they are, as the program does.
  for (const folder of ['fonts', 'img']) fs.cpSync(path.join(client, folder), path.join(outDir, folder), { recursive: true })
  server = await servePage(outDir)
  pageUrl = `http://127.0.0.1:${server.address().port}/page.html`
  browser = await launchChromium({ viewport: { width: 1200, height: 800 } })
}, 300000)

afterEach(async () => {
  for (const { page, errors } of open.splice(0)) {
    await page.close()
    expect(errors, errors.join('\n')).toEqual([])
  }
})

afterAll(async () => {
  await browser?.close()
  await clocked?.close()
  await new Promise(resolve => server ? server.close(resolve) : resolve())
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true })
})

/**
 * A fresh fixture page; `clock` opens it in the second browser, whose fake clock is installed
 * before the first page loads and then moves only when a test runs it forward.
 */
async function fixture ({ clock = false, width = 1200, height = 800 } = {}) {
  let installClock = false
  if (clock && !clocked) {
    clocked = await launchChromium()
    installClock = true
  }
  const page = await (clock ? clocked : browser).context.newPage()
  const errors = watchErrors(page)
  open.push({ page, errors })
  await page.setViewportSize({ width, height })
  // Focus moves only in the page in front; earlier pages of the context may still hold it.
  await page.bringToFront()
  if (installClock) await page.clock.install({ time: new Date('2026-06-15T12:00:00') })
  await page.goto(pageUrl)
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null, WAIT)
  // From here on the page's time moves only when a test runs it forward.
  if (installClock) await page.clock.pauseAt(new Date('2026-06-15T12:10:00'))
  return page
}

/** Opens a menu of two items under a fixed anchor placed at (left, top). */
async function menuAt (page, left, top) {
  return page.evaluate(([x, y]) => {
    const anchor = window.kit.el('button', { type: 'button', id: 'anchor', style: `position:fixed;left:${x}px;top:${y}px;width:40px;height:40px` }, 'A')
    document.body.append(anchor)
    anchor.focus()
    const box = window.kit.menu(anchor, [
      { label: 'Rename', icon: 'edit', run: () => { window.ran = 'rename' } },
      '-',
      { label: 'No icon', run: () => {} },
      { label: 'Delete', icon: 'bin', danger: true, checked: true, run: () => { window.ran = 'delete' } }
    ])
    const menuBox = box.getBoundingClientRect()
    const anchorBox = anchor.getBoundingClientRect()
    return {
      left: menuBox.left, top: menuBox.top, right: menuBox.right, bottom: menuBox.bottom, width: menuBox.width, height: menuBox.height,
      anchor: { left: anchorBox.left, top: anchorBox.top, bottom: anchorBox.bottom },
      window: { width: innerWidth, height: innerHeight },
      focused: document.activeElement?.textContent
    }
  }, [left, top])
}

describe('menu', SLOW, () => {
  it('opens under its anchor, shifts left at the right edge and opens above at the bottom edge', async () => {
    const page = await fixture()
    const normal = await menuAt(page, 100, 100)
    expect(normal.left).toBe(100)
    expect(normal.top).toBe(normal.anchor.bottom + 4)
    expect(normal.focused).toBe('Rename')
    expect(normal.width).toBeGreaterThanOrEqual(220)

    const right = await menuAt(page, 1180, 100)
    expect(right.right).toBeCloseTo(right.window.width - 8, 0)

    const bottom = await menuAt(page, 100, 770)
    expect(bottom.top).toBeCloseTo(bottom.anchor.top - bottom.height - 4, 0)
    expect(bottom.bottom).toBeLessThanOrEqual(bottom.anchor.top)

    const corner = await menuAt(page, 1180, 770)
    expect(corner.right).toBeCloseTo(corner.window.width - 8, 0)
    expect(corner.bottom).toBeLessThanOrEqual(corner.anchor.top)

    // A tiny window: the menu never starts closer than 8 pixels to the top or left edge.
    await page.setViewportSize({ width: 200, height: 120 })
    const tight = await menuAt(page, 150, 80)
    expect(tight.left).toBeGreaterThanOrEqual(8)
    expect(tight.top).toBeGreaterThanOrEqual(8)
  })

  it('is placed again when its content grows or shrinks after opening, keeping its side while it fits', async () => {
    const page = await fixture()
    const placed = (rows) => page.evaluate(rows => {
      const list = document.querySelector('.menu .grow-list')
      list.replaceChildren(...Array.from({ length: rows }, (_, k) => window.kit.el('div', { style: 'height:30px' }, `Row ${k}`)))
      // The observer places the box before that frame is drawn; the next one shows it.
      return new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(() => {
        const box = document.querySelector('.menu').getBoundingClientRect()
        const anchor = document.querySelector('#grow-anchor').getBoundingClientRect()
        resolve({ top: box.top, bottom: box.bottom, anchorTop: anchor.top, anchorBottom: anchor.bottom, height: innerHeight })
      })))
    }, rows)
    for (const [y, side] of [[600, 'above'], [100, 'below']]) {
      await page.evaluate(y => {
        document.querySelector('#grow-anchor')?.remove()
        const anchor = window.kit.el('button', { type: 'button', id: 'grow-anchor', style: `position:fixed;left:100px;top:${y}px;width:40px;height:40px` }, 'T')
        document.body.append(anchor)
        // Opened empty, as a box that fills its list after opening would be.
        window.kit.menu(anchor, window.kit.el('div', { class: 'grow-list' }))
      }, y)
      for (const rows of [12, 3, 16, 0]) {
        const at = await placed(rows)
        expect(at.top, `${side}, ${rows} rows`).toBeGreaterThanOrEqual(8)
        expect(at.bottom, `${side}, ${rows} rows`).toBeLessThanOrEqual(at.height - 8)
        // Never over its own button.
        if (side === 'above') expect(at.bottom).toBeLessThanOrEqual(at.anchorTop)
        else expect(at.top).toBeGreaterThanOrEqual(at.anchorBottom)
      }
    }
  })

  it('lines labels up with and without icons and marks danger and checked entries', async () => {
    const page = await fixture()
    await menuAt(page, 100, 100)
    const parts = await page.evaluate(() => {
      const items = [...document.querySelectorAll('.menu .menu-item')]
      return {
        lefts: items.map(item => item.querySelector('span:not(.menu-gap)').getBoundingClientRect().left),
        roles: items.map(item => item.getAttribute('role')),
        separators: document.querySelectorAll('.menu hr').length,
        danger: items[2].classList.contains('danger'),
        dangerColour: getComputedStyle(items[2]).color,
        checks: items.map(item => item.querySelectorAll('svg').length)
      }
    })
    expect(new Set(parts.lefts).size).toBe(1)
    expect(parts.roles).toEqual(['menuitem', 'menuitem', 'menuitem'])
    expect(parts.separators).toBe(1)
    expect(parts.danger).toBe(true)
    // The danger red of the light scheme, darkened to reach 4.5:1 on the menu's surface.
    expect(parts.dangerColour).toBe('rgb(197, 58, 45)')
    expect(parts.checks).toEqual([1, 0, 2])
  })

  it('keeps one menu open at a time; an item press closes it first, then runs', async () => {
    const page = await fixture()
    await menuAt(page, 100, 100)
    await menuAt(page, 300, 100)
    expect(await page.locator('.menu').count()).toBe(1)
    await page.evaluate(() => {
      window.kit.menu(document.getElementById('anchor'), [
        { label: 'Check', run: () => { window.openWhileRunning = document.querySelector('.menu') !== null } }
      ])
    })
    await page.click('.menu .menu-item')
    expect(await page.evaluate(() => window.openWhileRunning)).toBe(false)
    expect(await page.locator('.menu').count()).toBe(0)
  })

  it('closes on a press outside and on Escape, which gives the focus back to the anchor', async () => {
    const page = await fixture()
    // The press that opens a menu does not close it.
    await page.evaluate(() => {
      const anchor = window.kit.el('button', { type: 'button', id: 'opener', style: 'position:fixed;left:300px;top:300px' }, 'Open')
      anchor.addEventListener('pointerdown', () => window.kit.menu(anchor, [{ label: 'One', run: () => {} }]))
      document.body.append(anchor)
    })
    await page.click('#opener')
    await page.waitForFunction(() => document.querySelector('.menu') !== null, null, WAIT)
    expect(await page.locator('.menu').count()).toBe(1)
    await page.mouse.click(700, 600)
    await page.waitForFunction(() => document.querySelector('.menu') === null, null, WAIT)

    await menuAt(page, 100, 100)
    await page.keyboard.press('Escape')
    expect(await page.evaluate(() => ({ open: document.querySelector('.menu') !== null, focus: document.activeElement?.id })))
      .toEqual({ open: false, focus: 'anchor' })

    // The Escape that closes a menu does not reach a panel listening on the document.
    await page.evaluate(() => {
      window.seen = false
      document.addEventListener('keydown', () => { window.seen = true })
      window.kit.menu(document.getElementById('anchor'), [{ label: 'One', run: () => {} }])
    })
    await page.keyboard.press('Escape')
    expect(await page.evaluate(() => ({ seen: window.seen, open: document.querySelector('.menu') !== null }))).toEqual({ seen: false, open: false })
  })

  it('puts a custom panel in the menu as it is', async () => {
    const page = await fixture()
    const parts = await page.evaluate(() => {
      const anchor = document.querySelector('.card-actions .ibtn')
      const box = window.kit.menu(anchor, window.kit.el('div', { class: 'tags-box' }, window.kit.el('div', { class: 'menu-title' }, 'Tags'), window.kit.el('input', { class: 'input' })))
      return { inner: box.firstElementChild.className, focused: document.activeElement?.tagName }
    })
    expect(parts).toEqual({ inner: 'tags-box', focused: 'INPUT' })
  })
})

describe('toast', SLOW, () => {
  it('stays 5000 ms, or 15000 ms for the long kind, newest last; one with an action stays while hovered or focused', async () => {
    const page = await fixture({ clock: true })
    await page.evaluate(() => {
      window.kit.toast('Moved to the bin', { label: 'Undo', run: () => { window.undone = true } })
      window.kit.toast('Reminder: Garden', null, 15000)
    })
    const texts = () => page.evaluate(() => [...document.querySelectorAll('.toasts .toast > span')].map(span => span.textContent))
    expect(await texts()).toEqual(['Moved to the bin', 'Reminder: Garden'])
    expect(await page.evaluate(() => {
      const box = document.querySelector('.toasts [role="status"]')
      return [box.getAttribute('aria-live'), box.textContent, box.closest('.toasts').parentElement === document.body]
    })).toEqual(['polite', '', true])
    // Both are said through the live region, together, as they came together.
    await page.clock.runFor(200)
    expect(await page.evaluate(() => document.querySelector('.toasts [role="status"]').textContent))
      .toBe('Moved to the bin Reminder: Garden')
    // The pointer on the one with Undo holds it; the plain one goes at its time all the same.
    await page.hover('.toast')
    await page.clock.runFor(20000)
    expect(await texts()).toEqual(['Moved to the bin'])
    // Its lifetime starts again once the pointer has left.
    await page.mouse.move(1, 1)
    await page.clock.runFor(4999)
    expect(await texts()).toEqual(['Moved to the bin'])
    await page.clock.runFor(1)
    expect(await texts()).toEqual([])

    // The focus on its button holds it too, and closing it gives the focus back where it came from.
    await page.evaluate(() => {
      const back = window.kit.el('button', { id: 'back' }, 'Back')
      document.body.append(back)
      back.focus()
      window.kit.toast('Copied', { label: 'Open', run: () => { window.opened = true } })
    })
    // The toasts come before the button in the page: back through Close to Open.
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Shift+Tab')
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Open')
    await page.clock.runFor(60000)
    expect(await texts()).toEqual(['Copied'])
    await page.keyboard.press('Enter')
    expect(await texts()).toEqual([])
    expect(await page.evaluate(() => [window.opened, document.activeElement?.id])).toEqual([true, 'back'])
  })

  it('runs its action and then goes; the close button removes it; text stays text', async () => {
    const page = await fixture({ clock: true })
    await page.evaluate(() => {
      window.kit.toast('<img src=x onerror="window.hit=1">', { label: 'Undo', run: () => { window.undone = true } })
      window.kit.toast('Second')
    })
    await page.click('.toast-act')
    expect(await page.evaluate(() => ({ undone: window.undone, count: document.querySelectorAll('.toast').length, img: document.querySelector('.toasts img') })))
      .toEqual({ undone: true, count: 1, img: null })
    await page.click('.toast .ibtn[aria-label="Close"]')
    expect(await page.locator('.toast').count()).toBe(0)
    // Its timer going off later does no harm.
    await page.clock.runFor(6000)
    expect(await page.evaluate(() => window.hit)).toBeUndefined()
  })
})

describe('where the focus goes and what is said', SLOW, () => {
  it('a pressed entry and a saved box give the focus back to the menu button, as does a dialog an entry opened; a press outside does not', async () => {
    const page = await fixture()
    await page.evaluate(() => {
      const { el } = window.kit
      const anchor = el('button', { type: 'button', id: 'opener', style: 'position:fixed;left:300px;top:300px' }, 'More')
      document.body.append(anchor)
      anchor.onclick = () => window.kit.menu(anchor, [
        { label: 'Earlier versions', run: () => { setTimeout(() => window.kit.dialog({ title: 'Earlier versions', body: el('p', {}, 'None') }), 50) } },
        { label: 'Nothing', run: () => {} }
      ])
      const boxAnchor = el('button', { type: 'button', id: 'remind', style: 'position:fixed;left:300px;top:100px' }, 'Remind me')
      document.body.append(boxAnchor, el('input', { id: 'elsewhere', style: 'position:fixed;left:300px;top:500px' }))
      boxAnchor.onclick = () => window.kit.menu(boxAnchor, el('div', {},
        el('input', { class: 'input', 'aria-label': 'When' }),
        el('button', { type: 'button', class: 'btn', onclick: () => window.kit.closeMenu() }, 'Save')))
    })
    const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent || document.activeElement?.tagName)

    await page.focus('#opener')
    await page.keyboard.press('Enter')
    expect(await focused()).toBe('Earlier versions')
    await page.keyboard.press('Enter')
    await page.waitForSelector('dialog[open]', WAIT)
    expect(await focused()).not.toBe('BODY')
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => !document.querySelector('dialog'), null, WAIT)
    expect(await focused()).toBe('opener')

    await page.focus('#remind')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Tab')
    expect(await focused()).toBe('Save')
    await page.keyboard.press('Enter')
    expect([await page.locator('.menu').count(), await focused()]).toEqual([0, 'remind'])

    // A press elsewhere closes the menu and leaves the focus to that press.
    await page.click('#opener')
    await page.click('#elsewhere')
    expect([await page.locator('.menu').count(), await focused()]).toEqual([0, 'elsewhere'])
  })

  it('the live region is on the page before the first toast, and announce speaks through it, also over a dialog', async () => {
    const page = await fixture({ clock: true })
    const region = () => page.evaluate(() => {
      const box = document.querySelector('.toasts')
      const line = box?.querySelector('.sr-only')
      return box && {
        role: line?.getAttribute('role'),
        live: line?.getAttribute('aria-live'),
        said: line?.textContent,
        inDialog: box.parentElement?.tagName === 'DIALOG'
      }
    })
    await page.evaluate(() => window.kit.liveRegion())
    expect(await region()).toEqual({ role: 'status', live: 'polite', said: '', inDialog: false })
    const snapshot = await page.locator('body').ariaSnapshot()
    expect(snapshot).toContain('status')
    await page.evaluate(() => window.kit.announce('1 note found.'))
    await page.clock.runFor(200)
    expect(await region()).toMatchObject({ said: '1 note found.' })
    // The same words again are emptied first, so that they are read again.
    await page.evaluate(() => window.kit.announce('1 note found.'))
    expect(await region()).toMatchObject({ said: '' })
    await page.clock.runFor(200)
    expect(await region()).toMatchObject({ said: '1 note found.' })
    // A modal dialog makes the page behind it inert: the region goes into the dialog as it opens.
    await page.evaluate(() => window.kit.dialog({ title: 'Settings', body: window.kit.el('p', {}, 'x') }))
    expect(await region()).toMatchObject({ inDialog: true })
    await page.evaluate(() => window.kit.announce('Offline'))
    await page.clock.runFor(200)
    expect(await region()).toMatchObject({ said: 'Offline', inDialog: true })
    // The dialog's close event, which moves the region back, comes after the key press.
    await page.keyboard.press('Escape')
    await expect.poll(region, WAIT).toMatchObject({ inDialog: false })
  })
})

describe('toast above dialogs', SLOW, () => {
  it.each([['light', 1200], ['dark', 1200], ['light', 460]])('a toast shown over an open dialog, and one shown before it opens, are on top and answer clicks (%s, %i px)', async (scheme, width) => {
    const page = await fixture({ width })
    await page.emulateMedia({ colorScheme: /** @type {any} */ (scheme) })
    await page.evaluate(() => {
      const { el } = window.kit
      window.kit.toast('Shown before the dialog', null, window.kit.TOAST_LASTING)
      window.kit.dialog({ title: 'Settings', wide: true, body: el('p', {}, 'x'.repeat(4000)) })
      window.lasting = window.kit.toast("Couldn't export: The disk is full.", { label: 'Retry', run: () => { window.retried = true } }, window.kit.TOAST_LASTING)
    })
    // Whatever lies at the middle of each toast is the toast itself, not the dialog or its backdrop.
    const onTop = () => page.evaluate(() => [...document.querySelectorAll('.toast')].map(item => {
      const box = item.getBoundingClientRect()
      return item.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2))
    }))
    expect(await onTop()).toEqual([true, true])
    await page.screenshot({ path: path.join(SHOTS, `toast-over-dialog-${scheme}-${width}.png`) })
    await page.click('.toast-act')
    expect(await page.evaluate(() => [window.retried, document.querySelectorAll('.toast').length, document.querySelector('dialog').open])).toEqual([true, 1, true])
    // A dialog opened while a toast shows goes under it.
    await page.evaluate(() => { window.kit.confirmBox('Delete for good?', 'Delete', true) })
    expect(await onTop()).toEqual([true])
    await page.click('.toast .ibtn[aria-label="Close"]')
    expect(await page.evaluate(() => [document.querySelectorAll('.toast').length, document.querySelectorAll('dialog[open]').length])).toEqual([0, 2])
  })

  it('a lasting toast stays until closed, and its handle changes its text', async () => {
    const page = await fixture({ clock: true })
    await page.evaluate(() => { window.progress = window.kit.toast('Exporting 3000 notes…', null, window.kit.TOAST_LASTING) })
    await page.clock.runFor(600000)
    await page.evaluate(() => window.progress.say('Exporting: 1200 of 3000 notes'))
    expect(await page.evaluate(() => [...document.querySelectorAll('.toast > span')].map(span => span.textContent))).toEqual(['Exporting: 1200 of 3000 notes'])
    await page.evaluate(() => window.progress.close())
    expect(await page.locator('.toast').count()).toBe(0)
  })
})

describe('dialog', SLOW, () => {
  it('two dialogs open at once close independently, each removed and told once', async () => {
    const page = await fixture()
    await page.evaluate(() => {
      window.closedLog = []
      const { el } = window.kit
      window.first = window.kit.dialog({ title: 'Tags', body: el('p', {}, 'First'), onClose: () => window.closedLog.push('first'), wide: true, cls: 'extra' })
      window.second = window.kit.dialog({ title: 'Rename', body: [el('p', {}, 'Second'), el('input', { class: 'input', id: 'second-input' })], actions: [el('button', { type: 'button', class: 'btn' }, 'Go')], onClose: () => window.closedLog.push('second') })
    })
    expect(await page.evaluate(() => [...document.querySelectorAll('dialog')].map(box => [box.className, box.open])))
      .toEqual([['dlg wide extra', true], ['dlg ', true]])
    // A dialog's close event comes as a task of its own, after the key or the click.
    await page.keyboard.press('Escape')
    await expect.poll(() => page.evaluate(() => ({ left: [...document.querySelectorAll('dialog')].map(box => box.querySelector('p').textContent), closed: window.closedLog })), WAIT)
      .toEqual({ left: ['First'], closed: ['second'] })
    await page.click('dialog .dlg-head .ibtn[aria-label="Close"]')
    await expect.poll(() => page.evaluate(() => ({ left: document.querySelectorAll('dialog').length, closed: window.closedLog })), WAIT)
      .toEqual({ left: 0, closed: ['second', 'first'] })
    await page.evaluate(() => { window.first.close(); window.second.close() })
    expect(await page.evaluate(() => window.closedLog)).toEqual(['second', 'first'])
  })

  it('without a title has no head; a click on the backdrop closes it, one inside does not', async () => {
    const page = await fixture()
    await page.evaluate(() => { window.done = false; window.kit.dialog({ body: window.kit.el('p', { id: 'inside' }, 'Body'), onClose: () => { window.done = true } }) })
    expect(await page.locator('.dlg-head').count()).toBe(0)
    expect(await page.locator('.dlg-actions').count()).toBe(0)
    await page.click('#inside')
    expect(await page.evaluate(() => window.done)).toBe(false)
    await page.mouse.click(10, 10)
    await page.waitForFunction(() => window.done === true, null, WAIT)
    expect(await page.locator('dialog').count()).toBe(0)
  })

  it('confirmBox answers true only for its button, false on Cancel, Escape and the backdrop', async () => {
    const page = await fixture()
    const ask = (label, danger) => page.evaluate(([text, flag]) => { window.answer = window.kit.confirmBox('Delete "Garden" for good?', text, flag) }, [label, danger])
    const answer = () => page.evaluate(() => window.answer)

    await ask('Delete', true)
    expect(await page.evaluate(() => [...document.querySelectorAll('.dlg-actions button')].map(b => [b.textContent, b.className])))
      .toEqual([['Cancel', 'btn ghost'], ['Delete', 'btn danger']])
    await page.click('.dlg-actions .btn.danger')
    expect(await answer()).toBe(true)

    await ask()
    expect(await page.locator('.dlg-actions button').last().textContent()).toBe('OK')
    await page.click('dialog .btn.ghost')
    expect(await answer()).toBe(false)

    await ask('Delete', true)
    await page.keyboard.press('Escape')
    expect(await answer()).toBe(false)

    await ask('Delete', true)
    await page.mouse.click(5, 5)
    expect(await answer()).toBe(false)
    expect(await page.locator('dialog').count()).toBe(0)
  })

  it('promptBox resolves the trimmed text, "" for spaces, undefined on cancel', async () => {
    const page = await fixture()
    const ask = initial => page.evaluate(text => {
      window.answer = 'pending'
      window.kit.promptBox('Rename notebook', text, 'Rename', 'Name').then(value => { window.answer = value })
    }, initial)
    const answer = async () => {
      await page.waitForFunction(() => window.answer !== 'pending', null, WAIT)
      return page.evaluate(() => window.answer)
    }
    const focusedInput = () => page.waitForFunction(() => document.activeElement?.matches('dialog input.input'), null, WAIT)

    await ask('Garden')
    await focusedInput()
    expect(await page.evaluate(() => {
      const input = document.activeElement
      return [input.value, input.selectionStart, input.selectionEnd, input.placeholder, input.getAttribute('aria-label')]
    })).toEqual(['Garden', 0, 6, 'Name', 'Rename notebook'])
    await page.keyboard.type('  Orchard  ')
    await page.keyboard.press('Enter')
    expect(await answer()).toBe('Orchard')

    await ask('')
    await focusedInput()
    await page.keyboard.type('   ')
    await page.click('dialog .dlg-actions .btn:not(.ghost)')
    expect(await answer()).toBe('')

    for (const cancel of ['Escape', 'Cancel', 'Close']) {
      await ask('Keep')
      await focusedInput()
      if (cancel === 'Escape') await page.keyboard.press('Escape')
      else if (cancel === 'Cancel') await page.click('dialog .btn.ghost')
      else await page.click('dialog .dlg-head .ibtn')
      expect(await answer()).toBeUndefined()
    }
    expect(page.url()).toBe(pageUrl)
  })
})

describe('text stays text', SLOW, () => {
  it('makes no element from markup passed to any helper that takes text', async () => {
    const page = await fixture()
    const found = await page.evaluate(async () => {
      const hostile = '<img src=x onerror="window.hit=1">'
      const { el, toast, dialog, confirmBox, promptBox, menu, iconBtn } = window.kit
      toast(hostile, { label: hostile, run: () => {} })
      dialog({ title: hostile, body: [hostile, el('p', {}, hostile)], actions: [el('button', {}, hostile)] })
      confirmBox(hostile, hostile, true)
      promptBox(hostile, hostile, hostile, hostile)
      document.body.append(iconBtn('plus', hostile, null))
      menu(document.querySelector('.avatar'), [{ label: hostile, icon: hostile, run: () => {} }])
      await new Promise(resolve => setTimeout(resolve, 50))
      return {
        images: document.querySelectorAll('img[src="x"]').length,
        hit: window.hit ?? null,
        shown: document.body.textContent.includes(hostile)
      }
    })
    expect(found).toEqual({ images: 0, hit: null, shown: true })
  })
})

/** Values of custom properties and computed looks that the scheme decides. */
const schemeLook = page => page.evaluate(() => {
  const root = getComputedStyle(document.documentElement)
  const shown = selector => getComputedStyle(document.querySelector(selector)).display !== 'none'
  return {
    scheme: root.colorScheme,
    bg: root.getPropertyValue('--bg').trim(),
    surface: root.getPropertyValue('--surface').trim(),
    primary: root.getPropertyValue('--primary').trim(),
    body: getComputedStyle(document.body).backgroundColor,
    red: getComputedStyle(document.querySelector('.card[data-colour="red"]')).backgroundColor,
    plain: getComputedStyle(document.querySelector('.card[data-colour="default"]')).backgroundColor,
    lightLogo: shown('.brand .logo.light-only'),
    darkLogo: shown('.brand .logo.dark-only')
  }
})

describe('stylesheet', SLOW, () => {
  it('switches every token, the note colours and the logo with the colour scheme, without a reload', async () => {
    const page = await fixture()
    await page.emulateMedia({ colorScheme: 'light' })
    await page.evaluate(() => { window.sameDocument = true })
    expect(await schemeLook(page)).toEqual({
      scheme: 'light', bg: '#f6f8fc', surface: '#fff', primary: '#266bd9', body: 'rgb(246, 248, 252)',
      red: 'rgb(250, 175, 168)', plain: 'rgb(255, 255, 255)', lightLogo: true, darkLogo: false
    })
    fs.mkdirSync(SHOTS, { recursive: true })
    await page.screenshot({ path: path.join(SHOTS, 'fixture-light.png'), fullPage: false })

    await page.emulateMedia({ colorScheme: 'dark' })
    expect(await schemeLook(page)).toEqual({
      scheme: 'dark', bg: '#12162a', surface: '#1a2036', primary: '#5a93f0', body: 'rgb(18, 22, 42)',
      red: 'rgb(119, 23, 46)', plain: 'rgb(26, 32, 54)', lightLogo: false, darkLogo: true
    })
    expect(await page.evaluate(() => window.sameDocument)).toBe(true)
    await page.screenshot({ path: path.join(SHOTS, 'fixture-dark.png') })
    const editor = await page.evaluate(() => ['teal', 'default'].map(colour =>
      getComputedStyle(window.fixture.openPanel(colour).querySelector('.editor-card')).backgroundColor))
    expect(editor).toEqual(['rgb(12, 98, 93)', 'rgb(26, 32, 54)'])
    await page.screenshot({ path: path.join(SHOTS, 'fixture-dark-editor.png') })
  })

  it('keeps muted text at 4.5:1 on every note colour, themes the checkboxes and lifts the toast, in both schemes', async () => {
    const page = await fixture()
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme })
      const seen = await page.evaluate(() => {
        const { el, toast } = window.kit
        const rgb = text => text.match(/[\d.]+/g).slice(0, 3).map(Number)
        const lum = colour => {
          const [r, g, b] = rgb(colour).map(v => v / 255).map(c => c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4)
          return 0.2126 * r + 0.7152 * g + 0.0722 * b
        }
        const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05) }
        const ids = ['default', 'red', 'orange', 'yellow', 'green', 'teal', 'blue', 'darkblue', 'purple', 'pink', 'brown', 'grey']
        const holder = el('div', { class: 'cards grid' }, ids.map(id => el('article', { class: 'card', 'data-colour': id },
          el('div', { class: 'card-in' }, el('div', { class: 'card-more muted small' }, '2 ticked items'),
            el('ul', { class: 'card-items' }, el('li', {}, el('input', { type: 'checkbox' }), el('span', {}, 'Milk')))))))
        document.body.append(holder)
        const muted = Object.fromEntries([...holder.children].map(card =>
          [card.dataset.colour, Math.round(contrast(getComputedStyle(card.querySelector('.muted')).color, getComputedStyle(card).backgroundColor) * 100) / 100]))
        const boxes = [
          holder.querySelector('.card-items input'),
          document.body.appendChild(el('label', { class: 'check-row' }, el('input', { type: 'checkbox' }), el('span', {}, 'tag'))).querySelector('input'),
          document.body.appendChild(el('input', { type: 'checkbox', class: 'item-check' }))
        ].map(box => getComputedStyle(box).appearance)
        toast('Copied')
        const shown = document.querySelector('.toast:last-child')
        const lifted = contrast(getComputedStyle(shown).backgroundColor, getComputedStyle(document.body).backgroundColor)
        const text = contrast(getComputedStyle(shown).backgroundColor, getComputedStyle(shown).color)
        holder.remove()
        return { muted, boxes, toast: lifted, toastText: text }
      })
      for (const [id, ratio] of Object.entries(seen.muted)) expect(ratio, `${scheme} ${id}`).toBeGreaterThanOrEqual(4.5)
      expect(seen.boxes, scheme).toEqual(['none', 'none', 'none'])
      expect(seen.toastText, scheme).toBeGreaterThanOrEqual(4.5)
      // The toast stands out from the page: the light page has the dark toast; the dark page a light one.
      expect(seen.toast, scheme).toBeGreaterThanOrEqual(4.5)
    }
  })

  it("shows another person's caret label on the body's first line whole, inside the body's scroll box", async () => {
    const page = await fixture()
    const seen = await page.evaluate(() => {
      const panel = window.fixture.openPanel('teal')
      const body = panel.querySelector('.ed-body').getBoundingClientRect()
      const label = panel.querySelector('.collaboration-carets__label').getBoundingClientRect()
      panel.remove()
      return { bodyTop: body.top, labelTop: label.top, labelHeight: label.height }
    })
    expect(seen.labelHeight).toBeGreaterThan(8)
    expect(seen.labelTop).toBeGreaterThanOrEqual(seen.bodyTop)
  })

  it('cuts long card text at a whole line, and the empty sign-in error line adds no gap', async () => {
    const page = await fixture()
    const seen = await page.evaluate(() => {
      const { el } = window.kit
      const text = el('div', { class: 'card-text' }, Array.from({ length: 40 }, (_, k) => `Line ${k}`).join('\n'))
      const card = el('article', { class: 'card', style: 'width:240px' }, el('div', { class: 'card-in' }, text))
      const signIn = el('div', { class: 'signin-card' },
        el('button', { type: 'button', class: 'btn ghost', id: 'create' }, 'Create a free Tessik ID'),
        el('p', { class: 'bad small', role: 'alert' }),
        el('p', { class: 'muted small', id: 'after' }, 'Coming from Google Keep?'))
      document.body.append(card, signIn)
      const result = {
        lines: text.getBoundingClientRect().height / parseFloat(getComputedStyle(text).lineHeight),
        gap: document.querySelector('#after').getBoundingClientRect().top - document.querySelector('#create').getBoundingClientRect().bottom
      }
      signIn.querySelector('[role=alert]').textContent = 'The sign-in was cancelled.'
      result.withError = document.querySelector('#after').getBoundingClientRect().top - document.querySelector('#create').getBoundingClientRect().bottom
      card.remove()
      signIn.remove()
      return result
    })
    expect(seen.lines).toBeCloseTo(12, 1)
    expect(seen.gap).toBeCloseTo(16, 0)
    expect(seen.withError).toBeGreaterThan(32)
  })

  it('keeps the line border on a default card and drops it on a coloured one', async () => {
    const page = await fixture()
    const borders = await page.evaluate(() => ['default', 'red'].map(colour =>
      getComputedStyle(document.querySelector(`.card[data-colour="${colour}"]`)).borderTopColor))
    expect(borders).toEqual(['rgb(220, 227, 240)', 'rgba(0, 0, 0, 0)'])
  })

  it('applies the narrow layout at 760 pixels and not at 761', async () => {
    const page = await fixture({ width: 761 })
    const layout = () => page.evaluate(() => {
      const style = selector => getComputedStyle(document.querySelector(selector))
      return {
        menuButton: style('.topbar .only-narrow').display !== 'none',
        layoutToggle: style('.topbar .hide-narrow').display !== 'none',
        mark: style('.logo-mark').display !== 'none',
        side: style('.side').position,
        columns: style('.cards.grid').getPropertyValue('--card-cols').trim()
      }
    })
    expect(await layout()).toEqual({ menuButton: false, layoutToggle: true, mark: false, side: 'static', columns: '' })
    await page.setViewportSize({ width: 760, height: 800 })
    expect(await layout()).toEqual({ menuButton: true, layoutToggle: false, mark: true, side: 'fixed', columns: '2' })

    // The drawer slides in while the body has "side-open", over a scrim that sits under it.
    const drawer = () => page.evaluate(() => ({
      left: Math.round(document.querySelector('.side').getBoundingClientRect().right),
      scrim: getComputedStyle(document.querySelector('.scrim')).display,
      z: [getComputedStyle(document.querySelector('.scrim')).zIndex, getComputedStyle(document.querySelector('.side')).zIndex]
    }))
    await page.waitForFunction(() => document.querySelector('.side').getBoundingClientRect().right <= 0, null, WAIT)
    await page.click('.topbar .only-narrow')
    await page.waitForFunction(() => document.querySelector('.side').getBoundingClientRect().left === 0, null, WAIT)
    expect(await drawer()).toEqual({ left: 264, scrim: 'block', z: ['39', '40'] })
    await page.evaluate(() => document.body.classList.remove('side-open'))
    fs.mkdirSync(SHOTS, { recursive: true })
    await page.setViewportSize({ width: 420, height: 800 })
    await page.screenshot({ path: path.join(SHOTS, 'fixture-narrow.png') })
  })

  it('stops the boot pulse and the sync spin when reduced motion is asked for', async () => {
    const page = await fixture()
    const motion = () => page.evaluate(() => [
      getComputedStyle(document.querySelector('.boot img')).animationName,
      getComputedStyle(document.querySelector('.sync .icon')).animationName
    ])
    expect(await motion()).toEqual(['boot-pulse', 'sync-spin'])
    await page.emulateMedia({ reducedMotion: 'reduce' })
    expect(await motion()).toEqual(['none', 'none'])
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.btn')).transitionDuration)).toBe('0s')
  })

  it('prints the cards without the bar, sidebar, composer or card actions', async () => {
    const page = await fixture()
    await page.emulateMedia({ media: 'print' })
    const shown = await page.evaluate(() => Object.fromEntries(['.topbar', '.side', '.composer', '.card-actions', '.card'].map(selector =>
      [selector, getComputedStyle(document.querySelector(selector)).display !== 'none'])))
    expect(shown).toEqual({ '.topbar': false, '.side': false, '.composer': false, '.card-actions': false, '.card': true })
    expect(await page.evaluate(() => getComputedStyle(document.body).overflow)).toBe('visible')
  })

  it('keeps the stacking order: bar, scrim, drawer, editor, menus, toasts, then dialogs', async () => {
    const page = await fixture({ width: 700 })
    const order = await page.evaluate(() => {
      window.fixture.openPanel()
      window.kit.menu(document.querySelector('.topbar .avatar'), [{ label: 'Sign out', run: () => {} }])
      window.kit.toast('Saved')
      const z = selector => getComputedStyle(document.querySelector(selector)).zIndex
      return [z('.topbar'), z('.side'), z('.editor-panel'), z('.menu'), z('.toasts')]
    })
    expect(order).toEqual(['20', '40', '50', '100', '200'])
  })
})

describe('fonts', SLOW, () => {
  it('loads both variable fonts and draws accented and Polish letters from them, not a fallback', async () => {
    const page = await fixture()
    const result = await page.evaluate(async () => {
      const families = ['Bricolage Grotesque', 'Atkinson Hyperlegible Next']
      const text = 'Crème Brûlée Łódź'
      await Promise.all(families.flatMap(family => [400, 800].map(weight => document.fonts.load(`${weight} 16px "${family}"`, text))))
      const canvas = document.createElement('canvas').getContext('2d')
      // A glyph the font lacks falls back, so its width then depends on the fallback family.
      const width = (family, fallback, chars) => { canvas.font = `32px "${family}", ${fallback}`; return canvas.measureText(chars).width }
      const covered = family => [...'èûéŁóźdź'].every(chars => width(family, 'monospace', chars) === width(family, 'serif', chars))
      return {
        faces: [...document.fonts].map(face => [face.family.replace(/"/g, ''), face.status, face.weight]).sort(),
        check: families.map(family => document.fonts.check(`16px "${family}"`, text)),
        covered: families.map(covered),
        heading: getComputedStyle(document.querySelector('.view-title')).fontFamily.split(',')[0].replace(/"/g, ''),
        text: getComputedStyle(document.querySelector('.card-text')).fontFamily.split(',')[0].replace(/"/g, ''),
        cardTitle: getComputedStyle(document.querySelector('.card-title')).fontFamily.split(',')[0].replace(/"/g, '')
      }
    })
    expect(result.faces).toEqual([['Atkinson Hyperlegible Next', 'loaded', '200 800'], ['Bricolage Grotesque', 'loaded', '200 800']])
    expect(result.check).toEqual([true, true])
    expect(result.covered).toEqual([true, true])
    expect([result.heading, result.text, result.cardTitle]).toEqual(['Bricolage Grotesque', 'Atkinson Hyperlegible Next', 'Atkinson Hyperlegible Next'])
  })
})
