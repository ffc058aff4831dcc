// An upgrade from an older store meeting a long document it cannot read: the real store against
// the real IndexedDB of Chromium, the older database written as version 4 wrote it.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { buildPage, launchChromium, servePage } from '../../support/browser.js'

const here = path.dirname(fileURLToPath(import.meta.url))
let outDir
let server
let browser
let pageUrl

beforeAll(async () => {
  outDir = await buildPage({ root: here, input: path.join(here, 'page.html') })
  server = await servePage(outDir)
  pageUrl = `http://127.0.0.1:${server.address().port}/page.html`
  browser = await launchChromium()
})

afterAll(async () => {
  await browser?.close()
  await new Promise(resolve => (server ? server.close(resolve) : resolve()))
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true })
})

describe('an upgrade meeting a long document that cannot be read', () => {
  it('sets the note aside, its copy kept and its id kept to fetch whole, so the note opens', async () => {
    const page = await browser.context.newPage()
    const errors = []
    page.on('pageerror', error => errors.push(error.message))
    await page.goto(pageUrl)
    await page.waitForFunction(() => window.storeReady === true)
    const result = await page.evaluate(async () => {
      const { store, Y } = window
      const old = await new Promise((resolve, reject) => {
        const request = indexedDB.open('tessik-notes-cut', 4)
        request.onupgradeneeded = () => {
          const db = request.result
          db.createObjectStore('notes', { keyPath: 'id' }).createIndex('byEdited', 'edited', { unique: false })
          db.createObjectStore('notebooks', { keyPath: 'id' })
          db.createObjectStore('files', { keyPath: 'id' }).createIndex('byNote', 'noteId', { unique: false })
          db.createObjectStore('kv')
        }
        request.onsuccess = () => resolve(request.result)
        request.onerror = () => reject(request.error)
      })
      // A long history cut off halfway, as a write that never finished leaves it: 300 KiB.
      const doc = new Y.Doc()
      for (let round = 0; round < 40; round++) doc.getText('title').insert(0, 'y'.repeat(8192))
      const whole = Y.encodeStateAsUpdate(doc)
      const cut = whole.subarray(0, 300 * 1024)
      let text = ''
      for (let at = 0; at < cut.length; at += 8192) text += String.fromCharCode(...cut.subarray(at, at + 8192))
      const tx = old.transaction('notes', 'readwrite')
      tx.objectStore('notes').put({
        id: 'cut', owner: 'cut', role: 'owner', created: 1, edited: 1, f: {}, u: {}, pf: null, pu: null,
        state: text, acked: '\u0000', dirty: 0,
        preview: { ...store.emptyPreview(), title: 'Cut short', items: null, files: null },
        people: null, bytes: cut.length, known: true
      })
      await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error) })
      old.close()

      await store.openStore('cut')
      await store.loadAll()
      const note = store.notesById.get('cut')
      let opens
      try {
        const opened = new Y.Doc()
        Y.applyUpdate(opened, store.heldBytes(note.state))
        opens = opened.store.pendingStructs === null
      } catch {
        opens = false
      }
      return {
        opens,
        card: note.preview.title,
        kept: (await store.getKv(store.SET_ASIDE_PREFIX + 'cut'))?.state === text,
        refetch: await store.getKv('retry'),
        wholeLength: whole.length
      }
    })
    await page.close()
    expect(result.wholeLength).toBeGreaterThan(300 * 1024)
    expect(result).toMatchObject({ opens: true, card: 'Cut short', kept: true, refetch: ['cut'] })
    expect(errors).toEqual([])
  })
})
