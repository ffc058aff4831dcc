// renderMain of the Notes view with 10,000 notes in Chromium against building as many plain card
// elements with the same texts in the same run. Run: node bench/views/run.js [--rounds N] [--verbose]
//
// Two baselines, built in the same run: "plain" cards (article, title, text: four elements) and
// "hand-built" cards with the same elements as the real ones, made by direct DOM calls without
// signatures, caches, marks or listeners. Targets: the first render within 1.5x of the
// hand-built cards; a re-render after one note changed in under 5% of the first render. Script
// time is what the targets are on; times with the layout they cause are printed beside them.
// Exit status 1 when a target is missed.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { buildPage, launchChromium, servePage } from '../../tests/client/support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const rounds = Number(args[args.indexOf('--rounds') + 1]) || 7
const verbose = args.includes('--verbose')

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
fs.cpSync(path.resolve(here, '../../client/fonts'), path.join(outDir, 'fonts'), { recursive: true })
const server = await servePage(outDir)
const url = `http://127.0.0.1:${server.address().port}/page.html`
const browser = await launchChromium({ viewport: { width: 1280, height: 900 } })

/** One fresh page with the notes made; `what` is "plainCards" or "views". */
async function round (what) {
  const page = await browser.context.newPage()
  await page.goto(url)
  await page.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 })
  await page.evaluate(() => window.bench.setUp())
  const result = await page.evaluate(what => window.bench[what](), what)
  const cdp = await browser.context.newCDPSession(page)
  await cdp.send('HeapProfiler.collectGarbage')
  await cdp.send('Performance.enable')
  const { metrics } = await cdp.send('Performance.getMetrics')
  const metric = name => metrics.find(entry => entry.name === name)?.value
  await page.close()
  return { ...result, heapMb: metric('JSHeapUsedSize') / 2 ** 20, nodes: metric('Nodes') }
}

let status = 0
try {
  const runs = { plainCards: [], sameCards: [], views: [] }
  // Interleaved, rotating which goes first, so that noise falls on all three.
  const kinds = Object.keys(runs)
  for (let i = 0; i < rounds; i++) {
    for (let k = 0; k < kinds.length; k++) {
      const what = kinds[(i + k) % kinds.length]
      runs[what].push(await round(what))
    }
  }
  const { plainCards: plain, sameCards: same, views: real } = runs
  if (verbose) console.log(JSON.stringify(runs, null, 2))
  if (!real.every(run => run.cards === 10000 && run.changedOnTop)) throw new Error('The views did not list the 10,000 notes with the changed one first.')
  const pick = (runs, key, field) => median(runs.map(run => (key ? run[key][field] : run[field])))
  const lines = [
    ['first render / hand-built cards (script)', pick(real, 'first', 'scriptMs'), pick(same, null, 'scriptMs'), 1.5],
    ['one-note re-render / first render (script)', pick(real, 'changed', 'scriptMs'), pick(real, 'first', 'scriptMs'), 0.05]
  ]
  for (const [name, candidate, baseline, target] of lines) {
    const ratio = candidate / baseline
    if (ratio > target) status = 1
    console.log(`${name.padEnd(46)} ${candidate.toFixed(1).padStart(8)} ms vs ${baseline.toFixed(1).padStart(8)} ms  ratio ${ratio.toFixed(3)} (target ${target}x) ${ratio <= target ? 'ok' : 'OVER'}`)
  }
  console.log(`for information, first render / plain 4-element cards (script): ${(pick(real, 'first', 'scriptMs') / pick(plain, null, 'scriptMs')).toFixed(2)}x ` +
    `(${pick(plain, null, 'scriptMs').toFixed(1)} ms)`)
  console.log(`with layout: first ${pick(real, 'first', 'withLayoutMs').toFixed(1)} ms, plain ${pick(plain, null, 'withLayoutMs').toFixed(1)} ms, ` +
    `one-note re-render ${pick(real, 'changed', 'withLayoutMs').toFixed(1)} ms, unchanged re-render ${pick(real, 'again', 'withLayoutMs').toFixed(1)} ms (script ${pick(real, 'again', 'scriptMs').toFixed(1)} ms)`)
  console.log(`memory with 10,000 cards: JS heap ${median(real.map(run => run.heapMb)).toFixed(1)} MB, ${median(real.map(run => run.nodes))} DOM nodes ` +
    `(plain cards: ${median(plain.map(run => run.heapMb)).toFixed(1)} MB, ${median(plain.map(run => run.nodes))} nodes)`)
} finally {
  await browser.close()
  await new Promise(resolve => server.close(resolve))
  fs.rmSync(outDir, { recursive: true, force: true })
}
process.exit(status)
