// The editor panel in Debian's Chromium: the real client booted against the real stand-in on a
// loopback port, with real IndexedDB, Yjs, TipTap and the live channel. Only the desktop shell's
// bridge is a test double (bridge-double.js), since the program's own exists only inside it.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import * as Y from 'yjs'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { buildPage, launchChromium, servePage } from '../support/browser.js'
import { call, makeUser, startStandIn } from '../../service/helpers.js'

const here = path.dirname(fileURLToPath(import.meta.url))
// Generous waits: these run beside many other browsers when the whole suite runs.
const WAIT = { timeout: 60000 }
const SLOW = 300000

let outDir
let pageServer
let pageUrl
let standIn
/** @type {{ close: () => Promise<void> }[]} */
const browsers = []

beforeAll(async () => {
  outDir = await buildPage({
    root: path.join(here, 'browser'),
    input: path.join(here, 'browser', 'page.html'),
    alias: [{ find: /^\.\.\/store\/index\.js$/, replacement: path.join(here, 'browser', 'counted-store.js') }]
  })
  // The page's images and fonts, served beside it as the program serves them.
  for (const folder of ['img', 'fonts']) {
    const from = path.join(here, '..', '..', '..', 'client', folder)
    if (fs.existsSync(from)) fs.cpSync(from, path.join(outDir, folder), { recursive: true })
  }
  pageServer = await servePage(outDir)
  const origin = `http://127.0.0.1:${pageServer.address().port}`
  pageUrl = `${origin}/page.html`
  standIn = await startStandIn({ allowOrigins: [origin] })
}, SLOW)

afterAll(async () => {
  for (const browser of browsers.splice(0)) await browser.close()
  await new Promise(resolve => (pageServer ? pageServer.close(resolve) : resolve()))
  await standIn?.close()
}, SLOW)

/**
 * A signed-in client of `user` in a browser of its own, booted and synced once.
 * @param {{ token: string }} user
 * @param {{ clock?: boolean }} [options] install a fixed clock that the test moves on
 */
async function openClient (user, options = {}) {
  const browser = await launchChromium()
  browsers.push(browser)
  const page = browser.context.pages()[0] ?? await browser.context.newPage()
  const errors = []
  page.on('pageerror', error => errors.push(error.message))
  page.on('console', message => {
    if (message.type() !== 'error') return
    // Images the stylesheet names that the page's folder does not hold yet are not the panel's.
    if (/\/(img|fonts)\/[^/]+$/.test(message.location().url) && message.location().url.startsWith(pageUrl.replace('page.html', ''))) return
    errors.push(message.text())
  })
  await browser.context.addInitScript(([token, base]) => {
    // Only the app's own page; the frames it makes (the sandboxed viewer) have no storage.
    if (window !== window.top) return
    localStorage.setItem('tessik-notes-token', token)
    localStorage.setItem('tessik-notes-server', base)
  }, [user.token, standIn.notesUrl])
  if (options.clock) await page.clock.install()
  await page.goto(pageUrl)
  await page.waitForFunction(() => window.__booted === true || window.__bootError, null, WAIT)
  expect(await page.evaluate(() => window.__bootError ?? null)).toBeNull()
  return { page, errors, context: browser.context }
}

/** Makes a note in the page's store and answers its id. */
const createNote = (page, fields = {}) => page.evaluate(fields => {
  const { store, Y } = window.__test
  return store.createNote({
    kind: fields.kind,
    init: doc => {
      if (fields.title) doc.getText('title').insert(0, fields.title)
      if (fields.text) {
        const paragraph = new Y.XmlElement('paragraph')
        paragraph.insert(0, [new Y.XmlText(fields.text)])
        doc.getXmlFragment('body').insert(0, [paragraph])
      }
    }
  }).id
}, fields)

/** Opens the panel of a note, recording each run of `onClosed` in `window.__closed`. */
const openPanel = (page, id, isNew = false) => page.evaluate(({ id, isNew }) => {
  window.__closed ??= []
  window.__test.panel.openEditor(id, { isNew, onClosed: () => window.__closed.push(id) })
}, { id, isNew })

const storedTitle = (page, id) => page.evaluate(id => {
  const open = window.__test.store.openDocs.get(id)
  return open ? open.doc.getText('title').toString() : window.__test.store.notesById.get(id)?.preview.title
}, id)

