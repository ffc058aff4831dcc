// Where the first render's script time goes: one page of the views benchmark, renderMain of the
// Notes view with 10,000 notes under the DevTools sampling profiler, the functions with the most
// self time printed, and the time of the layout and paint that follow.
// Run: node bench/views/profile.js [--top N] [--narrow]

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { buildPage, launchChromium, servePage } from '../../tests/client/support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const top = Number(args[args.indexOf('--top') + 1]) || 30
const width = args.includes('--narrow') ? 700 : 1280

// Unminified, so that the profile names the functions.
const outDir = await buildPage({ root: here, input: path.join(here, 'page.html'), minify: false })
fs.cpSync(path.resolve(here, '../../client/fonts'), path.join(outDir, 'fonts'), { recursive: true })
const server = await servePage(outDir)
const browser = await launchChromium({ viewport: { width, height: 900 } })
try {
  const page = await browser.context.newPage()
  await page.goto(`http://127.0.0.1:${server.address().port}/page.html`)
  await page.waitForFunction(() => window.benchReady === true, null, { timeout: 60000 })
  await page.evaluate(() => window.bench.setUp())
  const cdp = await browser.context.newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
  await cdp.send('Profiler.start')
  const result = await page.evaluate(() => window.bench.renderOnly())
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
  console.log(`first render of ${result.cards} cards: script ${result.scriptMs.toFixed(1)} ms; ` +
    `the two frames after it: ${paintMs.toFixed(1)} ms; profiled ${total.toFixed(0)} ms`)
  for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) {
    console.log(`${ms.toFixed(1).padStart(9)} ms  ${(100 * ms / total).toFixed(1).padStart(5)}%  ${key}`)
  }
} finally {
  await browser.close()
  await new Promise(resolve => server.close(resolve))
  fs.rmSync(outDir, { recursive: true, force: true })
}
