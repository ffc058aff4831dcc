// A shown, synced page that nobody touches must do nothing: no animation running, no frame
// asked for, no observer firing again and again, no timer due soon. Each of those keeps the web
// process busy for as long as the program is open. The page is checked once booted and synced,
// and again after what a user does first (open and close a note, search, scroll, a menu).

import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { WAIT, startHarness, syncPage, unexpectedErrors } from './harness.js'

// Timers this far off are the page's periodic runs (sync, reminder planning), not a busy page.
const LONG_TIMER = 60_000
const QUIET_DEADLINE = 30_000

// Put into the page before its scripts: what is pending, and how often observers fired.
const WATCH = `(() => {
  const watch = window.__watch = { timers: new Map(), frames: new Map(), observed: 0 }
  const where = () => (new Error().stack.split('\\n')[3] || '').trim()
  const { setTimeout: later, clearTimeout: cancel, setInterval: every, clearInterval: stop } = window
  window.setTimeout = (callback, ms = 0, ...rest) => {
    const id = later(() => { watch.timers.delete(id); if (typeof callback === 'function') callback(...rest) }, ms)
    watch.timers.set(id, { ms: Number(ms) || 0, at: where() })
    return id
  }
  window.clearTimeout = id => { watch.timers.delete(id); cancel(id) }
  window.setInterval = (callback, ms = 0, ...rest) => {
    const id = every(callback, ms, ...rest)
    watch.timers.set(id, { ms: Number(ms) || 0, at: where(), repeats: true })
    return id
  }
  window.clearInterval = id => { watch.timers.delete(id); stop(id) }
  const frame = window.requestAnimationFrame.bind(window)
  const unframe = window.cancelAnimationFrame.bind(window)
  window.requestAnimationFrame = callback => {
    const id = frame(time => { watch.frames.delete(id); callback(time) })
    watch.frames.set(id, where())
    return id
  }
  window.cancelAnimationFrame = id => { watch.frames.delete(id); unframe(id) }
  const Observer = window.ResizeObserver
  window.ResizeObserver = class extends Observer {
    constructor (callback) { super((entries, observer) => { watch.observed++; callback(entries, observer) }) }
  }
})()`

/** What keeps the page busy now. */
const busyness = page => page.evaluate(long => {
  const watch = window.__watch
  return {
    soon: [...watch.timers.values()].filter(timer => timer.ms < long),
    periodic: [...watch.timers.values()].filter(timer => timer.ms >= long).length,
    frames: [...watch.frames.values()],
    animations: document.getAnimations().filter(animation => animation.playState === 'running')
      .map(animation => `${animation.animationName ?? animation.constructor.name} on ${animation.effect?.target?.className?.baseVal ?? animation.effect?.target?.className}`),
    observed: watch.observed
  }
}, LONG_TIMER)

/**
 * Waits until nothing is pending but periodic timers and the observers stay silent over
 * several polls; a page that never gets there fails with what kept it busy.
 */
async function quiet (page) {
  const deadline = Date.now() + QUIET_DEADLINE
  let last = null
  let still = 0
  for (;;) {
    const now = await busyness(page)
    const calm = now.soon.length === 0 && now.frames.length === 0 && now.animations.length === 0
    still = calm && last !== null && now.observed === last.observed ? still + 1 : 0
    if (still >= 4) return now
    if (Date.now() > deadline) throw new Error('the page never went quiet: ' + JSON.stringify(now, null, 1))
    last = now
    await new Promise(resolve => setTimeout(resolve, 250))
  }
}

let harness

beforeAll(async () => {
  harness = await startHarness()
  await harness.browser.context.addInitScript(WATCH)
})

afterAll(async () => {
  await harness?.close()
})

describe('a page nobody touches', () => {
  it('goes quiet once synced, and again after a note was opened, a search typed, the list scrolled and a menu used', async () => {
    const person = await harness.person({ name: 'Ada Lovelace' })
    const page = await harness.openAs(person)
    await page.evaluate(() => {
      for (let i = 0; i < 120; i++) {
        window.t.makeNote(i % 4 === 1
          ? { title: `List ${i}`, kind: 'list', items: [{ text: 'Milk' }, { text: 'Eggs', checked: true }] }
          : { title: `Note ${i}`, text: Array.from({ length: i % 6 }, (_, k) => `Line ${k} of note ${i}`) })
      }
    })
    await syncPage(page)
    const booted = await quiet(page)
    expect(await page.getAttribute('button.sync', 'data-state')).toBe('synced')

    await page.locator('main article.card .card-title', { hasText: 'Note 118' }).click()
    await page.waitForSelector('.editor-panel .ProseMirror', WAIT)
    await page.keyboard.type('A few words')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.editor-panel', { state: 'detached', ...WAIT })

    await page.fill('input.search', 'note 1')
    await page.waitForFunction(() => document.querySelectorAll('main article.card').length < 40, null, WAIT)
    await page.fill('input.search', '')
    await page.waitForFunction(() => document.querySelector('main article.card[aria-setsize="120"]') !== null, null, WAIT)

    await page.evaluate(async () => {
      const main = document.querySelector('main')
      for (let k = 0; k < 6; k++) {
        main.scrollTop += main.clientHeight
        await new Promise(resolve => requestAnimationFrame(resolve))
      }
      main.scrollTop = 0
    })
    await page.locator('main article.card').first().getByTitle('More').click()
    await page.waitForSelector('.menu', WAIT)
    await page.keyboard.press('Escape')
    await page.waitForSelector('.menu', { state: 'detached', ...WAIT })

    // The edit is sent, and nothing it started is left running.
    await syncPage(page)
    const used = await quiet(page)
    expect(used.periodic).toBe(booted.periodic)
    expect(await page.getAttribute('button.sync', 'data-state')).toBe('synced')
    expect(unexpectedErrors(page)).toEqual([])
  })
})