describe('the editor panel on one device', { timeout: SLOW }, () => {
  let client
  let page

  beforeAll(async () => {
    const user = await makeUser(standIn.notesUrl, { name: 'Ada' })
    client = await openClient(user)
    page = client.page
  }, SLOW)

  afterEach(async () => {
    await page.evaluate(() => window.__test.panel.closeEditor())
    expect(client.errors.splice(0)).toEqual([])
  })

  it('tells that an unknown note is not here and still runs onClosed', async () => {
    await openPanel(page, '0b6c1f0e-0000-4000-8000-000000000000')
    await page.locator('.toast').getByText("That note isn't on this device.").waitFor(WAIT)
    expect(await page.evaluate(() => window.__closed.at(-1))).toBe('0b6c1f0e-0000-4000-8000-000000000000')
    expect(await page.locator('.editor-panel').count()).toBe(0)
    expect(await page.evaluate(() => window.__test.panel.currentEditorNoteId())).toBeUndefined()
  })

  it('builds the panel, stores a pasted two-line title as one line and moves to the body on Enter', async () => {
    const id = await createNote(page, { title: 'Old', text: 'Body text' })
    await openPanel(page, id)
    await page.locator('.editor-panel[role=dialog][aria-modal=true][aria-label=Note] .editor-card[data-colour=default]').waitFor(WAIT)
    expect(await page.evaluate(() => document.body.classList.contains('editing'))).toBe(true)
    expect(await page.evaluate(() => window.__test.panel.currentEditorNoteId())).toBe(id)
    // The first focus of an existing note goes to the start of the body.
    await page.waitForFunction(() => document.activeElement?.classList.contains('ProseMirror'), null, WAIT)
    await page.locator('.ed-title').fill('a\nb')
    expect(await storedTitle(page, id)).toBe('a b')
    expect(await page.locator('.ed-title').inputValue()).toBe('a b')
    await page.locator('.ed-title').press('Enter')
    expect(await storedTitle(page, id)).toBe('a b')
    await page.waitForFunction(() => document.activeElement?.classList.contains('ProseMirror'), null, WAIT)
    await page.keyboard.type('New ')
    await page.locator('.ed-foot button.btn.ghost', { hasText: 'Close' }).click()
    await page.waitForFunction(id => window.__test.store.notesById.get(id).preview.text === 'New Body text', id, WAIT)
    expect(await page.locator('.editor-panel').count()).toBe(0)
    expect(await page.evaluate(() => document.body.classList.contains('editing'))).toBe(false)
  })

  it('takes a title changed elsewhere without moving the caret past its end', async () => {
    const id = await createNote(page, { title: 'Hello world' })
    await openPanel(page, id)
    await page.locator('.ed-title').evaluate(field => { field.focus(); field.setSelectionRange(5, 5) })
    const remote = change => page.evaluate(({ id, change }) => {
      const { store, Y } = window.__test
      const note = store.notesById.get(id)
      const doc = new Y.Doc()
      Y.applyUpdate(doc, note.state)
      const before = Y.encodeStateVector(doc)
      const title = doc.getText('title')
      if (change.insert) title.insert(0, change.insert)
      else title.delete(change.keep, title.length - change.keep)
      store.applyRemoteUpdates(note, [Y.encodeStateAsUpdate(doc, before)], false)
      const field = document.querySelector('.ed-title')
      return [field.value, field.selectionStart, field.selectionEnd]
    }, { id, change })
    expect(await remote({ insert: 'Dear ' })).toEqual(['Dear Hello world', 5, 5])
    expect(await remote({ keep: 2 })).toEqual(['De', 2, 2])
    expect(await storedTitle(page, id)).toBe('De')
  })

  it('rebuilds the body as a checklist when the More menu turns the note into one', async () => {
    const id = await createNote(page, { title: 'Shopping', text: 'Buy milk' })
    await openPanel(page, id)
    await page.locator('.ProseMirror').waitFor(WAIT)
    await page.locator('.ed-tools button[title=More]').click()
    await page.locator('.menu .menu-item', { hasText: 'Turn into a checklist' }).click()
    await page.locator('.ed-body .checklist').waitFor(WAIT)
    expect(await page.locator('.ed-body .item-text').evaluateAll(boxes => boxes.map(box => box.value))).toEqual(['Buy milk'])
    expect(await page.locator('.ProseMirror').count()).toBe(0)
    expect(await page.locator('.fmt-bar').isHidden()).toBe(true)
    expect(await page.evaluate(() => window.__test.panel.currentEditorNoteId())).toBe(id)
  })

  it('pins from the head and archives from the tools row, which closes the panel', async () => {
    const id = await createNote(page, { title: 'Keep' })
    await openPanel(page, id)
    const pin = page.locator('.ed-head button.pin-btn')
    expect(await pin.getAttribute('aria-pressed')).toBe('false')
    await pin.click()
    await page.locator('.ed-head button.pin-btn.on[aria-pressed=true][title=Unpin]').waitFor(WAIT)
    await page.locator('.ed-tools button[title=Archive]').click()
    await page.locator('.toast').getByText('Note archived').waitFor(WAIT)
    expect(await page.locator('.editor-panel').count()).toBe(0)
    expect(await page.evaluate(id => {
      const { store } = window.__test
      const note = store.notesById.get(id)
      return [store.fieldValue(note.u, 'pinned'), store.fieldValue(note.u, 'archived')]
    }, id)).toEqual([true, true])
  })

  it('takes the image of a clipboard that also holds text, and pastes no text', async () => {
    const id = await createNote(page, { title: 'Paste' })
    await openPanel(page, id)
    await page.locator('.ProseMirror').waitFor(WAIT)
    await page.evaluate(() => {
      const data = new DataTransfer()
      data.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'pic.png', { type: 'image/png' }))
      data.setData('text/plain', 'pasted words')
      const target = document.querySelector('.ProseMirror')
      target.focus()
      target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await page.locator('.ProseMirror .att.att-img img[alt="pic.png"]').waitFor(WAIT)
    expect(await page.locator('.ProseMirror').textContent()).not.toContain('pasted words')
    await page.evaluate(() => window.__test.panel.closeEditor())
    const files = await page.evaluate(id => window.__test.store.notesById.get(id).preview.files, id)
    expect(files).toEqual([{ id: expect.any(String), name: 'pic.png', mime: 'image/png' }])
  })

  it('refuses a paste or drop of more text than a note holds, and shortens long file names', async () => {
    const id = await createNote(page, { title: 'Flood' })
    await openPanel(page, id)
    await page.locator('.ProseMirror').waitFor(WAIT)
    const stateBefore = await page.evaluate(id => window.__test.store.notesById.get(id).state.length, id)
    await page.evaluate(() => {
      const target = document.querySelector('.ProseMirror')
      target.focus()
      const paste = new DataTransfer()
      paste.setData('text/plain', 'a'.repeat(25_000_000))
      target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: paste, bubbles: true, cancelable: true }))
      const drop = new DataTransfer()
      drop.setData('text/plain', 'b'.repeat(25_000_000))
      const box = target.getBoundingClientRect()
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: drop, bubbles: true, cancelable: true, clientX: box.left + 5, clientY: box.top + 5 }))
    })
    await page.waitForFunction(() => [...document.querySelectorAll('.toast')].filter(toast => toast.textContent.includes("more than one note can hold (up to 23.2 MB)")).length === 2, null, WAIT)
    expect(await page.locator('.ProseMirror').textContent()).not.toMatch(/aaaa|bbbb/)
    // A paste the note can hold goes in.
    await page.evaluate(() => {
      const paste = new DataTransfer()
      paste.setData('text/plain', 'small words')
      document.querySelector('.ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: paste, bubbles: true, cancelable: true }))
    })
    await page.locator('.ProseMirror', { hasText: 'small words' }).waitFor(WAIT)
    // Nor does a paste of more runs of text or blocks than the editor opens: the note could
    // neither sync nor open again.
    const { MAX_BODY_BLOCKS, MAX_BODY_RUNS } = await import('../../../client/editor/limits.js')
    await page.evaluate(([runs, blocks]) => {
      const target = document.querySelector('.ProseMirror')
      for (const html of ['<p>' + '<b>bold</b> plain '.repeat(runs / 2) + '<b>one more</b></p>', '<p>line</p>'.repeat(blocks)]) {
        const paste = new DataTransfer()
        paste.setData('text/html', html)
        target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: paste, bubbles: true, cancelable: true }))
      }
    }, [MAX_BODY_RUNS, MAX_BODY_BLOCKS])
    const said = `That would give this note more than ${MAX_BODY_BLOCKS.toLocaleString('en-GB')} paragraphs and other blocks or ` +
      `${MAX_BODY_RUNS.toLocaleString('en-GB')} pieces of differently formatted text, more than the editor can show, so it wasn't added.`
    await page.waitForFunction(said => [...document.querySelectorAll('.toast')].filter(toast => toast.textContent.includes(said)).length === 2, said, WAIT)
    expect(await page.locator('.ProseMirror strong').count()).toBe(0)
    expect(await page.locator('.ProseMirror').textContent()).not.toContain('line')
    await page.evaluate(() => {
      const data = new DataTransfer()
      data.items.add(new File(['%PDF-1.4'], 'Minutes of the meeting '.repeat(15) + 'final.pdf', { type: 'application/pdf' }))
      document.querySelector('.ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await page.locator('.ProseMirror .att-chip').waitFor(WAIT)
    await page.evaluate(() => window.__test.panel.closeEditor())
    const [file] = await page.evaluate(id => window.__test.store.notesById.get(id).preview.files, id)
    expect([file.name.length, file.name.endsWith('….pdf')]).toEqual([255, true])
    expect(await page.evaluate(id => window.__test.store.notesById.get(id).state.length, id)).toBeLessThan(stateBefore + 10_000)
  })

  it('refuses files over 25 MB in one toast and adds the rest, in a checklist at the end of the body', async () => {
    const id = await createNote(page, { kind: 'list', title: 'Files' })
    await openPanel(page, id)
    await page.locator('.checklist').waitFor(WAIT)
    await page.evaluate(() => {
      const big = name => new File([new Uint8Array(26214401)], name, { type: 'application/octet-stream' })
      const data = new DataTransfer()
      data.items.add(big('a.bin'))
      data.items.add(new File([new Uint8Array(26214400)], 'fits.bin', { type: 'application/octet-stream' }))
      data.items.add(big('b.bin'))
      const input = document.createElement('input')
      input.type = 'file'
      input.files = data.files
      // The tools row's picker, given these files as if chosen in the dialog.
      const create = document.createElement.bind(document)
      document.createElement = (tag, ...rest) => (tag === 'input' ? Object.assign(input, { click () {} }) : create(tag, ...rest))
      document.querySelector('.ed-tools button[title="Add image or file"]').click()
      document.createElement = create
      input.dispatchEvent(new Event('change'))
    })
    await page.locator('.toast').getByText("a.bin, b.bin are over 25 MB, so can't be added.").waitFor(WAIT)
    await page.locator('.list-files .att-chip', { hasText: 'fits.bin' }).waitFor(WAIT)
    const body = await page.evaluate(id => window.__test.store.openDocs.get(id).doc.getXmlFragment('body').toJSON(), id)
    expect(body).toMatch(/^<attachment id="[^"]+" mime="application\/octet-stream" name="fits.bin" size="26214400"><\/attachment>$/)
    expect(await page.locator('.checklist').count()).toBe(1)
  })

  it('disposes of an empty new note on close: deleted when never synced, binned when the service has it', async () => {
    // Every removal from memory, with its stack, for the failure message below.
    await page.evaluate(() => {
      const notes = window.__test.store.notesById
      const remove = notes.delete.bind(notes)
      window.__removals = []
      notes.delete = id => {
        window.__removals.push({ id, stack: new Error('removed').stack })
        return remove(id)
      }
    })
    // Offline, so that no sync run can make the service know the first note before it closes.
    await client.context.setOffline(true)
    const local = await createNote(page)
    await openPanel(page, local, true)
    await page.waitForFunction(() => document.activeElement?.classList.contains('ed-title'), null, WAIT)
    await page.keyboard.type('   ')
    await page.keyboard.press('Escape')
    await page.waitForFunction(id => !window.__test.store.notesById.has(id), local, WAIT)
    await client.context.setOffline(false)
    // Chromium logs the sync requests that failed meanwhile.
    expect(client.errors.splice(0).filter(error => !error.includes('ERR_INTERNET_DISCONNECTED'))).toEqual([])

    const synced = await createNote(page)
    // Not an async predicate: waitForFunction takes the promise itself as its truthy answer.
    await page.waitForFunction(id => {
      window.__test.engine.syncNow()
      return window.__test.store.notesById.get(id).known
    }, synced, { ...WAIT, polling: 200 })
    await openPanel(page, synced, true)
    await page.locator('.editor-backdrop').click({ position: { x: 2, y: 2 } })
    await page.waitForFunction(id => {
      const note = window.__test.store.notesById.get(id)
      return note !== undefined && window.__test.store.fieldValue(note.f, 'binned', false) === true
    }, synced, WAIT).catch(async error => {
      // What the page held when the wait gave up, so that a failure tells why.
      const held = await page.evaluate(id => {
        const { store, panel } = window.__test
        const note = store.notesById.get(id)
        return {
          panels: document.querySelectorAll('.editor-panel').length,
          editing: panel.currentEditorNoteId() ?? null,
          closed: window.__closed.at(-1),
          user: store.currentUser.sub,
          removals: window.__removals.filter(removal => removal.id === id),
          note: note && { owner: note.owner, known: note.known, f: note.f, pf: note.pf, preview: note.preview }
        }
      }, synced)
      throw new Error(`${error.message}\n${JSON.stringify(held)}`)
    })

    // An existing note left empty stays as it is.
    const existing = await createNote(page)
    await openPanel(page, existing, false)
    await page.evaluate(() => window.__test.panel.closeEditor())
    expect(await page.evaluate(id => window.__test.store.notesById.has(id), existing)).toBe(true)
  })

  it('leaves the caret where a click put it before the first focus came', async () => {
    const id = await createNote(page)
    const focused = await page.evaluate(async id => {
      window.__test.panel.openEditor(id, { isNew: true })
      // Inside the same task as the opening, so before the frame that gives the first focus.
      document.querySelector('.editor-panel .ProseMirror').focus()
      await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)))
      return document.activeElement?.className
    }, id)
    expect(focused).toContain('ProseMirror')
  })

  it('lets Escape close an open menu first and the panel with the next one', async () => {
    const id = await createNote(page, { title: 'Colours' })
    await openPanel(page, id)
    await page.locator('.ed-tools button[title=Colour]').click()
    await page.locator('.menu .swatches').waitFor(WAIT)
    await page.keyboard.press('Escape')
    await page.locator('.menu').waitFor({ state: 'detached', ...WAIT })
    expect(await page.locator('.editor-panel').count()).toBe(1)
    await page.keyboard.press('Escape')
    await page.locator('.editor-panel').waitFor({ state: 'detached', ...WAIT })
  })

  it('gives a viewer no toolbar, a "View only" chip, three tools and no first focus', async () => {
    const id = await createNote(page, { title: 'Look only', text: 'Read me' })
    await page.evaluate(id => { window.__test.store.notesById.get(id).role = 'viewer' }, id)
    await openPanel(page, id)
    await page.locator('.ed-meta .chip', { hasText: 'View only' }).waitFor(WAIT)
    expect(await page.locator('.fmt-bar').isHidden()).toBe(true)
    expect(await page.locator('.ed-tools button').evaluateAll(buttons => buttons.map(b => b.title))).toEqual(['Tags', 'Archive', 'More'])
    expect(await page.locator('.ed-title').getAttribute('readonly')).not.toBeNull()
    expect(await page.locator('.ProseMirror').getAttribute('contenteditable')).toBe('false')
    await page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    expect(await page.evaluate(() => document.querySelector('.editor-panel').contains(document.activeElement))).toBe(false)
    // Files pasted into a viewer's body are left to the editor, which does not edit.
    await page.evaluate(() => {
      const data = new DataTransfer()
      data.items.add(new File(['x'], 'pic.png', { type: 'image/png' }))
      document.querySelector('.ProseMirror').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    await page.evaluate(() => window.__test.panel.closeEditor())
    expect(await page.evaluate(id => window.__test.store.notesById.get(id).preview.files, id)).toEqual([])
  })

  it("leaves a viewer's checklist as it is when it closes, empty entries at its end too", async () => {
    const id = await page.evaluate(() => {
      const { store, Y } = window.__test
      return store.createNote({
        kind: 'list',
        init: doc => {
          doc.getText('title').insert(0, 'Their list')
          doc.getArray('items').insert(0, ['milk', '', ''].map(text =>
            new Y.Map([['id', crypto.randomUUID()], ['text', text], ['checked', false], ['indent', 0]])))
        }
      }).id
    })
    const items = () => page.evaluate(id => {
      const { store, Y } = window.__test
      const doc = new Y.Doc()
      Y.applyUpdate(doc, store.notesById.get(id).state)
      return doc.getArray('items').toArray().map(entry => entry.get('text'))
    }, id)
    await page.evaluate(id => { window.__test.store.notesById.get(id).role = 'viewer' }, id)
    await openPanel(page, id)
    await page.locator('.ed-meta .chip', { hasText: 'View only' }).waitFor(WAIT)
    expect(await page.getByRole('textbox', { name: 'List item' }).count()).toBe(3)
    await page.getByRole('dialog', { name: 'Note' }).getByRole('button', { name: 'Close', exact: true }).click()
    await page.locator('.editor-panel').waitFor({ state: 'detached', ...WAIT })
    expect(await items()).toEqual(['milk', '', ''])
  })

  it('closes the first note completely before opening a second one', async () => {
    const baseline = await page.evaluate(() => ({ store: window.__storeListeners, keys: window.__keyListeners }))
    const first = await createNote(page, { title: 'First', text: 'one' })
    const second = await createNote(page, { kind: 'list', title: 'Second' })
    await openPanel(page, first)
    await page.locator('.ProseMirror').waitFor(WAIT)
    const during = await page.evaluate(id => {
      const { store, presence } = window.__test
      window.__firstDoc = store.openDocs.get(id).doc
      window.__firstAwareness = presence.awarenessByNote.get(id)
      return { store: window.__storeListeners, keys: window.__keyListeners }
    }, first)
    expect(during).toEqual({ store: baseline.store + 2, keys: baseline.keys + 1 })
    await openPanel(page, second)
    await page.locator('.checklist').waitFor(WAIT)
    const after = await page.evaluate(first => {
      const { store, presence } = window.__test
      return {
        closed: window.__closed.at(-1),
        panels: document.querySelectorAll('.editor-panel').length,
        docs: [...store.openDocs.keys()],
        awareness: [...presence.awarenessByNote.keys()],
        firstDocDestroyed: window.__firstDoc.isDestroyed,
        titleObservers: window.__firstDoc.getText('title')._eH.l.length,
        awarenessObservers: window.__firstAwareness._observers.size,
        editors: document.querySelectorAll('.ProseMirror').length,
        store: window.__storeListeners,
        keys: window.__keyListeners,
        current: window.__test.panel.currentEditorNoteId()
      }
    }, first)
    expect(after).toEqual({
      closed: first,
      panels: 1,
      docs: [second],
      awareness: [second],
      firstDocDestroyed: true,
      titleObservers: 0,
      awarenessObservers: 0,
      editors: 0,
      store: baseline.store + 2,
      keys: baseline.keys + 1,
      current: second
    })
    await page.evaluate(() => window.__test.panel.closeEditor())
    expect(await page.evaluate(() => ({ store: window.__storeListeners, keys: window.__keyListeners }))).toEqual(baseline)
  })

  it('starts with a text caret even when the body starts with an image, so the first key keeps it', async () => {
    // Image then text, and an image alone: neither may start as a selection of the image.
    for (const withText of [true, false]) {
      const id = await createNote(page, { title: 'Picture' })
      await page.evaluate(async ({ id, withText }) => {
        const { store, files, Y } = window.__test
        const note = store.notesById.get(id)
        const info = await files.addFile(id, new File([new Uint8Array([137, 80, 78, 71])], 'pic.png', { type: 'image/png' }))
        store.transactNote(note, doc => {
          const image = new Y.XmlElement('attachment')
          for (const [key, value] of Object.entries({ id: info.id, name: info.name, mime: info.mime, size: String(info.size) })) image.setAttribute(key, value)
          const body = doc.getXmlFragment('body')
          body.insert(0, [image])
          if (withText) {
            const paragraph = new Y.XmlElement('paragraph')
            paragraph.insert(0, [new Y.XmlText('after')])
            body.insert(1, [paragraph])
          }
        })
      }, { id, withText })
      await openPanel(page, id)
      await page.waitForFunction(() => document.activeElement?.classList.contains('ProseMirror'), null, WAIT)
      await page.keyboard.type('Z')
      const body = await page.evaluate(id => window.__test.store.openDocs.get(id).doc.getXmlFragment('body').toString(), id)
      expect(body, `with text: ${withText}`).toContain('<attachment')
      expect(body).toContain('Z')
      await page.evaluate(() => window.__test.panel.closeEditor())
    }
  })

  it('keeps Tab within the panel and gives the focus back to what opened it', async () => {
    const id = await createNote(page, { title: 'Tabs', text: 'Body' })
    await page.evaluate(() => {
      const opener = document.createElement('button')
      opener.id = 'opener'
      opener.textContent = 'Open'
      document.body.prepend(opener)
      opener.focus()
    })
    await openPanel(page, id)
    await page.waitForFunction(() => document.activeElement?.classList.contains('ProseMirror'), null, WAIT)
    await page.locator('.ed-title').focus()
    await page.keyboard.press('Shift+Tab')
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Close')
    await page.keyboard.press('Tab')
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('ed-title')
    await page.keyboard.press('Escape')
    await page.locator('.editor-panel').waitFor({ state: 'detached', ...WAIT })
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('opener')
    // A dialog gives the focus back the same way.
    await page.evaluate(() => window.__test.kit.dialog({ title: 'Box', body: 'Text' }))
    await page.keyboard.press('Escape')
    await page.locator('dialog').waitFor({ state: 'detached', ...WAIT })
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('opener')
    await page.evaluate(() => document.getElementById('opener').remove())
  })

  it('closes a menu left open when a note opens, so Escape then closes the panel', async () => {
    const id = await createNote(page, { title: 'Menu' })
    await page.evaluate(() => {
      const anchor = document.createElement('button')
      anchor.id = 'anchor'
      document.body.append(anchor)
      window.__test.kit.menu(anchor, [{ label: 'Something', run: () => {} }])
    })
    await page.locator('.menu').waitFor(WAIT)
    await openPanel(page, id)
    expect(await page.locator('.menu').count()).toBe(0)
    await page.keyboard.press('Escape')
    await page.locator('.editor-panel').waitFor({ state: 'detached', ...WAIT })
    await page.evaluate(() => document.getElementById('anchor').remove())
  })

  it('outdents a list entry on Shift+Tab however the engine names the key, and keeps the focus after a tick', async () => {
    const id = await createNote(page, { kind: 'list', title: 'Steps' })
    await openPanel(page, id)
    const box = page.locator('.item-text').first()
    await box.waitFor(WAIT)
    await box.fill('First')
    await box.press('Tab')
    const indent = () => page.evaluate(id => window.__test.store.openDocs.get(id).doc.getArray('items').get(0).get('indent'), id)
    expect(await indent()).toBe(1)
    // As this WebKitGTK reports Shift+Tab: an unidentified key with the physical code.
    await page.evaluate(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {
      key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true
    })))
    expect(await indent()).toBe(0)
    await page.keyboard.press('Enter')
    await page.keyboard.type('Second')
    await page.locator('.item-check').first().click()
    await page.locator('.ticked-toggle').waitFor(WAIT)
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('item-check')
  })

  it('drops the empty rows Enter left at the end of a checklist when it closes, and only those', async () => {
    const items = id => page.evaluate(id => {
      const { store, Y } = window.__test
      const doc = new Y.Doc()
      Y.applyUpdate(doc, store.notesById.get(id).state)
      return doc.getArray('items').toArray().map(entry => entry.get('text'))
    }, id)
    const close = () => page.locator('.ed-foot button.btn.ghost', { hasText: 'Close' }).click()
    const id = await createNote(page, { kind: 'list', title: 'Shop' })
    await openPanel(page, id)
    await page.waitForFunction(() => document.activeElement?.classList.contains('item-text'), null, WAIT)
    await page.keyboard.type('milk')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Enter')
    await page.keyboard.type('eggs')
    await page.keyboard.press('Enter')
    await page.keyboard.press('Enter')
    expect(await items(id)).toEqual(['milk', '', 'eggs', '', ''])
    await close()
    // The empty row between two entries is the user's; the ones after the last are not.
    expect(await items(id)).toEqual(['milk', '', 'eggs'])
    await page.waitForFunction(id => document.querySelector(`.card[data-id="${id}"]`)?.querySelectorAll('.card-items li').length === 3, id, WAIT)

    // A list of nothing but an empty row keeps it.
    const lone = await createNote(page, { kind: 'list', title: 'Empty' })
    await openPanel(page, lone)
    await page.waitForFunction(() => document.activeElement?.classList.contains('item-text'), null, WAIT)
    await page.keyboard.press('Enter')
    await close()
    expect(await items(lone)).toEqual([''])
  })

  it('takes a tiny image off its card rather than blowing it up, and keeps a small one at its size', async () => {
    // PNGs of 1 by 1, 64 by 64 and 400 by 300 pixels, drawn here.
    const covers = await page.evaluate(async () => {
      const { store, files, Y } = window.__test
      const png = async (width, height) => {
        const canvas = new OffscreenCanvas(width, height)
        const context = canvas.getContext('2d')
        context.fillStyle = '#c33'
        context.fillRect(0, 0, width, height)
        return canvas.convertToBlob({ type: 'image/png' })
      }
      const ids = []
      for (const [width, height] of [[1, 1], [64, 64], [400, 300]]) {
        const note = store.createNote({ init: doc => doc.getText('title').insert(0, `Picture ${width}`) })
        const info = await files.addFile(note.id, await png(width, height), `p${width}.png`)
        store.transactNote(note, doc => {
          const element = new Y.XmlElement('attachment')
          for (const [key, value] of Object.entries({ id: info.id, name: info.name, mime: info.mime, size: String(info.size) })) element.setAttribute(key, value)
          doc.getXmlFragment('body').push([element])
        })
        ids.push(note.id)
      }
      return ids
    })
    const shown = async id => {
      await page.waitForFunction(id => {
        const card = document.querySelector(`.card[data-id="${id}"]`)
        const image = card?.querySelector('.card-img')
        return card != null && card.querySelector('.card-title') != null && (image == null || (image.complete && image.naturalWidth > 0))
      }, id, WAIT)
      return page.evaluate(id => {
        const card = document.querySelector(`.card[data-id="${id}"]`)
        const image = card.querySelector('.card-img')
        return image === null ? null : Math.round(image.getBoundingClientRect().width) <= 64 ? 'own size' : 'full width'
      }, id)
    }
    expect([await shown(covers[0]), await shown(covers[1]), await shown(covers[2])]).toEqual([null, 'own size', 'full width'])
  })

  it('keeps a visible Close in a narrow window', async () => {
    const id = await createNote(page, { title: 'Narrow' })
    const size = page.viewportSize()
    await page.setViewportSize({ width: 600, height: 700 })
    try {
      await openPanel(page, id)
      const close = page.locator('.ed-foot > .btn', { hasText: 'Close' })
      await close.waitFor({ state: 'visible', ...WAIT })
      await close.click()
      await page.locator('.editor-panel').waitFor({ state: 'detached', ...WAIT })
    } finally {
      if (size) await page.setViewportSize(size)
    }
  })

  it('frames a PDF only as a PDF, so HTML bytes behind a PDF type never run as the app', async () => {
    const id = await createNote(page, { title: 'Files' })
    const fileId = await page.evaluate(async id => {
      const html = '<script>parent.__framedRan = true; window.top.__framedRan = true</script><p>hi</p>'
      const info = await window.__test.files.addFile(id, new Blob([html], { type: 'application/pdf' }), 'report.pdf')
      return info.id
    }, id)
    await page.evaluate(fileId => window.__test.panel.openAttachment({ id: fileId, name: 'report.pdf', mime: 'application/pdf' }), fileId)
    const frame = page.locator('dialog[open] iframe.viewer-frame[title="report.pdf"]')
    await frame.waitFor({ state: 'attached', ...WAIT })
    expect(await frame.getAttribute('sandbox')).toBe('')
    const src = await frame.getAttribute('src')
    expect(await page.evaluate(async src => (await fetch(src)).headers.get('content-type'), src)).toBe('application/pdf')
    expect(await page.evaluate(() => window.__framedRan ?? false)).toBe(false)
    await page.locator('dialog[open] .dlg-actions button', { hasText: 'Download' }).click()
    await page.waitForFunction(() => window.__shellCalls.some(call => call.command === 'save_file'), null, WAIT)
    const saved = await page.evaluate(() => window.__shellCalls.filter(call => call.command === 'save_file').at(-1).args)
    expect(saved.name).toBe('report.pdf')
    expect(String.fromCharCode(...saved.bytes)).toContain('<script>')
    await page.keyboard.press('Escape')
    // The dialog loses "open" at the key and leaves the page at its close event, which revokes.
    await page.locator('iframe.viewer-frame').waitFor({ state: 'detached', ...WAIT })
    // The object address is gone with the viewer.
    expect(await page.evaluate(async src => fetch(src).then(() => 'read', () => 'revoked'), src)).toBe('revoked')
    expect(client.errors.splice(0)).toEqual(['Failed to load resource: net::ERR_FILE_NOT_FOUND'])
  })

  it('hands other files to the save dialog and tells when bytes are not on this device', async () => {
    const id = await createNote(page, { title: 'Zip' })
    const fileId = await page.evaluate(async id => {
      return (await window.__test.files.addFile(id, new Blob(['PK'], { type: 'application/zip' }), '')).id
    }, id)
    await page.evaluate(fileId => window.__test.panel.openAttachment({ id: fileId, name: '', mime: 'application/zip' }), fileId)
    const saved = await page.evaluate(() => window.__shellCalls.filter(call => call.command === 'save_file').at(-1).args)
    expect({ ...saved, bytes: Array.from(saved.bytes) }).toEqual({ name: 'file', bytes: [80, 75] })
    expect(await page.locator('dialog[open]').count()).toBe(0)
    await page.evaluate(() => window.__test.panel.openAttachment({ id: '0b6c1f0e-0000-4000-8000-00000000abcd', name: 'gone.png', mime: 'image/png' }))
    await page.locator('.toast').getByText("That file isn't on this device yet. It'll download when you're online.").waitFor(WAIT)
    // Chromium logs the service's refusal of the unknown file.
    expect(client.errors.splice(0)).toEqual(['Failed to load resource: the server responded with a status of 404 (Not Found)'])
  })
})

