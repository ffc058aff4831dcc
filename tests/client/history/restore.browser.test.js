// Putting a version back while the note is open in the editor, in Debian's Chromium: the real
// client booted against the real stand-in on a loopback port (its test clock makes a day end),
// with real IndexedDB, Yjs and TipTap. Only the desktop shell's bridge is a test double.

import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { buildPage, launchChromium, servePage } from '../support/browser.js'
import { call, makeUser, startStandIn, titleOf } from '../../service/helpers.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const WAIT = { timeout: 60000 }
const SLOW = 300000
const DAY = 86400000

let pageServer
let pageUrl
let standIn
let browser
let page
const errors = []

beforeAll(async () => {
  const outDir = await buildPage({ root: path.join(here, 'browser'), input: path.join(here, 'browser', 'page.html') })
  pageServer = await servePage(outDir)
  const origin = `http://127.0.0.1:${pageServer.address().port}`
  pageUrl = `${origin}/page.html`
  standIn = await startStandIn({ allowOrigins: [origin] })
  browser = await launchChromium()
  page = browser.context.pages()[0] ?? await browser.context.newPage()
  page.on('pageerror', error => errors.push(error.message))
}, SLOW)

afterAll(async () => {
  await browser?.close()
  await new Promise(resolve => (pageServer ? pageServer.close(resolve) : resolve()))
  await standIn?.close()
}, SLOW)

/** Signs a new user in on the page and waits for the booted client. */
async function signIn () {
  const user = await makeUser(standIn.notesUrl, { name: 'Ada' })
  await page.goto(pageUrl)
  await page.evaluate(([token, base]) => {
    localStorage.setItem('tessik-notes-token', token)
    localStorage.setItem('tessik-notes-server', base)
  }, [user.token, standIn.notesUrl])
  await page.reload()
  await page.waitForFunction(() => window.__booted === true || window.__bootError, null, WAIT)
  expect(await page.evaluate(() => window.__bootError ?? null)).toBeNull()
  return user
}

/** Replaces the note's title and body text, as one change. */
const rewrite = (id, title, text) => page.evaluate(({ id, title, text }) => {
  const { store, Y } = window.__test
  store.transactNote(store.notesById.get(id), doc => {
    const own = doc.getText('title')
    own.delete(0, own.length)
    own.insert(0, title)
    const body = doc.getXmlFragment('body')
    body.delete(0, body.length)
    const paragraph = new Y.XmlElement('paragraph')
    paragraph.insert(0, [new Y.XmlText(text)])
    body.insert(0, [paragraph])
  })
}, { id, title, text })

const openTitle = () => page.evaluate(id => window.__test.store.openDocs.get(id)?.doc.getText('title').toString(), noteId)
let noteId

describe('a version put back while the note is open', { timeout: SLOW }, () => {
  it('shows in the open panel, title included, and the next key in the title builds on it', async () => {
    const user = await signIn()
    noteId = await page.evaluate(() => window.__test.store.createNote({}).id)
    await rewrite(noteId, 'Old title', 'old words')
    await page.evaluate(id => window.__test.syncedUp(id), noteId)
    expect((await call(standIn.notesUrl, 'POST', '/test/clock', { body: { advance: DAY } })).status).toBe(200)
    await rewrite(noteId, 'New title', 'new words')
    await page.evaluate(id => window.__test.syncedUp(id), noteId)

    await page.evaluate(id => window.__test.panel.openEditor(id), noteId)
    await page.waitForFunction(() => document.activeElement?.classList.contains('ProseMirror'), null, WAIT)
    expect(await page.locator('.ed-title').inputValue()).toBe('New title')

    await page.evaluate(id => { window.__test.history.showHistory(window.__test.store.notesById.get(id)) }, noteId)
    await page.locator('dialog.dlg .version').first().click()
    await page.locator('dialog.dlg .version-preview h3', { hasText: 'Old title' }).waitFor(WAIT)
    await page.locator('dialog.dlg button.btn', { hasText: 'Put this version back' }).click()
    await page.locator('dialog.dlg button.btn', { hasText: 'Put it back' }).click()
    await page.getByText('Version put back').waitFor(WAIT)
    await page.locator('.ProseMirror', { hasText: 'old words' }).waitFor(WAIT)
    expect([await page.locator('.ed-title').inputValue(), await openTitle()]).toEqual(['Old title', 'Old title'])

    await page.locator('.ed-title').click()
    await page.keyboard.press('End')
    await page.keyboard.type('!')
    expect([await page.locator('.ed-title').inputValue(), await openTitle()]).toEqual(['Old title!', 'Old title!'])
    await page.evaluate(id => window.__test.syncedUp(id), noteId)
    const held = await call(standIn.notesUrl, 'GET', '/api/notes/' + noteId, { token: user.token })
    expect(titleOf(held.body.updates)).toBe('Old title!')
    expect(errors).toEqual([])
  })
})
