// Sync speed against its floor, both measured in this run against the same stand-in:
//   node bench/sync/run.js [--notes 10000] [--changed 1000] [--rounds 3]
// 1. First sync of N notes into an empty store, against bare fetch of the same pages plus one
//    IndexedDB put per note.
// 2. A run that pushes M changed notes, against the same push bodies posted with bare fetch to a
//    twin stand-in holding what the first held before the push, the pulls that follow there and
//    the same IndexedDB writes.
// Also prints the page's JavaScript heap after the first sync. Exits 1 when a ratio is over 1.5.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import * as Y from 'yjs'
import { startStandIn } from '../../tests/service/helpers.js'
import { CHROMIUM, CHROMIUM_ARGS, buildPage, servePage } from '../../tests/client/support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const TARGET = 1.5

const option = (name, fallback) => {
  const at = process.argv.indexOf(name)
  return at === -1 ? fallback : Number(process.argv[at + 1])
}
const NOTES = option('--notes', 10000)
const CHANGED = option('--changed', 1000)
const ROUNDS = option('--rounds', 3)

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

/** One plain JSON call to the stand-in. */
async function callService (base, method, urlPath, token, body) {
  const response = await fetch(base + urlPath, {
    method,
    headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body)
  })
  const reply = await response.json()
  if (!response.ok) throw new Error(`${method} ${urlPath}: ${response.status} ${JSON.stringify(reply)}`)
  return reply
}

/** A note of about 1.5 KB: a title and three paragraphs. */
function seededNote (index) {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, `Note ${index}`)
  const body = doc.getXmlFragment('body')
  for (let p = 0; p < 3; p++) {
    const paragraph = new Y.XmlElement('paragraph')
    paragraph.insert(0, [new Y.XmlText(`Paragraph ${p} of note ${index}: ` + 'lorem ipsum dolor sit amet '.repeat(16))])
    body.insert(body.length, [paragraph])
  }
  const t = 1_700_000_000_000 + index
  return {
    id: crypto.randomUUID(),
    f: { kind: { v: 'note', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } },
    u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: ['bench'], t } },
    updates: [Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')]
  }
}

/** The seeded notes, made once so that both stand-ins hold the very same ids and documents. */
const seededNotes = () => Array.from({ length: NOTES }, (_, index) => seededNote(index))

/** A user whose service holds `notes`, pushed 500 at a time. */
async function seededUser (base, notes) {
  const user = await callService(base, 'POST', '/test/users', undefined, { email: `${crypto.randomUUID().slice(0, 8)}@example.com`, name: 'Bench' })
  for (let start = 0; start < notes.length; start += 500) {
    const batch = notes.slice(start, start + 500)
    const reply = await callService(base, 'POST', '/api/sync', user.token, { notebooks: [], notes: batch })
    if (reply.ok.length !== batch.length) throw new Error('seeding: not every note was accepted')
  }
  return user
}

/** The cursor after every page the user has, pulled without timing. */
async function currentCursor (base, token) {
  let cursor = '0'
  for (;;) {
    const page = await callService(base, 'GET', `/api/sync?since=${cursor}`, token)
    cursor = page.cursor
    if (!page.more) return cursor
  }
}

/** Another signed-in device of the user, so each round starts from an empty store. */
const newSession = async (base, user) =>
  ({ ...user, ...(await callService(base, 'POST', '/test/sessions', undefined, { sub: user.sub, device: 'Bench' })) })

