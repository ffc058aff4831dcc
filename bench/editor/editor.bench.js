// Typing into and opening a 2,000-paragraph note, with the editor bound to the note's Yjs
// document against the same editor on the same content without the binding, both measured in
// the same run of headless Chromium. Also reports the size of the built editor code.
//
//   node bench/editor/editor.bench.js [--paragraphs 2000] [--keys 150] [--rounds 5]

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { gzipSync } from 'node:zlib'
import { build } from 'vite'
import { buildPage, launchChromium, servePage } from '../../tests/client/support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const root = path.resolve(here, '../..')
const args = process.argv.slice(2)
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`)
  return at >= 0 ? Number(args[at + 1]) : fallback
}
const PARAGRAPHS = option('paragraphs', 2000)
const KEYS = option('keys', 150)
const ROUNDS = option('rounds', 5)
const WARM_UP_KEYS = 20
const WARM_UP_PARAGRAPHS = 50
const LIMIT = 1.5

const median = values => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

/** Opens the note in a fresh tab; resolves the time to first paint. */
async function openIn (context, url, mode) {
  const page = await context.newPage()
  page.on('pageerror', error => { throw error })
  await page.goto(url)
  await page.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 })
  // Both ways run once on a small note first, so that what is timed is the binding's work and
  // not the first run of code either way loads.
  await page.evaluate(async paragraphs => {
    await window.bench.open('yjs', paragraphs)
    await window.bench.open('json', paragraphs)
  }, WARM_UP_PARAGRAPHS)
  const elapsed = await page.evaluate(([mode, paragraphs]) => window.bench.open(mode, paragraphs), [mode, PARAGRAPHS])
  return { page, elapsed }
}

/** Types KEYS letters into the middle of the note; resolves the median time per keystroke. */
async function typeIn (page) {
  await page.evaluate(() => window.bench.startTyping())
  for (let i = 0; i < KEYS; i++) await page.keyboard.press('x')
  const samples = await page.evaluate(() => window.bench.typingSamples())
  if (samples.length < KEYS) throw new Error(`Only ${samples.length} of ${KEYS} keystrokes were timed`)
  return median(samples.slice(WARM_UP_KEYS))
}

/** The size of the editor's own code, built alone: the rich-text editor, its binding and Yjs. */
async function editorCodeSize () {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'editor-code-'))
  const entry = path.join(here, 'editor-code.js')
  await build({
    root, configFile: false, logLevel: 'silent',
    build: { outDir: path.join(outDir, 'out'), lib: { entry, formats: ['es'], fileName: 'editor' }, minify: true }
  })
  const bytes = fs.readFileSync(path.join(outDir, 'out', 'editor.js'))
  fs.rmSync(outDir, { recursive: true, force: true })
  return { raw: bytes.length, gzip: gzipSync(bytes).length }
}

async function main () {
  const outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
  const server = await servePage(outDir)
  const url = `http://127.0.0.1:${server.address().port}/page.html`
  const browser = await launchChromium()
  const results = { yjs: { open: [], key: [] }, json: { open: [], key: [] } }
  try {
    for (let round = 0; round < ROUNDS; round++) {
      // Alternate the order so neither mode always runs on a warmer browser.
      for (const mode of round % 2 ? ['json', 'yjs'] : ['yjs', 'json']) {
        const { page, elapsed } = await openIn(browser.context, url, mode)
        results[mode].open.push(elapsed)
        results[mode].key.push(await typeIn(page))
        await page.close()
      }
    }
  } finally {
    await browser.close()
    server.close()
    fs.rmSync(outDir, { recursive: true, force: true })
  }
  const size = await editorCodeSize()
  const keyBound = median(results.yjs.key)
  const keyPlain = median(results.json.key)
  const openBound = median(results.yjs.open)
  const openPlain = median(results.json.open)
  const report = {
    paragraphs: PARAGRAPHS,
    keystroke: { boundMs: +keyBound.toFixed(3), baselineMs: +keyPlain.toFixed(3), ratio: +(keyBound / keyPlain).toFixed(2), limit: LIMIT },
    open: { boundMs: +openBound.toFixed(1), baselineMs: +openPlain.toFixed(1), ratio: +(openBound / openPlain).toFixed(2), limit: LIMIT },
    editorCode: { bytes: size.raw, gzipBytes: size.gzip }
  }
  console.log(JSON.stringify(report, null, 2))
  const within = report.keystroke.ratio <= LIMIT && report.open.ratio <= LIMIT
  console.log(within ? 'Both within 1.5x of the baseline.' : 'Over 1.5x of the baseline.')
  process.exitCode = within ? 0 : 1
}

await main()
