// The page torn down at random moments while the user types and sync runs, many times over
// with a fixed seed (SYNC_FAULT_SEED replays another). After every restart: what the service
// acknowledged is on the service, every change older than the save pause is on disk, every
// stored note decodes to a prefix of what was typed, and the next run sends what is left.
// Every edit appends a token to a note's title, so a note's content is a prefix of its tokens.
// A second device of the same user, never torn down, writes notes of its own meanwhile, so the
// torn-down page pulls more than its own echo; none of its acknowledged edits may go missing.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import * as prng from 'lib0/prng'
import { chromium } from 'playwright-core'
import * as Y from 'yjs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { CHROMIUM, CHROMIUM_ARGS, buildPage, servePage } from '../../support/browser.js'
import { addDevice, call, makeUser, startStandIn } from '../../../service/helpers.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const SEED = Number(process.env.SYNC_FAULT_SEED ?? 20261215)
const RUNS = 30
const WAIT = { timeout: 60000 }

let outDir
let pageServer
let pageUrl
let standIn
let browser

beforeAll(async () => {
  outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
  pageServer = await servePage(outDir)
  const origin = `http://127.0.0.1:${pageServer.address().port}`
  pageUrl = `${origin}/page.html`
  standIn = await startStandIn({ allowOrigins: [origin] })
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS })
})

afterAll(async () => {
  await browser?.close()
  await standIn?.close()
  await new Promise(resolve => (pageServer ? pageServer.close(resolve) : resolve()))
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true })
})

/** The note's title as the service holds it, or null when it has no such note. */
async function serviceTitle (user, id) {
  const res = await call(standIn.notesUrl, 'GET', `/api/notes/${id}`, { token: user.token })
  if (res.status === 404) return null
  if (res.status !== 200) throw new Error(`GET note: ${res.status} ${JSON.stringify(res.body)}`)
  const doc = new Y.Doc()
  for (const text of res.body.updates) Y.applyUpdate(doc, Buffer.from(text, 'base64'))
  return doc.getText('title').toString()
}

/** How many of `tokens` `title` holds as a prefix; throws when it is not a prefix of them. */
function prefixLength (tokens, title, what) {
  let text = ''
  let count = 0
  while (count < tokens.length && title.startsWith(text + tokens[count])) text += tokens[count++]
  if (text !== title) throw new Error(`${what}: "${title}" is not a prefix of "${tokens.join('')}"`)
  return count
}

