// Where the script time goes, under the DevTools sampling profiler, the functions with the most
// self time printed:
// - render (default): one page of the views benchmark, renderMain of the Notes view with 10,000
//   notes in memory, and the time of the layout and paint that follow;
// - boot: a store of --notes synced notes written to IndexedDB by one page, then in a fresh page
//   what boot does with it (openStore, loadAll, the first render and its layout);
// - search: after that boot path, the seven keystrokes of "note 12" into the search, each a
//   render and its layout.
// With --allocations, the sampling heap profiler instead: the functions that allocated the most,
// what was collected since included, for memory a large store costs beyond what it keeps.
// Run: node bench/views/profile.js [--what render|boot|search] [--notes N] [--top N] [--narrow] [--allocations]

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { buildPage, launchChromium, servePage } from '../../tests/client/support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const top = Number(args[args.indexOf('--top') + 1]) || 30
const width = args.includes('--narrow') ? 700 : 1280
const what = args.includes('--what') ? args[args.indexOf('--what') + 1] : 'render'
const noteCount = Number(args[args.indexOf('--notes') + 1]) || 10000
if (!['render', 'boot', 'search'].includes(what)) throw new Error(`--what is render, boot or search, not "${what}".`)

// Unminified, so that the profile names the functions.
const outDir = await buildPage({ root: here, input: path.join(here, 'page.html'), minify: false })
fs.cpSync(path.resolve(here, '../../client/fonts'), path.join(outDir, 'fonts'), { recursive: true })
const server = await servePage(outDir)
const browser = await launchChromium({ viewport: { width, height: 900 } })
try {
  const url = `http://127.0.0.1:${server.address().port}/page.html`
  const open = async () => {
    const page = await browser.context.newPage()
    await page.goto(url)
    await page.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 })
    return page
  }
  let page = await open()
  if (what === 'render') {
    await page.evaluate(() => window.bench.setUp())
  } else {
    await page.evaluate(count => window.bench.fillStore(count), noteCount)
    await page.close()
    page = await open()
    if (what === 'search') console.log('boot path:', JSON.stringify(await page.evaluate(() => window.bench.bootPath())))
  }
  const cdp = await browser.context.newCDPSession(page)
  if (args.includes('--allocations')) {
    await cdp.send('HeapProfiler.enable')
    await cdp.send('HeapProfiler.collectGarbage')
    await cdp.send('HeapProfiler.startSampling', {
      samplingInterval: 4096, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true
    })
    const run = { render: () => window.bench.renderOnly(), boot: () => window.bench.bootPath(), search: () => window.bench.searchKeys() }
    const result = await page.evaluate(what === 'render' ? run.render : what === 'boot' ? run.boot : run.search)
    const { profile } = await cdp.send('HeapProfiler.stopSampling')
    const bytes = new Map()
    const walk = node => {
      const frame = node.callFrame
      const key = `${frame.functionName || '(anonymous)'} ${path.basename(frame.url)}:${frame.lineNumber + 1}`
      bytes.set(key, (bytes.get(key) ?? 0) + node.selfSize)
      for (const child of node.children) walk(child)
    }
    walk(profile.head)
    const total = [...bytes.values()].reduce((a, b) => a + b, 0)
    console.log(`${what}: ${JSON.stringify(result)}; allocated ${(total / 1048576).toFixed(1)} MiB (sampled)`)
    for (const [key, size] of [...bytes].sort((a, b) => b[1] - a[1]).slice(0, top)) {
      console.log(`${(size / 1048576).toFixed(2).padStart(9)} MiB  ${(100 * size / total).toFixed(1).padStart(5)}%  ${key}`)
    }
    process.exit(0)
  }
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
  await cdp.send('Profiler.start')
  const run = { render: () => window.bench.renderOnly(), boot: () => window.bench.bootPath(), search: () => window.bench.searchKeys() }
  const result = await page.evaluate(what === 'render' ? run.render : what === 'boot' ? run.boot : run.search)
  const { profile } = await cdp.send('Profiler.stop')
  // Frames drawn after the render: the time until two animation frames have passed.
  const paintMs = await page.evaluate(() => new Promise(resolve => {
    const started = performance.now()
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - started)))
  }))
  const self = new Map()
  const byId = new Map(profile.nodes.map(node => [node.id, node]))
  const deltas = profile.timeDeltas
  profile.samples.forEach((id, index) => {
    const frame = byId.get(id).callFrame
    const key = `${frame.functionName || '(anonymous)'} ${path.basename(frame.url)}:${frame.lineNumber + 1}`
    self.set(key, (self.get(key) ?? 0) + (deltas[index] ?? 0) / 1000)
  })
  const total = [...self.values()].reduce((a, b) => a + b, 0)
  if (what === 'render') {
    console.log(`first render of ${result.cards} cards: script ${result.scriptMs.toFixed(1)} ms; ` +
      `the two frames after it: ${paintMs.toFixed(1)} ms; profiled ${total.toFixed(0)} ms`)
  } else {
    console.log(`${what}: ${JSON.stringify(result)}; the two frames after it: ${paintMs.toFixed(1)} ms; profiled ${total.toFixed(0)} ms`)
  }
  for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) {
    console.log(`${ms.toFixed(1).padStart(9)} ms  ${(100 * ms / total).toFixed(1).padStart(5)}%  ${key}`)
  }
  if (args.includes('--lines')) {
    // The hottest source lines, from the ticks the profiler counts per line.
    const ticks = new Map()
    for (const node of profile.nodes) {
      for (const { line, ticks: count } of node.positionTicks ?? []) {
        const key = `${node.callFrame.functionName || '(anonymous)'} ${path.basename(node.callFrame.url)}:${line}`
        ticks.set(key, (ticks.get(key) ?? 0) + count)
      }
    }
    const all = [...ticks.values()].reduce((a, b) => a + b, 0)
    const sources = new Map()
    const lineOf = key => {
      const [, file, line] = /(\S+):(\d+)$/.exec(key) ?? []
      const found = file && fs.readdirSync(path.join(outDir, 'assets')).find(name => name === file)
      if (!found) return ''
      if (!sources.has(file)) sources.set(file, fs.readFileSync(path.join(outDir, 'assets', file), 'utf8').split('\n'))
      return sources.get(file)[Number(line) - 1]?.trim().slice(0, 100) ?? ''
    }
    console.log('hottest lines (share of line ticks):')
    for (const [key, count] of [...ticks].sort((a, b) => b[1] - a[1]).slice(0, top)) {
      console.log(`${(100 * count / all).toFixed(1).padStart(6)}%  ${key}  ${lineOf(key)}`)
    }
  }
} finally {
  await browser.close()
  await new Promise(resolve => server.close(resolve))
  fs.rmSync(outDir, { recursive: true, force: true })
}
