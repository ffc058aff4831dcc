// The store's speed targets, each as a ratio against a baseline measured in the same run:
//   node bench/store/run.js             everything, loadAll both on fake-indexeddb and Chromium
//   node bench/store/run.js --no-browser   skip Chromium
//   node bench/store/run.js --verbose      also print every timed run
//   node bench/store/run.js --history-only  only the sizes a note's history costs
// Exits with status 1 when a ratio is over its target.

import 'fake-indexeddb/auto'
import fs from 'node:fs'
import v8 from 'node:v8'
import vm from 'node:vm'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { benchHistory } from './history.bench.js'
import { benchLoadAll } from './loadall.bench.js'
import { report } from './measure.js'
import { benchPreview } from './preview.bench.js'
import { benchQueries } from './queries.bench.js'

// Collections between timed runs (see measure.js) need gc; this turns it on without a flag.
if (typeof globalThis.gc !== 'function') {
  v8.setFlagsFromString('--expose-gc')
  globalThis.gc = vm.runInNewContext('gc')
}

const here = path.dirname(fileURLToPath(import.meta.url))
const CHROMIUM = '/usr/bin/chromium'
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'
]

/** Builds the bench page, serves it on 127.0.0.1 and runs loadAll in headless Chromium. */
async function loadAllInChromium () {
  const { build } = await import('vite')
  const { chromium } = await import('playwright-core')
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'store-bench-page-'))
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'store-bench-chromium-'))
  const root = path.join(here, 'browser')
  await build({
    root,
    configFile: false,
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: path.join(root, 'page.html') } }
  })
  const server = http.createServer((request, response) => {
    const file = path.join(outDir, path.normalize(new URL(request.url, 'http://127.0.0.1').pathname))
    if (!file.startsWith(outDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end()
      return
    }
    response.writeHead(200, { 'content-type': file.endsWith('.js') ? 'text/javascript' : 'text/html' })
    response.end(fs.readFileSync(file))
  })
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve))
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, '--js-flags=--expose-gc']
  })
  try {
    const page = await context.newPage()
    await page.goto(`http://127.0.0.1:${server.address().port}/page.html`)
    await page.waitForFunction(() => window.benchReady === true)
    return await page.evaluate(() => window.benchLoadAll({ rounds: 11 }))
  } finally {
    await context.close()
    server.close()
    for (const dir of [outDir, profileDir]) fs.rmSync(dir, { recursive: true, force: true })
  }
}

const verbose = process.argv.includes('--verbose')
let allWithin = true
const check = (name, result, target) => {
  allWithin = report(name, result, target, verbose) && allWithin
}

const historyOnly = process.argv.includes('--history-only')
if (!historyOnly) check('computePreview, 2,000 paragraphs vs Yjs toJSON', await benchPreview(), 2)
if (!historyOnly) check('queryNotes, two words over 10,000 notes vs includes', await benchQueries(), 1.5)
if (!historyOnly) check('loadAll, 10,000 notes vs idb getAll (fake-indexeddb)', await benchLoadAll({ rounds: 15 }), 1.2)
if (!historyOnly && !process.argv.includes('--no-browser')) {
  if (fs.existsSync(CHROMIUM)) {
    check('loadAll, 10,000 notes vs idb getAll (Chromium)', await loadAllInChromium(), 1.2)
  } else {
    console.log(`loadAll in Chromium skipped: no browser at ${CHROMIUM}`)
  }
}
// Sizes, not times: exact in one run. Last, since it puts the page's globals in place.
const checkSize = (name, candidate, baseline, target) => {
  const ratio = candidate / baseline
  const within = ratio <= target
  console.log(`${name}: ${candidate} bytes vs ${baseline} bytes = ${ratio.toFixed(2)}x (target ${target}x)${within ? '' : ' OVER'}`)
  allWithin = within && allWithin
}
const history = await benchHistory()
if (verbose) console.log(`held state before the note was closed: ${history.grown} bytes`)
checkSize('held state, 1,000 rounds of typing 2 KB and deleting it, closed, vs a fresh document', history.held, history.fresh, 2)
checkSize('first push of a note of 2,000,000 characters cut to 1,000, closed, vs a fresh note\'s', history.firstPush, history.freshPush, 2)
checkSize('the same, cut with the editor still open', history.pushOpen, history.freshPush, 2)
checkSize('the same, pushed once before the cut', history.pushAfterCut, history.freshPush, 2)
process.exitCode = allWithin ? 0 : 1