async function main () {
  const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
  const pageServer = await servePage(outDir)
  const origin = `http://127.0.0.1:${pageServer.address().port}`
  const standIn = await startStandIn({ allowOrigins: [origin] })
  // The push floor posts the engine's bodies here: re-posting them where they were just accepted
  // would measure a service with nothing left to store. Each round's floor leaves the twin as the
  // engine left the first stand-in, so the next round starts alike on both.
  const twin = await startStandIn({ allowOrigins: [origin] })
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS })
  const base = standIn.notesUrl
  const openPage = async () => {
    const context = await browser.newContext()
    const page = await context.newPage()
    await page.goto(`${origin}/page.html`)
    await page.waitForFunction(() => window.benchReady === true)
    return { context, page }
  }
  const results = { first: [], firstFloor: [], push: [], pushFloor: [], heap: [], floorHeap: [] }
  try {
    process.stdout.write(`seeding ${NOTES} notes… `)
    const notes = seededNotes()
    const user = await seededUser(base, notes)
    const twinUser = await seededUser(twin.notesUrl, notes)
    let twinCursor = await currentCursor(twin.notesUrl, twinUser.token)
    console.log('done')
    for (let round = 0; round < ROUNDS; round++) {
      const session = await newSession(base, user)

      const floor = await openPage()
      const floorFirst = await floor.page.evaluate(options => window.bench.floorFirstSync(options), { base, token: session.token })
      results.firstFloor.push(floorFirst.ms)
      results.floorHeap.push(await heapBytes(floor))
      await floor.context.close()

      const measured = await openPage()
      await measured.page.evaluate(options => window.bench.open(options), { base, token: session.token, user })
      const first = await measured.page.evaluate(() => window.bench.firstSync())
      if (first.notes !== NOTES || floorFirst.notes !== NOTES) throw new Error(`pulled ${first.notes} and ${floorFirst.notes} of ${NOTES} notes`)
      results.first.push(first.ms)
      results.heap.push(await heapBytes(measured))

      const push = await measured.page.evaluate(count => window.bench.pushChanged(count), CHANGED)
      results.push.push(push.ms)
      const pushFloor = await measured.page.evaluate(options => window.bench.floorPush(options), {
        base: twin.notesUrl, token: twinUser.token, since: twinCursor, bodies: push.bodies
      })
      twinCursor = pushFloor.cursor
      results.pushFloor.push(pushFloor.ms)
      await measured.context.close()
      console.log(`round ${round + 1}: first sync ${first.ms.toFixed(0)} ms (floor ${floorFirst.ms.toFixed(0)} ms, ` +
        `${floorFirst.whole} notes fetched whole), ` +
        `push ${push.ms.toFixed(0)} ms in ${push.bodies.length} posts and ${push.pulls.length} pulls ` +
        `(floor ${pushFloor.ms.toFixed(0)} ms, ${pushFloor.pages} pulls)`)
    }
  } finally {
    await browser.close()
    await standIn.close()
    await twin.close()
    pageServer.close()
    fs.rmSync(outDir, { recursive: true, force: true })
  }

  let within = true
  const line = (name, candidate, floor) => {
    const ratio = median(candidate) / median(floor)
    within = within && ratio <= TARGET
    console.log(`${name}: ${median(candidate).toFixed(0)} ms vs floor ${median(floor).toFixed(0)} ms, ratio ${ratio.toFixed(2)} (target ${TARGET})${ratio <= TARGET ? '' : '  OVER TARGET'}`)
  }
  line(`first sync of ${NOTES} notes`, results.first, results.firstFloor)
  line(`push of ${CHANGED} changed notes`, results.push, results.pushFloor)
  const mb = bytes => (bytes / 1048576).toFixed(1)
  console.log(`page heap after the first sync: ${mb(median(results.heap))} MB (floor page ${mb(median(results.floorHeap))} MB)`)
  process.exitCode = within ? 0 : 1
}

/** The page's used JavaScript heap after a full collection. */
async function heapBytes ({ context, page }) {
  const cdp = await context.newCDPSession(page)
  await cdp.send('HeapProfiler.collectGarbage')
  await cdp.send('Performance.enable')
  const { metrics } = await cdp.send('Performance.getMetrics')
  await cdp.detach()
  return metrics.find(metric => metric.name === 'JSHeapUsedSize').value
}

await main()