describe('teardown at random moments', () => {
  it('loses nothing acknowledged or saved, corrupts nothing, and sends the rest next time', async () => {
    const gen = prng.create(SEED)
    const user = await makeUser(standIn.notesUrl)
    const context = await browser.newContext()
    /** @type {Map<string, { tokens: string[], saved: number, acked: number }>} per note */
    const model = new Map()
    const counts = { runs: 0, kills: 0, crashes: 0, edits: 0, acknowledged: 0, lost: 0, otherEdits: 0, lostAcknowledged: 0 }
    let tokenNumber = 0
    const nextToken = () => `[${tokenNumber++}]`

    const openPage = async (into = context, as = user) => {
      const page = await into.newPage()
      await page.goto(pageUrl)
      await page.waitForFunction(() => window.syncReady === true, null, WAIT)
      await page.evaluate(options => window.device.open(options), { base: standIn.notesUrl, token: as.token, user: as })
      return page
    }

    // The other device: its own browser context (its own store), the same user.
    const otherContext = await browser.newContext()
    const other = await openPage(otherContext, await addDevice(standIn.notesUrl, user))
    /** @type {Map<string, { tokens: string[], acked: number, saved: number }>} its notes; `saved`: held on the first device's disk */
    const otherModel = new Map()

    /** The other device writes or types, or syncs; after a good run all it wrote is acknowledged. */
    const otherStep = async action => {
      if (action === 0 || otherModel.size === 0) {
        const token = nextToken()
        const id = await other.evaluate(token => window.device.write(token), token)
        otherModel.set(id, { tokens: [token], acked: 0, saved: 0 })
        counts.otherEdits++
      } else if (action === 1) {
        const ids = [...otherModel.keys()]
        const id = ids[prng.int32(gen, 0, ids.length - 1)]
        const token = nextToken()
        await other.evaluate(({ id, token }) => window.device.type(id, token), { id, token })
        otherModel.get(id).tokens.push(token)
        counts.otherEdits++
      } else {
        const status = await other.evaluate(() => window.device.run())
        expect(status, 'the other device\'s run').toEqual({ state: 'synced', detail: '' })
        for (const entry of otherModel.values()) entry.acked = entry.tokens.length
      }
    }

    /** The first device's copy of the other device's notes: never more than was written, never less than it held on disk. */
    const checkOtherNotes = (stored, label) => {
      for (const [id, entry] of otherModel) {
        const kept = prefixLength(entry.tokens, stored.get(id) ?? '', `${label}: the other device's note ${id}`)
        expect(kept, `${label}: the other device's note ${id} lost what was on disk`).toBeGreaterThanOrEqual(entry.saved)
      }
    }

    /** After a good run of the first device: it holds everything the other device had acknowledged. */
    const checkOtherAcknowledged = async (page, label) => {
      const held = new Map((await page.evaluate(() => window.device.notes())).map(note => [note.id, note.title]))
      for (const [id, entry] of otherModel) {
        const kept = prefixLength(entry.tokens, held.get(id) ?? '', `${label}: the other device's note ${id}`)
        counts.lostAcknowledged += Math.max(0, entry.acked - kept)
        expect(kept, `${label}: the other device's note ${id} lost acknowledged edits`).toBeGreaterThanOrEqual(entry.acked)
        expect(held.get(id) ?? null, `${label}: the other device's note ${id} as the service has it`).toBe(await serviceTitle(user, id))
      }
    }

    /** Checks the store just loaded against the model and drops the edits that did not survive. */
    const checkRestart = async (page, label) => {
      const stored = new Map((await page.evaluate(() => window.device.notes())).map(note => [note.id, note.title]))
      for (const [id, entry] of model) {
        // A note missing here holds nothing of its tokens on this device.
        const title = stored.get(id) ?? ''
        const kept = prefixLength(entry.tokens, title, `${label}: stored note ${id}`)
        expect(kept, `${label}: note ${id} lost saved edits`).toBeGreaterThanOrEqual(entry.saved)
        const onService = await serviceTitle(user, id)
        const served = onService === null ? 0 : prefixLength(entry.tokens, onService, `${label}: served note ${id}`)
        expect(served, `${label}: note ${id} lost acknowledged edits`).toBeGreaterThanOrEqual(entry.acked)
        // What the service has and this device lost comes back with the next run.
        const survived = Math.max(kept, served)
        counts.lost += entry.tokens.length - survived
        entry.tokens = entry.tokens.slice(0, survived)
        entry.saved = kept
        if (survived === 0) model.delete(id)
      }
      checkOtherNotes(stored, label)
      for (const id of stored.keys()) expect(model.has(id) || otherModel.has(id), `${label}: unknown note ${id}`).toBe(true)
    }

    /** Waits until every delayed save has fired and its write is done, then marks edits saved. */
    const markSaved = async page => {
      await page.evaluate(async () => {
        const { store } = window.device
        const started = Date.now()
        while (store.saveTimers.size > 0) {
          if (Date.now() - started > 30000) throw new Error('the delayed saves never fired')
          await new Promise(resolve => setTimeout(resolve, 20))
        }
        // A read queued after the writes completes only once they have.
        await store.getAllNotes()
        return window.device.notes().map(note => [note.id, note.title])
      }).then(held => {
        const titles = new Map(held)
        for (const [id, entry] of otherModel) {
          if (titles.has(id)) entry.saved = prefixLength(entry.tokens, titles.get(id), `saved copy of ${id}`)
        }
      })
      for (const entry of model.values()) entry.saved = entry.tokens.length
    }

    /** Records what the device says the service has acknowledged. */
    const markAcknowledged = async page => {
      const states = await page.evaluate(() => [...window.device.store.notesById.values()].map(note => ({
        id: note.id, done: note.known && note.dirty === 0, title: window.device.notes().find(n => n.id === note.id).title
      })))
      for (const { id, done, title } of states) {
        const entry = model.get(id)
        if (!done || entry === undefined) continue
        entry.acked = Math.max(entry.acked, prefixLength(entry.tokens, title, `acknowledged note ${id}`))
      }
    }

    for (let run = 0; run < RUNS; run++) {
      const label = `run ${run} (seed ${SEED})`
      if (process.env.SYNC_FAULT_TRACE) console.log(label, Date.now())
      counts.runs++
      const page = await openPage()
      await checkRestart(page, label)
      expect(await page.evaluate(() => window.device.run()), label).toEqual({ state: 'synced', detail: '' })
      expect(await page.evaluate(() => window.device.settled()), `${label}: the run left changes behind`).toBe(true)
      await checkOtherAcknowledged(page, label)
      for (const [id, entry] of model) {
        expect(await serviceTitle(user, id), `${label}: note ${id} on the service`).toBe(entry.tokens.join(''))
        entry.saved = entry.tokens.length
        entry.acked = entry.tokens.length
      }
      await page.evaluate(() => { window.device.engine.startSync() })

      const steps = prng.int32(gen, 1, 25)
      for (let step = 0; step < steps; step++) {
        const action = prng.int32(gen, 0, 11)
        if (action >= 10) {
          await otherStep(prng.int32(gen, 0, 3))
        } else if (action <= 1 || model.size === 0) {
          const token = nextToken()
          const id = await page.evaluate(token => window.device.write(token), token)
          model.set(id, { tokens: [token], saved: 0, acked: 0 })
          counts.edits++
        } else if (action <= 5) {
          const ids = [...model.keys()]
          const id = ids[prng.int32(gen, 0, ids.length - 1)]
          const token = nextToken()
          await page.evaluate(({ id, token }) => window.device.type(id, token), { id, token })
          model.get(id).tokens.push(token)
          counts.edits++
        } else if (action === 6) {
          await page.evaluate(() => { window.device.engine.syncNow() })
        } else if (action === 7) {
          await markSaved(page)
        } else if (action === 8) {
          await markAcknowledged(page)
        } else {
          const pause = prng.int32(gen, 0, 400)
          await page.evaluate(pause => new Promise(resolve => setTimeout(resolve, pause)), pause)
        }
      }
      // Tear the page down: closed as a window is, or its renderer crashed outright.
      counts.kills++
      if (prng.bool(gen)) {
        counts.crashes++
        const crashed = new Promise(resolve => page.once('crash', resolve))
        const cdp = await context.newCDPSession(page)
        // The crash takes the session with it, so its answer never comes; the page's event does.
        cdp.send('Page.crash').catch(() => 'no answer from a crashed page')
        await crashed
      }
      await page.close()
    }

    const page = await openPage()
    await checkRestart(page, `final (seed ${SEED})`)
    await otherStep(3)
    expect(await page.evaluate(() => window.device.run())).toEqual({ state: 'synced', detail: '' })
    await checkOtherAcknowledged(page, `final (seed ${SEED})`)
    const local = await page.evaluate(() => window.device.notes())
    expect(local.map(note => [note.id, note.title]).sort()).toEqual([...model, ...otherModel].map(([id, entry]) => [id, entry.tokens.join('')]).sort())
    for (const note of local) expect(await serviceTitle(user, note.id)).toBe(note.title)
    counts.acknowledged = [...model.values()].reduce((sum, entry) => sum + entry.tokens.length, 0)
    console.log(`teardown test, seed ${SEED}: ${counts.runs} runs, ${counts.kills} kills (${counts.crashes} crashes), ` +
      `${counts.edits} edits, ${counts.acknowledged} edits acknowledged, ${counts.lost} edits lost (all younger than the save pause); ` +
      `the other device: ${counts.otherEdits} edits, ${counts.lostAcknowledged} acknowledged edits lost`)
    expect(counts.lostAcknowledged).toBe(0)
    await context.close()
    await otherContext.close()
  }, 1800000)
})
