// A page that draws no frame: the desktop window closed to the tray (or minimised) right after
// it was shown, so the frame the start asked for never comes. The start must still go on to the
// reminder planner and sync, or nothing shows and nothing syncs until the window is shown again.

import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { WAIT, startHarness } from './harness.js'

// Playwright's own waits poll on frames by default; here they poll on a timer.
const POLL = { ...WAIT, polling: 100 }

// Put into the page before its scripts: frames are asked for and never drawn, as in a page
// hidden after it asked.
const NO_FRAMES = `(() => {
  let next = 1
  window.requestAnimationFrame = () => next++
  window.cancelAnimationFrame = () => {}
})()`

let harness

beforeAll(async () => {
  harness = await startHarness()
  await harness.browser.context.addInitScript(NO_FRAMES)
})

afterAll(async () => {
  await harness?.close()
})

describe('a page that draws no frame', () => {
  it('still starts sync and the reminder planner', async () => {
    const person = await harness.person({ name: 'Ada Lovelace' })
    const page = await harness.browser.context.newPage()
    await page.addInitScript(([token, server]) => {
      localStorage.setItem('tessik-notes-token', token)
      localStorage.setItem('tessik-notes-server', server)
    }, [person.user.token, harness.base])
    // The list of notes is drawn from the newest notes first, before the rest is read.
    await page.goto(`${harness.origin}/page.html#/notes`)
    await page.waitForFunction(() => window.booted === true || window.bootError, null, POLL)
    expect(await page.evaluate(() => window.bootError)).toBeUndefined()
    await page.waitForFunction(() => document.querySelector('button.sync')?.dataset.state === 'synced', null, POLL)

    await page.evaluate(() => {
      const id = window.t.makeNote({ title: 'Water the plants' })
      const note = window.t.store.notesById.get(id)
      window.t.store.setSharedField(note, 'reminder', { at: new Date(Date.now() + 1000).toISOString(), repeat: 'none' })
    })
    await page.waitForFunction(
      () => [...document.querySelectorAll('.toast > span')].some(span => span.textContent === 'Reminder: Water the plants'),
      null, POLL)
    expect(await page.evaluate(() => window.t.engine.syncStatus().state)).toBe('synced')
  })
})
