// Reminders in Debian's Chromium: the whole client against the real stand-in on loopback, with
// the page's clock under the test's control (Playwright's clock) and the stand-in's moved through
// its test control. The desktop shell cannot run here, so its bridge is a test double that
// records every command, in the page as it is called and in Node.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { launchWithShell, serveTestPage, signInPage, watchErrors } from '../support/browser.js'
import { call, device, makeUser, newNoteEntry, startStandIn } from '../../service/helpers.js'
import { randomUUID } from 'node:crypto'

const HERE = import.meta.dirname
const SHOTS = process.env.TESSIK_SHOTS_DIR ?? path.join(os.tmpdir(), 'tessik-reminder-shots')
const WAIT = 20_000
const MINUTE = 60_000
const TITLE = 'Water the plants'

let testPage

beforeAll(async () => {
  // The app's own test page: the whole client with handles on its store and sync handlers.
  const root = path.join(HERE, '../app/browser')
  testPage = await serveTestPage({ root, input: path.join(root, 'page.html'), folders: ['img'] })
})

afterAll(async () => {
  await testPage?.close()
})

// Test double of the shell's bridge, put into every page before its scripts.
const FAKE_SHELL = `
window.__commands = []
const invoke = async (command, args) => {
  window.__commands.push({ command, args: args ?? null })
  await window.__shellCall(command, args ?? null)
  return null
}
window.__SHELL__ = { core: { invoke }, event: { listen: async () => () => {} } }
window.__SHELL_IPC__ = { invoke }
`

let standIn
let browser
let shellCalls
let errors

beforeEach(async () => {
  standIn = await startStandIn({ allowOrigins: [testPage.origin] })
  browser = await launchWithShell({ shell: FAKE_SHELL, notesUrl: standIn.notesUrl })
  shellCalls = browser.calls
  // The page's time runs as usual until a test pauses it.
  await browser.context.clock.install()
})

afterEach(async () => {
  await browser?.close()
  await standIn?.close()
})

/** The app, signed in as `user`, with a note titled TITLE whose card is on screen. */
async function appWithNote (user) {
  const page = await browser.context.newPage()
  errors = watchErrors(page)
  await page.goto(testPage.url)
  await signInPage(page, user.token, WAIT)
  const id = await page.evaluate(title => window.__test.store.createNote({
    init: doc => doc.getText('title').insert(0, title)
  }).id, TITLE)
  await page.waitForSelector(`article.card[data-id="${id}"]`, { timeout: WAIT })
  // Every reminder frame of the live channel, counted before it is handled.
  await page.evaluate(() => {
    const handlers = window.__test.syncHandlers
    const handle = handlers.reminder
    window.__frames = []
    handlers.reminder = message => { window.__frames.push(message); handle(message) }
  })
  return { page, id }
}

// A refused token answers 401 and a missing image 404: the console reports both, and neither is
// a fault of the page.
const pageErrors = () => errors.filter(text => !text.startsWith('Failed to load resource'))
const notifiesInPage = page => page.evaluate(() => window.__commands.filter(entry => entry.command === 'notify').map(entry => entry.args))
const storedReminder = (page, id) => page.evaluate(id => window.__test.store.fieldValue(window.__test.store.notesById.get(id).f, 'reminder'), id)
const reminderToasts = page => page.$$eval('.toast > span', spans => spans.map(span => span.textContent).filter(text => text.startsWith('Reminder: ')))

/** Waits until the stand-in holds `at` as the note's reminder: it can announce it from then on. */
async function serviceHas (user, id, at) {
  const deadline = Date.now() + WAIT
  for (;;) {
    const page = await call(standIn.notesUrl, 'GET', '/api/sync?since=0', { token: user.token })
    const note = page.body.notes.find(entry => entry.id === id)
    if (note?.f?.reminder?.v?.at === at) return
    if (Date.now() > deadline) throw new Error('timed out waiting for the service to hold the reminder')
    await new Promise(resolve => setTimeout(resolve, 50))
  }
}

/** Moves the stand-in's clock to `ms`; it announces what fell due before it answers. */
async function serviceClockAt (ms) {
  const reply = await call(standIn.notesUrl, 'POST', '/test/clock', { body: { at: ms } })
  expect(reply.status).toBe(200)
}

