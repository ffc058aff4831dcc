// The export of a note holding a long run of blanks or of "#", against one holding as many
// letters, in the same run. Run: node bench/export/long-runs.js [--runs N]
//
// Each case is the whole export ("Export all my notes" of the note alone, zip included) in
// headless Chromium against the real store; the cases take turns, so load on the machine falls
// on all of them alike. Target: each case at most 3x the letters' median. Exit status 1 when a
// target is missed.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { CHROMIUM, CHROMIUM_ARGS, buildPage, servePage } from '../../tests/client/support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const runs = Number(args[args.indexOf('--runs') + 1]) || 5
const TARGET = 3

const outDir = await buildPage({ root: here, input: path.join(here, 'long-runs.html') })
const server = await servePage(outDir)
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS })
const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
let status = 0
try {
  const page = await browser.newPage()
  const errors = []
  page.on('pageerror', error => errors.push(error.message))
  await page.goto(`http://127.0.0.1:${server.address().port}/long-runs.html`)
  await page.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 })
  await page.evaluate(() => window.bench.setUp())
  const cases = await page.evaluate(() => window.bench.cases)
  /** @type {Record<string, number[]>} */
  const times = Object.fromEntries(cases.map(name => [name, []]))
  // One export of each first, untimed, so that every case runs on compiled code.
  for (const name of cases) await page.evaluate(name => window.bench.exportOne(name), name)
  for (let run = 0; run < runs; run++) {
    for (const name of cases) {
      const { ms, toasts } = await page.evaluate(name => window.bench.exportOne(name), name)
      if (toasts.length !== 1 || !toasts[0].startsWith('Saved the export')) throw new Error(`${name}: the export ended with ${JSON.stringify(toasts)}`)
      times[name].push(ms)
    }
  }
  if (errors.length > 0) throw new Error(errors.join('\n'))
  const control = median(times.letters)
  console.log(`letters (200,000): ${control.toFixed(1)} ms (median of ${runs})`)
  for (const name of cases.filter(name => name !== 'letters')) {
    const ratio = median(times[name]) / control
    console.log(`${name}: ${median(times[name]).toFixed(1)} ms, ratio ${ratio.toFixed(2)} (target ${TARGET}); per run ${times[name].map(ms => ms.toFixed(0)).join(', ')} ms`)
    if (ratio > TARGET) status = 1
  }
} finally {
  await browser.close()
  server.close()
  fs.rmSync(outDir, { recursive: true, force: true })
}
process.exit(status)
