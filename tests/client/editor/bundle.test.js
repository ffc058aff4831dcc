// The built client carries one copy of Yjs and one editor binding: two copies of Yjs would break
// its constructor checks between the editor, the store and sync.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { afterAll, expect, it } from 'vitest'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..')
const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'editor-bundle-'))

afterAll(() => fs.rmSync(outDir, { recursive: true, force: true }))

/** Every script of a folder, read as text. */
function scripts (dir) {
  return fs.readdirSync(dir, { recursive: true }).filter(name => String(name).endsWith('.js'))
    .map(name => fs.readFileSync(path.join(dir, String(name)), 'utf8'))
}
/** How often a text occurs in all the scripts. */
const count = (texts, needle) => texts.reduce((sum, text) => sum + text.split(needle).length - 1, 0)

it('bundles exactly one Yjs and the one collaboration binding', async () => {
  await build({ configFile: path.join(root, 'vite.config.js'), logLevel: 'silent', build: { outDir, emptyOutDir: true } })
  const texts = scripts(outDir)
  // Yjs marks itself on the global object when a copy loads; each copy carries the mark once.
  expect(count(texts, '__ $YJS$ __')).toBe(1)
  // Each copy of the binding defines its sync plugin's key once.
  expect(['"y-sync"', "'y-sync'", '`y-sync`'].reduce((sum, quoted) => sum + count(texts, quoted), 0)).toBe(1)
  expect(fs.existsSync(path.join(root, 'node_modules/y-prosemirror'))).toBe(false)
}, 300000)