describe('a reminder on one device', () => {
  it('shows one notification per occurrence, whichever of the timer and the service comes first; the toast stays 15 s and opens the note', async () => {
    const user = await makeUser(standIn.notesUrl, { name: 'Ada' })
    const { page, id } = await appWithNote(user)

    // Set in the box, three minutes ahead to the minute, repeating weekly.
    await page.click(`article.card[data-id="${id}"] button[title="Remind me"]`)
    await page.waitForSelector('.menu .reminder-box', { timeout: WAIT })
    const value = await page.evaluate(() => {
      const date = new Date(Date.now() + 3 * 60_000)
      const pad = n => String(n).padStart(2, '0')
      return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`
    })
    await page.fill('.reminder-box input[aria-label="Date and time"]', value)
    await page.selectOption('.reminder-box select[aria-label="Repeat"]', 'weekly')
    await page.click('.reminder-box button:text-is("Save")')
    const first = await storedReminder(page, id)
    expect(first.repeat).toBe('weekly')
    const due = Date.parse(first.at)
    expect(await page.evaluate(at => new Date(at).getMinutes(), first.at)).toBe(Number(value.slice(14, 16)))
    expect(await page.textContent('.toast > span')).toMatch(/^Reminder set for (Today|Tomorrow), \d\d:\d\d$/)
    expect(await page.getAttribute(`article.card[data-id="${id}"] .card-chips button.chip`, 'class')).toBe('chip')

    // The local timer comes first.
    await page.clock.pauseAt(due - 2000)
    await page.clock.runFor(3000) // to a second after the due time
    expect(await notifiesInPage(page)).toEqual([{ title: TITLE, body: 'Reminder from Tessik Notes' }])
    expect(await reminderToasts(page)).toEqual(['Reminder: ' + TITLE])
    expect(await page.textContent('.toast .toast-act')).toBe('Open')
    await page.waitForSelector(`article.card[data-id="${id}"] .card-chips button.chip.past`, { timeout: WAIT })
    await page.clock.runFor(13_900) // 14.9 s after it showed
    expect(await reminderToasts(page)).toEqual(['Reminder: ' + TITLE])
    await page.clock.runFor(200)
    expect(await reminderToasts(page)).toEqual([])

    // The service's announcement of the same occurrence shows nothing more.
    await serviceHas(user, id, first.at)
    await serviceClockAt(due + 1000)
    await page.waitForFunction(at => window.__frames.some(frame => frame.at === at), first.at, { timeout: WAIT })
    expect(await notifiesInPage(page)).toHaveLength(1)

    // A new time is a new occurrence; this time the service comes first.
    const second = await page.evaluate(id => {
      const { store } = window.__test
      const at = new Date(Date.now() + 5 * 60_000).toISOString()
      store.setSharedField(store.notesById.get(id), 'reminder', { at, repeat: 'weekly' })
      return at
    }, id)
    await page.clock.runFor(1000) // the planning and the push
    await serviceHas(user, id, second)
    await serviceClockAt(Date.parse(second) + 1000)
    await page.waitForFunction(at => window.__frames.some(frame => frame.at === at), second, { timeout: WAIT })
    expect(await notifiesInPage(page)).toHaveLength(2)

    // "Open" opens the note over the view.
    await page.click('.toast .toast-act')
    await page.waitForSelector('.editor-panel', { timeout: WAIT })
    expect(await page.evaluate(() => location.hash)).toBe('#/note/' + id)
    expect(await reminderToasts(page)).toEqual([])
    // There the chip tells the repeat and opens the box, as the first tool does.
    const chip = await page.$eval('.editor-panel .ed-meta .chip:has(svg)', node => [node.tagName, node.className, node.textContent])
    // The service announced it before the page's clock reached its time.
    expect(chip).toEqual(['BUTTON', 'chip', expect.stringMatching(/, \d\d:\d\d · weekly$/)])
    expect(await page.$eval('.editor-panel .ed-tools button', node => node.title)).toBe('Remind me')
    await page.click('.editor-panel .ed-meta button.chip')
    await page.waitForSelector('.menu .reminder-box', { timeout: WAIT })
    await page.keyboard.press('Escape')

    // The local timer reaching the same occurrence later shows nothing more.
    await page.clock.runFor(6 * MINUTE)
    expect(await notifiesInPage(page)).toEqual([
      { title: TITLE, body: 'Reminder from Tessik Notes' }, { title: TITLE, body: 'Reminder from Tessik Notes' }])
    // Once its time has passed, the open panel shows it as past.
    await page.waitForSelector('.editor-panel .ed-meta button.chip.past', { timeout: WAIT })
    expect(shellCalls.filter(entry => entry.command === 'notify')).toHaveLength(2)
    expect(pageErrors()).toEqual([])
  })
})

describe('a flood of reminders', () => {
  it('3,000 due at once in a notebook shared to view leave the page answering, with a few toasts and one summary', async () => {
    const ada = await makeUser(standIn.notesUrl, { name: 'Ada' })
    const { page, id } = await appWithNote(ada)
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000)
    const due = await page.evaluate(() => Date.now()) + 10 * MINUTE
    const at = new Date(due).toISOString()
    await page.evaluate(([id, at]) => {
      const { store } = window.__test
      store.setSharedField(store.notesById.get(id), 'reminder', { at, repeat: 'none' })
    }, [id, at])
    await page.clock.runFor(1000) // the planning and the push

    // Someone shares a notebook of 3,000 notes, every one due at the same time, to view.
    const bee = device(standIn.notesUrl, await makeUser(standIn.notesUrl, { name: 'Bee' }))
    const book = randomUUID()
    const t = Date.now()
    const fields = { name: { v: 'Flood', t }, stack: { v: '', t }, sort: { v: 0, t }, deleted: { v: false, t } }
    expect((await bee.push([], [{ id: book, f: fields }])).body.errors).toEqual([])
    for (let start = 0; start < 3000; start += 1000) {
      const notes = Array.from({ length: 1000 }, (_, index) => newNoteEntry({
        title: 'Flood ' + (start + index), f: { notebook: { v: book, t }, reminder: { v: { at, repeat: 'none' }, t } }
      }))
      expect((await bee.push(notes)).body.errors).toEqual([])
    }
    expect((await bee.post(`/api/notebooks/${book}/share`, { email: ada.email, role: 'viewer' })).status).toBe(200)
    const [invitation] = (await call(standIn.notesUrl, 'GET', '/api/invites', { token: ada.token })).body
    expect((await call(standIn.notesUrl, 'POST', `/api/invites/${invitation.id}/accept`, { token: ada.token })).status).toBe(200)
    await page.evaluate(() => window.__test.sync.syncNow())
    await page.waitForFunction(() => window.__test.store.notesById.size === 3001, null, { timeout: 120_000 })
    await page.clock.runFor(1000) // the planning after the pull

    // The due time passes; the page answers at once after it.
    await page.clock.runFor(10 * MINUTE)
    expect(await page.evaluate(() => 'answering')).toBe('answering')
    const notifies = await notifiesInPage(page)
    // One's own reminder first, two of the shared ones, and one summary for the 2,998 others.
    expect(notifies).toEqual([
      { title: TITLE, body: 'Reminder from Tessik Notes' },
      { title: expect.stringMatching(/^Flood \d+$/), body: 'Reminder from Tessik Notes' },
      { title: expect.stringMatching(/^Flood \d+$/), body: 'Reminder from Tessik Notes' },
      { title: '2,998 more reminders are due.', body: 'Reminder from Tessik Notes' }
    ])
    const toasts = await page.$$eval('.toast > span', spans => spans.map(span => span.textContent))
    expect(toasts).toEqual(['Reminder: ' + TITLE, expect.stringMatching(/^Reminder: Flood \d+$/),
      expect.stringMatching(/^Reminder: Flood \d+$/), '2,998 more reminders are due.'])
    expect(await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('tessik-notes-fired'))).length)).toBe(3001)

    // The service's 3,001 announcements of the same occurrences add nothing.
    await serviceClockAt(due + 1000)
    await page.waitForFunction(() => window.__frames.length === 3001, null, { timeout: WAIT })
    await page.clock.runFor(1000)
    expect(await notifiesInPage(page)).toHaveLength(4)
    expect(pageErrors()).toEqual([])
  }, 240_000)
})

describe('a reminder saved in the past', () => {
  it('fires on no device when it is more than a minute past, though the service announces it', async () => {
    const user = await makeUser(standIn.notesUrl, { name: 'Ada' })
    const { page, id } = await appWithNote(user)
    const at = await page.evaluate(id => {
      const { store } = window.__test
      const at = new Date(Date.now() - 30 * 60_000).toISOString()
      store.setSharedField(store.notesById.get(id), 'reminder', { at, repeat: 'none' })
      return at
    }, id)
    await serviceHas(user, id, at)
    await serviceClockAt(Date.now())
    await page.waitForFunction(at => window.__frames.some(frame => frame.at === at), at, { timeout: WAIT })
    // The first frame of a burst is shown as it is handled, so by now it would have been.
    expect(await notifiesInPage(page)).toEqual([])
    expect(await reminderToasts(page)).toEqual([])
    expect(pageErrors()).toEqual([])
  })
})

describe('screenshots', () => {
  it('of the reminder box in light, dark and narrow', async () => {
    fs.mkdirSync(SHOTS, { recursive: true })
    const user = await makeUser(standIn.notesUrl, { name: 'Ada' })
    const { page, id } = await appWithNote(user)
    await page.evaluate(id => {
      const { store } = window.__test
      const at = new Date(Date.now() + 26 * 3_600_000).toISOString()
      store.setSharedField(store.notesById.get(id), 'reminder', { at, repeat: 'weekly' })
    }, id)
    for (const [look, scheme, width] of [['light', 'light', 1200], ['dark', 'dark', 1200], ['narrow', 'light', 420]]) {
      await page.setViewportSize({ width, height: 800 })
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' })
      await page.click(`article.card[data-id="${id}"] .card-chips button.chip`)
      await page.waitForSelector('.menu .reminder-box', { timeout: WAIT })
      await page.screenshot({ path: path.join(SHOTS, `reminder-box-${look}.png`) })
      await page.keyboard.press('Escape')
      await page.waitForSelector('.menu', { state: 'detached', timeout: WAIT })
    }
    expect(pageErrors()).toEqual([])
  })
})
