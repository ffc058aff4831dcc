// Reminders falling due at once, 3,000 against 300, both measured in this run:
//   node bench/reminders/run.js [--large 3000] [--small 300] [--rounds 2]
// Each round, for each size, a fresh account whose service holds that many notes due at one
// time, pulled into a fresh page of the whole client in Chromium (the shell's bridge a double
// that answers every command):
// 1. local timers: the page's clock (Playwright's) is held a second before the due time, then
//    run two seconds on; the cost is that run and the next answer of the page.
// 2. the service's announcements: another fresh page with the time still before the due time,
//    the stand-in's clock moved past it; the cost is from the move until the page has recorded
//    every occurrence as shown and answers.
// Prints the medians and their ratios; exits 1 when a ratio is over 3.

import { randomUUID } from 'node:crypto'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchWithShell, serveTestPage, signInPage } from '../../tests/client/support/browser.js'
import { call, newNoteEntry, startStandIn } from '../../tests/service/helpers.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const TARGET = 3
const WAIT = 300_000

const option = (name, fallback) => {
  const at = process.argv.indexOf(name)
  return at === -1 ? fallback : Number(process.argv[at + 1])
}
const LARGE = option('--large', 3000)
const SMALL = option('--small', 300)
const ROUNDS = option('--rounds', 2)

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const SHELL = `
const invoke = async () => null
window.__SHELL__ = { core: { invoke }, event: { listen: async () => () => {} } }
window.__SHELL_IPC__ = { invoke }
`

/** A fresh account whose service holds `count` notes, all due at `at`. */
async function seededUser (base, count, at) {
  const email = `${randomUUID().slice(0, 8)}@example.com`
  const user = (await call(base, 'POST', '/test/users', { body: { email, name: 'Bench' } })).body
  for (let start = 0; start < count; start += 1000) {
    const notes = Array.from({ length: Math.min(1000, count - start) }, (_, index) => newNoteEntry({
      title: `Due ${start + index}`, f: { reminder: { v: { at, repeat: 'none' }, t: 2000 } }
    }))
    const reply = await call(base, 'POST', '/api/sync', { token: user.token, body: { notebooks: [], notes } })
    if (reply.body.ok?.length !== notes.length) throw new Error('seeding: not every note was accepted')
  }
  return user
}

/** Main-thread task time of the page so far, in ms, and its longest task since `watchTasks`. */
async function taskTime (cdp, page) {
  const { metrics } = await cdp.send('Performance.getMetrics')
  const longest = await page.evaluate(() => window.__longest ?? 0)
  return { busy: metrics.find(metric => metric.name === 'TaskDuration').value * 1000, longest }
}

/** Starts counting the page's task time and its tasks over 50 ms. */
async function watchTasks (browser, page) {
  const cdp = await browser.context.newCDPSession(page)
  await cdp.send('Performance.enable')
  await page.evaluate(() => {
    window.__longest = 0
    new PerformanceObserver(list => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration)
    }).observe({ type: 'longtask' })
  })
  const before = await taskTime(cdp, page)
  const start = performance.now()
  return async () => {
    const wall = performance.now() - start
    const after = await taskTime(cdp, page)
    return { busy: after.busy - before.busy, wall, longest: after.longest }
  }
}

const firedCount = page => page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('tessik-notes-fired') ?? '{}')).length)

/** A page of `user` that holds all `count` notes and has planned them. */
async function pageWith (browser, testPage, user, count) {
  const page = await browser.context.newPage()
  await page.goto(testPage.url)
  await signInPage(page, user.token, WAIT)
  await page.waitForFunction(count => window.__test.store.notesById.size === count, count, { timeout: WAIT, polling: 100 })
  return page
}

async function main () {
  const root = path.join(here, '../../tests/client/app/browser')
  const testPage = await serveTestPage({ root, input: path.join(root, 'page.html'), folders: ['img'] })
  const standIn = await startStandIn({ allowOrigins: [testPage.origin] })
  const base = standIn.notesUrl
  const results = { timers: { [SMALL]: [], [LARGE]: [] }, live: { [SMALL]: [], [LARGE]: [] } }
  try {
    for (let round = 0; round < ROUNDS; round++) {
      for (const count of round % 2 === 0 ? [SMALL, LARGE] : [LARGE, SMALL]) {
        // Local timers, with the page's clock in hand.
        let browser = await launchWithShell({ shell: SHELL, notesUrl: base })
        try {
          await browser.context.clock.install()
          const due = Date.now() + 20 * 60_000
          const user = await seededUser(base, count, new Date(due).toISOString())
          const page = await pageWith(browser, testPage, user, count)
          await page.clock.pauseAt(due - 1000)
          await page.clock.runFor(500) // the planning after the pull, if it is still waiting
          const done = await watchTasks(browser, page)
          await page.clock.runFor(2000)
          await page.evaluate(() => 0)
          results.timers[count].push(await done())
          const shown = await firedCount(page)
          if (shown !== count) throw new Error(`timers: ${shown} of ${count} shown`)
        } finally {
          await browser.close()
        }

        // The service's announcements, the page's own time well before the due time.
        browser = await launchWithShell({ shell: SHELL, notesUrl: base })
        try {
          const due = Date.now() + 20 * 60_000
          // The page's time stands a minute before the due time (its timers still run): its own
          // timers never find the reminders due, and the client takes an announcement only up
          // to five minutes ahead of its time.
          await browser.context.clock.setFixedTime(due - 60_000)
          const user = await seededUser(base, count, new Date(due).toISOString())
          const page = await pageWith(browser, testPage, user, count)
          await page.evaluate(() => {
            const handlers = window.__test.syncHandlers
            const handle = handlers.reminder
            window.__frames = 0
            handlers.reminder = message => { window.__frames++; handle(message) }
          })
          const done = await watchTasks(browser, page)
          const moved = await call(base, 'POST', '/test/clock', { body: { at: due + 1000 } })
          if (moved.status !== 200) throw new Error('the stand-in\'s clock did not move')
          await page.waitForFunction(count => window.__frames === count, count, { timeout: WAIT, polling: 20 })
          // The last batch goes out once its gathering time has passed.
          await page.evaluate(() => new Promise(resolve => setTimeout(resolve, 250)))
          results.live[count].push(await done())
          const shown = await firedCount(page)
          if (shown !== count) throw new Error(`announcements: ${shown} of ${count} shown`)
          // The stand-in's clock back to the present for the next round.
          await call(base, 'POST', '/test/clock', { body: { at: Date.now() } })
        } finally {
          await browser.close()
        }
        const line = ({ busy, wall, longest }) => `${busy.toFixed(0)} ms of tasks (${wall.toFixed(0)} ms wall, longest task ${longest.toFixed(0)} ms)`
        console.log(`round ${round + 1}, ${count} due: timers ${line(results.timers[count].at(-1))}; ` +
          `announcements ${line(results.live[count].at(-1))}`)
      }
    }
  } finally {
    await standIn.close()
    await testPage.close()
  }

  let within = true
  for (const [name, runs] of [['local timers', results.timers], ['announcements', results.live]]) {
    const [large, small] = [LARGE, SMALL].map(count => median(runs[count].map(run => run.busy)))
    const ratio = large / small
    within &&= ratio <= TARGET
    console.log(`${name}: ${LARGE} due ${large.toFixed(0)} ms vs ${SMALL} due ${small.toFixed(0)} ms of the page's tasks, ` +
      `ratio ${ratio.toFixed(2)} (target ${TARGET})${ratio <= TARGET ? '' : '  OVER TARGET'}`)
  }
  process.exitCode = within ? 0 : 1
}

await main()
