// Exporting 2,000 notes with 200 attachments (20 MB) in Chromium, against zipSync of the same
// final entries alone in the same run. Run: node bench/export/run.js [--runs N]
//
// Each measurement is taken in a page of its own (a fresh renderer process), so the peak memory
// of one is not the other's. Target: the export takes at most 2x zipSync alone (medians of the
// runs). The renderer's peak resident memory during the export, above what it held before, is
// printed against the zip's size. Exit status 1 when the target is missed.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { CHROMIUM, CHROMIUM_ARGS, buildPage, servePage } from '../../tests/client/support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const runs = Number(args[args.indexOf('--runs') + 1]) || 3
const TARGET = 2
const MB = 1024 * 1024

const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
const server = await servePage(outDir)
const url = `http://127.0.0.1:${server.address().port}/page.html`
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS })
const cdp = await browser.newBrowserCDPSession()

/** Resident and peak resident memory of a process, in bytes. */
function memoryOf (pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8')
  const field = name => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024
  return { rss: field('VmRSS'), peak: field('VmHWM') }
}

async function renderers () {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo')
  return new Set(processInfo.filter(info => info.type === 'renderer').map(info => info.id))
}

/** A new page with the store filled, and the pid of its renderer. */
async function filledPage () {
  const before = await renderers()
  const context = await browser.newContext()
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', error => errors.push(error.message))
  await page.goto(url)
  await page.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 })
  const count = await page.evaluate(() => window.bench.setUp())
  if (count !== 2000) throw new Error(`The store holds ${count} notes.`)
  // Chromium keeps spare renderers; the page's own is the new one holding the filled store.
  const fresh = [...await renderers()].filter(pid => !before.has(pid))
  if (fresh.length === 0) throw new Error('No new renderer for the page.')
  const pid = fresh.reduce((a, b) => (memoryOf(a).rss >= memoryOf(b).rss ? a : b))
  return { context, page, pid, errors }
}

/** Runs `action` in the page with the renderer's peak reset first; answers its result and memory. */
async function measured (filled, action) {
  // Writing 5 to clear_refs resets the peak resident size the kernel keeps.
  fs.writeFileSync(`/proc/${filled.pid}/clear_refs`, '5')
  const before = memoryOf(filled.pid)
  const result = await filled.page.evaluate(action)
  const after = memoryOf(filled.pid)
  return { ...result, before: before.rss, peak: after.peak }
}

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
let status = 0
try {
  const exports = []
  const zips = []
  for (let run = 0; run < runs; run++) {
    const forZip = await filledPage()
    zips.push(await measured(forZip, () => window.bench.zipAlone()))
    await forZip.context.close()
    const forExport = await filledPage()
    const result = await measured(forExport, () => window.bench.exportAll())
    const toasts = await forExport.page.evaluate(() => window.bench.toasts())
    if (toasts.length !== 1 || result.sent === 0) throw new Error(`The export ended with ${JSON.stringify(toasts)}.`)
    if (forExport.errors.length > 0) throw new Error(forExport.errors.join('\n'))
    exports.push(result)
    await forExport.context.close()
    console.log(`run ${run + 1}: export ${result.ms.toFixed(0)} ms (handed to the bridge after ${result.beforeBridge.toFixed(0)} ms, ` +
      `its JSON text ${result.bridgeMs.toFixed(0)} ms), zipSync ${zips.at(-1).ms.toFixed(0)} ms (entries built in ${zips.at(-1).buildMs.toFixed(0)} ms; ` +
      `zipped as the export zips them, photos stored, ${zips.at(-1).asMadeMs.toFixed(0)} ms)`)
  }
  const zipBytes = zips[0].bytes
  const exportMs = median(exports.map(r => r.ms))
  const zipMs = median(zips.map(r => r.ms))
  const ratio = exportMs / zipMs
  const exportPeak = median(exports.map(r => r.peak - r.before))
  const zipPeak = median(zips.map(r => r.peak - r.before))
  console.log(`entries ${zips[0].entries}, zip ${(zipBytes / MB).toFixed(1)} MB, bridge text ${(exports[0].sent / MB).toFixed(1)} MB`)
  console.log(`time: export ${exportMs.toFixed(0)} ms, zipSync alone ${zipMs.toFixed(0)} ms, ratio ${ratio.toFixed(2)} (target ${TARGET})`)
  console.log(`peak memory above the filled page: export ${(exportPeak / MB).toFixed(0)} MB (${(exportPeak / zipBytes).toFixed(1)}x the zip), zipSync alone ${(zipPeak / MB).toFixed(0)} MB (${(zipPeak / zipBytes).toFixed(1)}x)`)
  if (ratio > TARGET) status = 1
} finally {
  await browser.close()
  server.close()
  fs.rmSync(outDir, { recursive: true, force: true })
}
process.exit(status)
