// Putting a version back while the note is open in the editor, in Debian's Chromium: the real
// client booted against the real stand-in on a loopback port (its test clock makes a day end),
// with real IndexedDB, Yjs and TipTap. Only the desktop shell's bridge is a test double.

import { describe, expect, it } from 'vitest'
import { call, titleOf } from '../../service/helpers.js'
import { WAIT, useSignedInApp } from './browser/harness.js'

const SLOW = 300000
const DAY = 86400000

const app = useSignedInApp()

/** Replaces the note's title and body text, as one change. */
const rewrite = (id, title, text) => app.page.evaluate(({ id, title, text }) => {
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

const openTitle = () => app.page.evaluate(id => window.__test.store.openDocs.get(id)?.doc.getText('title').toString(), noteId)
let noteId

describe('a version put back while the note is open', { timeout: SLOW }, () => {
  it('shows in the open panel, title included, and the next key in the title builds on it', async () => {
    const { user, standIn, errors } = app
    noteId = await app.page.evaluate(() => window.__test.store.createNote({}).id)
    await rewrite(noteId, 'Old title', 'old words')
    await app.page.evaluate(id => window.__test.syncedUp(id), noteId)
    expect((await call(standIn.notesUrl, 'POST', '/test/clock', { body: { advance: DAY } })).status).toBe(200)
    await rewrite(noteId, 'New title', 'new words')
    await app.page.evaluate(id => window.__test.syncedUp(id), noteId)

    await app.page.evaluate(id => window.__test.panel.openEditor(id), noteId)
    await app.page.waitForFunction(() => document.activeElement?.classList.contains('ProseMirror'), null, WAIT)
    expect(await app.page.locator('.ed-title').inputValue()).toBe('New title')

    await app.page.evaluate(id => { window.__test.history.showHistory(window.__test.store.notesById.get(id)) }, noteId)
    await app.page.locator('dialog.dlg .version').first().click()
    await app.page.locator('dialog.dlg .version-preview h3', { hasText: 'Old title' }).waitFor(WAIT)
    await app.page.locator('dialog.dlg button.btn', { hasText: 'Put this version back' }).click()
    await app.page.locator('dialog.dlg button.btn', { hasText: 'Put it back' }).click()
    await app.page.locator('.toast').getByText('Version put back').waitFor(WAIT)
    await app.page.locator('.ProseMirror', { hasText: 'old words' }).waitFor(WAIT)
    expect([await app.page.locator('.ed-title').inputValue(), await openTitle()]).toEqual(['Old title', 'Old title'])

    await app.page.locator('.ed-title').click()
    await app.page.keyboard.press('End')
    await app.page.keyboard.type('!')
    expect([await app.page.locator('.ed-title').inputValue(), await openTitle()]).toEqual(['Old title!', 'Old title!'])
    await app.page.evaluate(id => window.__test.syncedUp(id), noteId)
    const held = await call(standIn.notesUrl, 'GET', '/api/notes/' + noteId, { token: user.token })
    expect(titleOf(held.body.updates)).toBe('Old title!')
    expect(errors).toEqual([])
  })
})
