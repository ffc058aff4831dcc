// Bundles the importers' browser test page (tests/client/import/browser/page.js) into one classic
// script, so that a WebDriver session can run it in the real program's page, whose policy loads
// no script from elsewhere. Prints the bundle's path.
//   node tests/e2e/import_page.mjs OUT_DIR

import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const outDir = path.resolve(process.argv[2])
await build({
  configFile: false,
  logLevel: 'silent',
  root: repo,
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  build: {
    outDir,
    emptyOutDir: true,
    minify: false,
    target: 'es2022',
    lib: {
      entry: path.join(repo, 'tests/client/import/browser/page.js'),
      formats: ['iife'],
      name: 'importPage',
      fileName: () => 'import-page.js'
    }
  }
})
console.log(path.join(outDir, 'import-page.js'))