describe('two people on one shared note', { timeout: SLOW }, () => {
  let ada
  let bo
  let noteId

  beforeAll(async () => {
    const adaUser = await makeUser(standIn.notesUrl, { name: 'Ada' })
    const boUser = await makeUser(standIn.notesUrl, { name: 'Bo' })
    ada = await openClient(adaUser, { clock: true })
    bo = await openClient(boUser)
    noteId = await createNote(ada.page, { title: 'Shared plan', text: 'Start' })
    await ada.page.evaluate(() => window.__test.engine.syncNow())
    const invited = await call(standIn.notesUrl, 'POST', `/api/notes/${noteId}/share`, { token: adaUser.token, body: { email: boUser.email, role: 'editor' } })
    expect(invited.status).toBe(200)
    const invite = (await call(standIn.notesUrl, 'GET', '/api/invites', { token: boUser.token })).body.at(-1)
    expect((await call(standIn.notesUrl, 'POST', `/api/invites/${invite.id}/accept`, { token: boUser.token })).status).toBe(200)
    for (const { page } of [ada, bo]) {
      await page.waitForFunction(id => {
        window.__test.engine.syncNow()
        return (window.__test.store.notesById.get(id)?.people.length ?? 0) >= 2
      }, noteId, { ...WAIT, polling: 500 })
    }
  }, SLOW)

  afterEach(() => {
    expect(ada.errors.splice(0)).toEqual([])
    expect(bo.errors.splice(0)).toEqual([])
  })

  const lit = (page, name) => page.locator(`.presence .avatar.sm.here[title^="${name} (here now)"]`)
  const caretLabel = (page, name) => page.locator('.ProseMirror .collaboration-carets__caret .collaboration-carets__label', { hasText: name })

  it('shows each the other lit with a caret, lit without one while in the title, and converges edits', async () => {
    await openPanel(ada.page, noteId)
    await openPanel(bo.page, noteId)
    // Both bodies take the first focus, so both carets are out.
    await lit(ada.page, 'Bo').waitFor(WAIT)
    await lit(bo.page, 'Ada').waitFor(WAIT)
    await caretLabel(ada.page, 'Bo').waitFor(WAIT)
    await caretLabel(bo.page, 'Ada').waitFor(WAIT)
    const colour = await ada.page.locator('.collaboration-carets__label').evaluate(label => label.style.backgroundColor)
    expect(colour).toMatch(/^rgb\(/)

    await bo.page.locator('.ed-title').click()
    await caretLabel(ada.page, 'Bo').waitFor({ state: 'detached', ...WAIT })
    expect(await lit(ada.page, 'Bo').count()).toBe(1)

    await bo.page.locator('.ProseMirror').click()
    await caretLabel(ada.page, 'Bo').waitFor(WAIT)
    await Promise.all([
      ada.page.locator('.ProseMirror p').first().click().then(() => ada.page.keyboard.press('End')).then(() => ada.page.keyboard.type(' alpha words')),
      bo.page.keyboard.press('Home').then(() => bo.page.keyboard.type('beta words '))
    ])
    const bodyOf = page => page.evaluate(id => window.__test.store.openDocs.get(id).doc.getXmlFragment('body').toString(), noteId)
    for (const { page } of [ada, bo]) {
      await page.waitForFunction(() => {
        const text = document.querySelector('.ProseMirror').textContent
        return text.includes(' alpha words') && text.includes('beta words ')
      }, null, WAIT)
    }
    // The last keys may still be on their way to the other side: wait until both documents
    // agree, then they must hold both edits whole.
    let adaBody = await bodyOf(ada.page)
    for (let attempt = 0; attempt < 300 && (await bodyOf(bo.page)) !== adaBody; attempt++) {
      await ada.page.waitForTimeout(100)
      adaBody = await bodyOf(ada.page)
    }
    expect(await bodyOf(bo.page)).toBe(adaBody)
    expect(adaBody).toContain('beta words ')
    expect(adaBody).toContain(' alpha words')
    // The service holds the same body once both have pushed.
    let serviceBody = ''
    for (let attempt = 0; attempt < 60 && serviceBody !== adaBody; attempt++) {
      await ada.page.evaluate(() => window.__test.engine.syncNow())
      await bo.page.evaluate(() => window.__test.engine.syncNow())
      const note = (await call(standIn.notesUrl, 'GET', `/api/notes/${noteId}`, { token: (await tokenOf(ada.page)) })).body
      const doc = new Y.Doc()
      for (const update of note.updates) Y.applyUpdate(doc, Uint8Array.from(Buffer.from(update, 'base64')))
      serviceBody = doc.getXmlFragment('body').toString()
      doc.destroy()
    }
    expect(serviceBody).toBe(adaBody)
  })

  it('keeps a departed peer lit for up to 30 s on a fixed clock, then lets it go', async () => {
    // Bo moves to the title: a fresh state reaches Ada, seen as the caret going away.
    await bo.page.locator('.ed-title').click()
    await caretLabel(ada.page, 'Bo').waitFor({ state: 'detached', ...WAIT })
    await bo.page.evaluate(() => window.__test.panel.closeEditor())
    await ada.page.clock.fastForward(20000)
    expect(await lit(ada.page, 'Bo').count()).toBe(1)
    await ada.page.clock.fastForward(15000)
    await lit(ada.page, 'Bo').waitFor({ state: 'detached', ...WAIT })
    expect(await ada.page.locator('.presence .avatar.sm').count()).toBe(1)
    await ada.page.evaluate(() => window.__test.panel.closeEditor())
  })

  // Last: Bo is a viewer from here on.
  it('builds the panel again on the service\'s copy when an edit made after losing the right is refused', async () => {
    await openPanel(bo.page, noteId)
    await bo.page.locator('.ProseMirror[contenteditable=true]').waitFor(WAIT)
    const boSub = await bo.page.evaluate(() => window.__test.store.currentUser.sub)
    const adaToken = await tokenOf(ada.page)
    const lowered = await call(standIn.notesUrl, 'PATCH', `/api/notes/${noteId}/share/${encodeURIComponent(boSub)}`, { token: adaToken, body: { role: 'viewer' } })
    expect(lowered.status).toBe(200)
    await bo.page.locator('.ProseMirror').click()
    await bo.page.keyboard.press('End')
    await bo.page.keyboard.type(' refused words')
    await bo.page.evaluate(() => window.__test.engine.syncNow())
    const title = await bo.page.evaluate(id => window.__test.store.notesById.get(id).preview.title, noteId)
    await bo.page.locator('.toast').getByText(`You can only view "${title}" now, so your latest changes to it were kept in a new note of your own, "${title} (copy)".`).waitFor(WAIT)
    // The refused words live on in a note of Bo's own.
    const copy = await bo.page.evaluate(title => {
      const { store, Y } = window.__test
      const note = [...store.notesById.values()].find(note => note.preview.title === title + ' (copy)')
      const doc = new Y.Doc()
      Y.applyUpdate(doc, note.state)
      return { role: note.role, body: doc.getXmlFragment('body').toString() }
    }, title)
    expect(copy.role).toBe('owner')
    expect(copy.body).toContain('refused words')
    // Built again, view only, on what the service holds.
    await bo.page.locator('.ed-meta .chip', { hasText: 'View only' }).waitFor(WAIT)
    expect(await bo.page.locator('.ProseMirror').innerText()).not.toContain('refused words')
    const held = await bo.page.evaluate(id => {
      const { store, Y } = window.__test
      const open = store.openDocs.get(id)
      const stored = new Y.Doc()
      Y.applyUpdate(stored, store.notesById.get(id).state)
      return { open: open.doc.getXmlFragment('body').toString(), stored: stored.getXmlFragment('body').toString(), users: open.users, dirty: store.notesById.get(id).dirty }
    }, noteId)
    expect(held.open).toBe(held.stored)
    expect(held.open).not.toContain('refused words')
    expect([held.users, held.dirty]).toEqual([1, 0])
    expect(await bo.page.locator('.editor-panel').count()).toBe(1)
    await bo.page.evaluate(() => window.__test.panel.closeEditor())
  })
})

const tokenOf = page => page.evaluate(() => localStorage.getItem('tessik-notes-token'))
