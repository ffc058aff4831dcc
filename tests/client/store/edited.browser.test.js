// Edit times of imported notes in Debian's Chromium: the real client booted against the real
// stand-in on a loopback port, with real IndexedDB, Yjs, the Evernote importer and the editor
// panel (the page of tests/client/history/browser). Only the desktop shell's bridge is a double.

import fs from 'node:fs'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { WAIT, useSignedInApp } from '../history/browser/harness.js'

const corpus = path.resolve(import.meta.dirname, '../../fixtures/import')
const SLOW = 300000

const app = useSignedInApp()

/** Every note's title and edit time, as ISO text. */
const editTimes = () => app.page.evaluate(() => [...window.__test.store.notesById.values()]
  .map(note => [note.preview.title, new Date(note.edited).toISOString()]))

describe('the edit times of imported notes', { timeout: SLOW }, () => {
  it('stay the source\'s after the first sync and after each note is opened and closed unchanged', async () => {
    const files = ['mac-7.enex', 'windows-6.enex', 'web-10.enex']
      .map(name => ({ name, base64: fs.readFileSync(path.join(corpus, name)).toString('base64') }))
    const result = await app.page.evaluate(async files => {
      const { enex, store } = window.__test
      const picked = files.map(file => new File([Uint8Array.from(atob(file.base64), c => c.charCodeAt(0))], file.name))
      const started = new Date().toISOString()
      const result = await enex.importEnex(picked, 'per-file', () => {})
      await store.flushSaves()
      return { ...result, started }
    }, files)
    expect(result.imported).toBeGreaterThan(10)
    const imported = await editTimes()
    // The corpus's notes were edited years ago; only the one without times reads as today.
    expect(imported.filter(([, at]) => at >= result.started).map(([title]) => title)).toEqual(['Receipt'])

    await app.page.evaluate(() => Promise.all([...window.__test.store.notesById.keys()].map(id => window.__test.syncedUp(id))))
    expect(await editTimes()).toEqual(imported)

    const ids = await app.page.evaluate(() => [...window.__test.store.notesById.keys()])
    for (const id of ids) {
      await app.page.evaluate(id => window.__test.panel.openEditor(id), id)
      // The first focus is where the editor settles its content.
      await app.page.waitForFunction(() => document.querySelector('.editor-panel')?.contains(document.activeElement) ||
        document.querySelector('.editor-panel .checklist') != null, null, WAIT)
      await app.page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => setTimeout(resolve, 0))))
      await app.page.evaluate(() => window.__test.panel.closeEditor())
    }
    await app.page.evaluate(() => window.__test.store.flushSaves())
    expect(await editTimes()).toEqual(imported)
    expect(app.errors).toEqual([])
  })
})
