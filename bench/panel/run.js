// Opening and closing the editor panel 50 times on a note of 2,000 paragraphs and 20
// attachments in Chromium. Run: node bench/panel/run.js [--times N] [--verbose]
//
// The baseline is the first opening of the same run. Targets: the openings after the first, in
// blocks of five, take no more than 1.2x the first (click to the first frame that paints the
// body, median of each block), and the page's heap
// after the last close, garbage collected and without V8's compiled code, is within 1.1x of the
// same after the first close: the panel leaves nothing behind. The whole heap is printed too.
// Exit status 1 when a target is missed.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { buildPage, launchChromium, servePage } from '../../tests/client/support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const times = Number(args[args.indexOf('--times') + 1]) || 50
const verbose = args.includes('--verbose')

const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
fs.cpSync(path.resolve(here, '../../client/fonts'), path.join(outDir, 'fonts'), { recursive: true })
const server = await servePage(outDir)
const url = `http://127.0.0.1:${server.address().port}/page.html`
const browser = await launchChromium({ viewport: { width: 1280, height: 900 } })

let status = 0
try {
  const page = await browser.context.newPage()
  const errors = []
  page.on('pageerror', error => errors.push(error.message))
  await page.goto(url)
  await page.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 })
  await page.evaluate(() => window.bench.setUp())
  const cdp = await browser.context.newCDPSession(page)
  // The heap after a full collection, whole and without compiled code: V8 keeps optimising hot
  // functions over the first runs, and that code is not something the panel leaves behind.
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    await cdp.send('HeapProfiler.collectGarbage')
    const whole = (await cdp.send('Runtime.getHeapUsage')).usedSize
    const chunks = []
    const onChunk = event => chunks.push(event.chunk)
    cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk)
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false })
    cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk)
    const snapshot = JSON.parse(chunks.join(''))
    const fields = snapshot.snapshot.meta.node_fields
    const types = snapshot.snapshot.meta.node_types[0]
    const typeAt = fields.indexOf('type')
    const sizeAt = fields.indexOf('self_size')
    let data = 0
    for (let i = 0; i < snapshot.nodes.length; i += fields.length) {
      if (types[snapshot.nodes[i + typeAt]] !== 'code') data += snapshot.nodes[i + sizeAt]
    }
    return { whole, data }
  }
  const opens = []
  let heapAfterFirst = { whole: 0, data: 0 }
  for (let i = 0; i < times; i++) {
    const opened = await page.evaluate(() => window.bench.openOnce())
    if (opened.paragraphs < 2000 || opened.attachments !== 20) {
      throw new Error(`The panel showed ${opened.paragraphs} paragraphs and ${opened.attachments} attachments.`)
    }
    opens.push(opened.time)
    const closed = await page.evaluate(() => window.bench.closeOnce())
    if (closed.open || closed.panels !== 0) throw new Error('The panel did not close.')
    if (i === 0) heapAfterFirst = await heap()
  }
  const heapAfterLast = await heap()
  const first = opens[0]
  // Growth is judged on the medians of blocks of five openings, so that one slow opening on a
  // busy machine does not read as growth; the slowest single opening is printed too.
  const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
  const blocks = []
  for (let i = 1; i < opens.length; i += 5) blocks.push(median(opens.slice(i, i + 5)) / first)
  const worst = Math.max(...blocks)
  const slowest = Math.max(...opens.slice(1))
  const memory = heapAfterLast.data / heapAfterFirst.data
  const wholeMemory = heapAfterLast.whole / heapAfterFirst.whole
  if (verbose) console.log(JSON.stringify({ opens, heapAfterFirst, heapAfterLast }, null, 2))
  const mb = bytes => (bytes / 2 ** 20).toFixed(1)
  console.log(`open: first ${first.toFixed(1)} ms; medians of five later ones against it: ${blocks.map(r => r.toFixed(2)).join(' ')}; worst ${worst.toFixed(2)} (target 1.2); slowest single ${(slowest / first).toFixed(2)}`)
  console.log(`heap without compiled code after close: first ${mb(heapAfterFirst.data)} MB, after ${times} ${mb(heapAfterLast.data)} MB, ratio ${memory.toFixed(3)} (target 1.1)`)
  console.log(`whole heap after close: first ${mb(heapAfterFirst.whole)} MB, after ${times} ${mb(heapAfterLast.whole)} MB, ratio ${wholeMemory.toFixed(3)} (for information)`)
  if (errors.length > 0) throw new Error(`The page failed: ${errors.join('; ')}`)
  if (worst > 1.2 || memory > 1.1) status = 1
} catch (error) {
  console.error(error)
  status = 1
} finally {
  await browser.close()
  server.close()
  fs.rmSync(outDir, { recursive: true, force: true })
}
process.exit(status)
