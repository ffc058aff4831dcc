// The views, cards, composer and note menus in Chromium, with the whole client booted against
// the real stand-in: real IndexedDB, real Yjs, real sync.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { WAIT, cardOf, menuEntries, startHarness, syncPage } from './harness.js'

let harness
const pages = []

beforeAll(async () => {
  harness = await startHarness()
})

afterEach(async () => {
  for (const page of pages.splice(0)) {
    const errors = page.errors
    await page.close()
    expect(errors).toEqual([])
  }
})

afterAll(async () => {
  await harness?.close()
})

/** A fresh user signed in on a new page. */
async function freshDevice (hash) {
  const person = await harness.person({ name: 'Ada Lovelace' })
  const page = await harness.openAs(person, hash)
  pages.push(page)
  return { person, page }
}

/** Sets the location hash and waits for the view heading. */
async function go (page, hash, title) {
  await page.evaluate(value => { location.hash = value }, hash)
  await page.waitForFunction(text => document.querySelector('main h1.view-title')?.textContent === text, title, WAIT)
}

/** What the main area shows besides the cards. */
const mainParts = page => page.evaluate(() => {
  const main = document.querySelector('main')
  return {
    title: main.querySelector('h1.view-title')?.textContent,
    composer: main.querySelector('.composer') !== null,
    hints: [...main.querySelectorAll('p.hint')].map(hint => hint.textContent),
    empty: main.querySelector('.empty p')?.textContent ?? null,
    sections: [...main.querySelectorAll('h2.section')].map(head => head.textContent)
  }
})

describe('views', () => {
  it('every view shows its title, empty text and hints; a search changes them', async () => {
    const { page } = await freshDevice()
    const notebookId = await page.evaluate(() => window.t.store.createNotebook('Garden').id)
    const rows = [
      ['#/notes', 'Notes', true, [], 'Notes you add appear here.'],
      ['#/reminders', 'Reminders', false, [], 'Notes with reminders appear here.'],
      [`#/notebook/${notebookId}`, 'Garden', true, [], 'No notes in this notebook yet.'],
      ['#/notebook/7b0c3c52-0000-4000-8000-000000000000', 'Notebook', true, [], 'No notes in this notebook yet.'],
      ['#/tag/to%2Fdo', 'to/do', true, [], 'No notes with this tag.'],
      ['#/untagged', 'Without tags', false, [], 'Every note has a tag.'],
      ['#/shared', 'Shared notes', false, [], 'Notes you share, or that are shared with you, appear here.'],
      ['#/archive', 'Archive', false, [], 'Archived notes appear here.'],
      ['#/bin', 'Bin', false, ['Notes in the bin are deleted for good after 7 days.'], 'No notes in the bin.']
    ]
    for (const [hash, title, composer, hints, empty] of rows) {
      await go(page, hash, title)
      expect(await mainParts(page), hash).toMatchObject({ title, composer, hints, empty })
    }

    await page.fill('input.search', 'nothing like it')
    await page.waitForFunction(() => document.querySelector('main .empty p')?.textContent === 'No notes match your search.', null, WAIT)
    expect(await mainParts(page)).toMatchObject({
      title: 'Bin',
      hints: ['Notes in the bin are deleted for good after 7 days.', '0 notes found in Bin.']
    })
    await go(page, '#/notes', 'Notes')
    expect(await mainParts(page)).toMatchObject({ composer: false, hints: ['0 notes found.'], empty: 'No notes match your search.' })
  })

  it('lists pinned notes apart, and counts search results', async () => {
    const { page } = await freshDevice()
    await page.evaluate(() => {
      const { makeNote, store } = window.t
      makeNote({ title: 'Apples' })
      const pinned = makeNote({ title: 'Apple pie', pinned: true })
      makeNote({ title: 'Archived apples', archived: true })
      return pinned
    })
    await page.waitForFunction(() => document.querySelectorAll('main article.card').length === 2, null, WAIT)
    expect(await mainParts(page)).toMatchObject({ sections: ['Pinned', 'Others'] })
    await page.fill('input.search', 'apple')
    await page.waitForFunction(() => document.querySelectorAll('main article.card').length === 3, null, WAIT)
    expect(await mainParts(page)).toMatchObject({ hints: ['3 notes found.'], composer: false })
    await page.fill('input.search', 'pie')
    await page.waitForFunction(() => document.querySelectorAll('main article.card').length === 1, null, WAIT)
    expect(await mainParts(page)).toMatchObject({ hints: ['1 note found.'], sections: ['Pinned'] })
  })
})
