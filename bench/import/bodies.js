// How reading one note's body grows with its size, shape by shape (hidden text, note links, code
// around links, task places, double indents, deep lists, long text and code): each is read at
// two sizes, and its growth is set against that of plain paragraphs read in the same page.
// Work in proportion to the size grows as the plain body does (a ratio near 1); work that
// grows with the square of it shows four times more at the sizes here.
// The load of a shared machine swings single runs, so each line is the median of a few rounds.
//   node bench/import/bodies.js [--small N] [--times N] [--rounds N]

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { buildPage, launchChromium, servePage } from '../../tests/client/support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const option = (name, fallback) => Number(args[args.indexOf(name) + 1]) || fallback
const small = option('--small', 200000)
const rounds = option('--rounds', 3)
const times = option('--times', 5)
const GROWTH = 4
const TARGET = 2

const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
const server = await servePage(outDir)
const browser = await launchChromium()
let over = false
try {
  const page = await browser.context.newPage()
  page.on('pageerror', error => console.error('page error:', error.message))
  await page.goto(`http://127.0.0.1:${server.address().port}/page.html`)
  await page.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 })
  const shapes = await page.evaluate(() => window.bench.shapes)
  const read = (shape, size) => page.evaluate(([shape, size, times]) => window.bench.readBody(shape, size, times), [shape, size, times])
  // Warm the engine up on every shape first, then each against plain paragraphs read just before.
  for (const shape of shapes) await read(shape, small)
  const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
  for (const shape of shapes.filter(name => name !== 'plain')) {
    const runs = []
    for (let round = 0; round < rounds; round++) {
      const plain = (await read('plain', small * GROWTH)) / (await read('plain', small))
      const first = await read(shape, small)
      const second = await read(shape, small * GROWTH)
      runs.push({ first, second, plain, ratio: (second / first) / plain })
    }
    const { first, second, plain, ratio } = runs.find(run => run.ratio === median(runs.map(each => each.ratio)))
    const ok = ratio <= TARGET
    over ||= !ok
    console.log(`${shape.padEnd(14)} ${first.toFixed(0).padStart(6)} ms -> ${second.toFixed(0).padStart(6)} ms at ${GROWTH}x the size ` +
      `(plain ${plain.toFixed(1)}x): growth ${ratio.toFixed(2)} of plain's (target ${TARGET})${ok ? '' : ' OVER'}`)
  }
} finally {
  await browser.close()
  server.close()
  fs.rmSync(outDir, { recursive: true, force: true })
}
process.exitCode = over ? 1 : 0
