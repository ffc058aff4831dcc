// A collaborator's notebook name set in the app's own sentences (leave, delete, share, the page
// title): whatever direction controls it ends with, the sentence reads in the app's order, as
// Debian's Chromium lays out the line, with the whole client booted against the real stand-in.

import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { newNoteEntry } from '../../../service/helpers.js'
import { WAIT, startHarness, unexpectedErrors } from './harness.js'

let harness
beforeAll(async () => { harness = await startHarness() })
afterAll(async () => { await harness?.close() })

const RLO = '\u202e'

/** The left edge of each word (its last occurrence) in the element's line, as Chromium lays it out. */
const wordEdges = (page, selector, words) => page.evaluate(([selector, words]) => {
  const node = document.querySelector(selector).firstChild
  return words.map(word => {
    const at = node.textContent.lastIndexOf(word)
    const range = document.createRange()
    range.setStart(node, at)
    range.setEnd(node, at + word.length)
    return range.getBoundingClientRect().left
  })
}, [selector, words])

const inOrder = edges => edges.every((edge, index) => index === 0 || edges[index - 1] < edge)

async function notebookOption (page, label) {
  await page.getByTitle('Notebook options').click()
  await page.click(`.menu .menu-item:has-text("${label}")`)
}

describe('a notebook name ending in a right-to-left override', () => {
  it('leaves the sentences of leaving, deleting and sharing in order', async () => {
    const ada = await harness.person({ name: 'Ada Lovelace' })
    const olive = await harness.person({ name: 'Olive Owner' })
    const theirs = randomUUID()
    const t = 1000
    const pushed = await olive.push([newNoteEntry({ title: 'Roses', f: { notebook: { v: theirs, t } } })],
      [{ id: theirs, f: { name: { v: 'Garden' + RLO, t }, stack: { v: '', t }, sort: { v: 0, t }, deleted: { v: false, t } } }])
    expect(pushed.status).toBe(200)
    expect((await olive.post(`/api/notebooks/${theirs}/share`, { email: ada.user.email, role: 'editor' })).status).toBe(200)
    const invite = (await ada.get('/api/invites')).body.at(-1)
    expect((await ada.post(`/api/invites/${invite.id}/accept`)).status).toBe(200)

    const page = await harness.openAs(ada, `#/notebook/${theirs}`)
    await page.waitForFunction(() => document.querySelector('main h1.view-title')?.textContent === 'Garden\u202e', null, WAIT)
    expect(await page.title()).toBe(`\u2068Garden${RLO}\u202c\u2069 – Tessik Notes`)

    await notebookOption(page, 'Leave this notebook')
    const leave = 'dialog[open] p[id^="dlg-question"]'
    await page.waitForSelector(leave, WAIT)
    expect(await page.textContent(leave)).toBe(`Leave "\u2068Garden${RLO}\u202c\u2069"? Its notes go from your notes.`)
    expect(inOrder(await wordEdges(page, leave, ['Leave', 'Its', 'go', 'from', 'your']))).toBe(true)
    await page.click('dialog[open] .btn.ghost')

    const mine = await page.evaluate(() => {
      const notebook = window.t.store.createNotebook('Shed\u202e')
      window.t.makeNote({ title: 'Spade', notebook: notebook.id })
      return notebook.id
    })
    await page.evaluate(id => { location.hash = '#/notebook/' + id }, mine)
    await page.waitForFunction(() => document.querySelector('main h1.view-title')?.textContent === 'Shed\u202e', null, WAIT)
    await notebookOption(page, 'Delete notebook')
    await page.waitForSelector(leave, WAIT)
    expect(await page.textContent(leave)).toBe(`Delete the notebook "\u2068Shed${RLO}\u202c\u2069"? Its 1 note move to the bin. `)
    expect(inOrder(await wordEdges(page, leave, ['Delete', 'notebook', 'Its', 'move', 'bin.']))).toBe(true)
    await page.click('dialog[open] .btn.ghost')

    await notebookOption(page, 'Share')
    await page.waitForSelector('dialog[open] .dlg-head h2', WAIT)
    expect(await page.textContent('dialog[open] .dlg-head h2')).toBe(`Share "\u2068Shed${RLO}\u202c\u2069"`)
    await page.keyboard.press('Escape')
    await page.close()
    expect(unexpectedErrors(page)).toEqual([])
  })
})
