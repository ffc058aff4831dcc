// The Evernote import benchmark, in Debian's Chromium: an export of 1,000 notes with 300
// attachments (about 30 MB) imported into a fresh store, against parsing the same file with
// DOMParser and writing the same attachment Blobs to IndexedDB; the page's peak memory for each;
// and several such files imported at once, up to the most one import reads.
//   node bench/import/run.js [--rounds N] [--verbose]

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { CHROMIUM_ARGS, buildPage, launchChromium, servePage } from '../../tests/client/support/browser.js'
import { compare, report } from '../store/measure.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const verbose = args.includes('--verbose')
const rounds = Number(args[args.indexOf('--rounds') + 1]) || 5
const TARGET = 3

/** Every process of the machine with its parent and command line. */
function processes () {
  const found = []
  for (const pid of fs.readdirSync('/proc').filter(name => /^\d+$/.test(name))) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8')
      found.push({
        pid: Number(pid),
        parent: Number(/PPid:\s+(\d+)/.exec(status)[1]),
        peakMb: Number(/VmHWM:\s+(\d+) kB/.exec(status)?.[1] ?? 0) / 1024,
        cmdline: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8')
      })
    } catch {
      // The process ended while we looked.
    }
  }
  return found
}

/** The highest peak resident memory of the renderers of the browser with this profile, in MB. */
function rendererPeak (profileDir) {
  const all = processes()
  const own = new Set(all.filter(p => p.cmdline.includes(profileDir) && !p.cmdline.includes('--type=')).map(p => p.pid))
  let grew = true
  while (grew) {
    grew = false
    for (const p of all) if (own.has(p.parent) && !own.has(p.pid)) { own.add(p.pid); grew = true }
  }
  return Math.max(0, ...all.filter(p => own.has(p.pid) && p.cmdline.includes('--type=renderer')).map(p => p.peakMb))
}

const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
const server = await servePage(outDir)
const url = `http://127.0.0.1:${server.address().port}/page.html`

/** A fresh browser and page with the files made; the page is the only renderer. */
async function openBench (options) {
  const browser = await launchChromium({ args: [...CHROMIUM_ARGS, '--js-flags=--expose-gc'] })
  const page = await browser.context.newPage()
  page.on('pageerror', error => console.error('page error:', error.message))
  await page.goto(url)
  await page.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 })
  const made = await page.evaluate(options => window.bench.prepare(options), options)
  return { browser, page, made }
}

/** Runs one side once in a fresh browser and reads the renderer's peak memory after. */
async function peakOf (side, options) {
  const { browser, page, made } = await openBench(options)
  const before = rendererPeak(browser.profileDir)
  const started = performance.now()
  const result = await page.evaluate(side => window.bench[side](), side)
  const ms = performance.now() - started
  const peak = rendererPeak(browser.profileDir)
  await browser.close()
  return { made, result, ms, before, peak }
}

let over = false
try {
  // Time, interleaved in one page.
  {
    const { browser, page, made } = await openBench({})
    console.log(`one file: ${(made.bytes / 1e6).toFixed(1)} MB, 1000 notes, ${made.files} attachments`)
    const result = await compare({
      baseline: () => page.evaluate(() => window.bench.baseline()),
      candidate: () => page.evaluate(() => window.bench.candidate()),
      rounds,
      warmup: 1
    })
    over = !report('importEnex of 1,000 notes, 300 files (vs DOMParser + Blob writes)', result, TARGET, verbose) || over
    await browser.close()
  }
  // Peak memory of each side, each in a browser of its own.
  for (const side of ['baseline', 'candidate']) {
    const { peak, before, ms } = await peakOf(side, {})
    console.log(`peak memory, ${side.padEnd(9)}: ${peak.toFixed(0)} MB (${before.toFixed(0)} MB with the file made, before the run; ${ms.toFixed(0)} ms)`)
  }
  // Nine files: the first eight (244 MB) fit in one import, the ninth is refused with its reason.
  for (const copies of [9]) {
    const { made, result, peak, ms } = await peakOf('candidate', { copies })
    console.log(`${copies} files at once (${(copies * made.bytes / 1e6).toFixed(0)} MB): ` +
      `${result.imported} notes, ${result.files} files, ${result.skipped.length} refused ` +
      `${JSON.stringify(result.skipped.slice(0, 1))} in ${ms.toFixed(0)} ms, peak ${peak.toFixed(0)} MB`)
  }
} finally {
  server.close()
  fs.rmSync(outDir, { recursive: true, force: true })
}
process.exitCode = over ? 1 : 0
