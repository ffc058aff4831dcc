// The views, cards, composer and note menus in Chromium, with the whole client booted against
// the real stand-in: real IndexedDB, real Yjs, real sync.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { WAIT, cardOf, expectFailures, menuEntries, startHarness, syncPage, unexpectedErrors } from './harness.js'

let harness
const pages = []

beforeAll(async () => {
  harness = await startHarness()
})

afterEach(async () => {
  for (const page of pages.splice(0)) {
    await page.close()
    const errors = unexpectedErrors(page)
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

    // Typed on, a search looks among the notes it found; a note changed between two keystrokes
    // is found or left out by what it holds now.
    const cards = () => page.evaluate(() => [...document.querySelectorAll('main article.card .card-title')].map(title => title.textContent))
    await page.fill('input.search', 'app')
    await page.waitForFunction(() => document.querySelector('main p.hint')?.textContent === '3 notes found.', null, WAIT)
    await page.evaluate(() => {
      const { store } = window.t
      const byTitle = title => [...store.notesById.values()].find(note => note.preview.title === title)
      store.transactNote(byTitle('Apples'), doc => doc.getText('title').delete(0, 6))
      store.setUserField(byTitle('Apple pie'), 'pinned', false)
    })
    await page.waitForFunction(() => document.querySelector('main p.hint')?.textContent === '2 notes found.', null, WAIT)
    await page.fill('input.search', 'appl')
    await page.waitForFunction(() => document.querySelector('main h2.section') === null, null, WAIT)
    expect(await mainParts(page)).toMatchObject({ hints: ['2 notes found.'], sections: [] })
    expect((await cards()).sort()).toEqual(['Apple pie', 'Archived apples'])

    // A collaborator's edit that arrives between two keystrokes, as sync brings it: the note
    // it makes match is found, the one it makes match no more is left out.
    await page.evaluate(() => {
      const { store, Y } = window.t
      const byTitle = title => [...store.notesById.values()].find(note => note.preview.title === title)
      const rewrite = (note, title) => {
        const theirs = new Y.Doc()
        Y.applyUpdate(theirs, note.state)
        const text = theirs.getText('title')
        text.delete(0, text.length)
        text.insert(0, title)
        store.applyRemoteUpdates(note, [Y.encodeStateAsUpdate(theirs, store.stateVectorOf(note.state))], false)
      }
      rewrite(byTitle(''), 'Apple crumble')
      rewrite(byTitle('Apple pie'), 'Pear pie')
    })
    await page.waitForFunction(() => document.querySelector('main p.hint')?.textContent === '2 notes found.' &&
      [...document.querySelectorAll('main article.card .card-title')].some(title => title.textContent === 'Apple crumble'), null, WAIT)
    await page.fill('input.search', 'apple')
    await page.waitForFunction(() => document.querySelector('main p.hint')?.textContent === '2 notes found.', null, WAIT)
    expect((await cards()).sort()).toEqual(['Apple crumble', 'Archived apples'])
  })

  it('the sidebar counts follow a note filed, given a reminder, binned and made', async () => {
    const { page } = await freshDevice()
    const id = await page.evaluate(() => {
      const { makeNote, store } = window.t
      window.garden = store.createNotebook('Garden')
      makeNote({ title: 'Other' })
      return makeNote({ title: 'Roses' })
    })
    const steps = [
      [null, ['0', null]],
      ['notebook', ['1', null]],
      ['reminder', ['1', '1']],
      ['binned', ['0', null]],
      ['made', ['1', null]]
    ]
    for (const [step, expected] of steps) {
      await page.evaluate(([step, id]) => {
        const { makeNote, store } = window.t
        const note = store.notesById.get(id)
        if (step === 'notebook') store.setSharedField(note, 'notebook', window.garden.id)
        if (step === 'reminder') store.setSharedField(note, 'reminder', { at: '2031-01-01T09:00:00.000Z', repeat: 'none' })
        if (step === 'binned') store.setSharedField(note, 'binned', true)
        if (step === 'made') makeNote({ title: 'New', notebook: window.garden.id })
      }, [step, id])
      await page.waitForFunction(([first, second]) => {
        const count = selector => document.querySelector(selector)?.textContent ?? null
        return count('.side-link[href^="#/notebook/"] .count') === first && count('.side-link[href="#/reminders"] .count') === second
      }, expected, WAIT)
    }
  })
})

/** A small PNG, w by h pixels, made by the page's canvas. */
const pngInPage = (page, name, w = 40, h = 30) => page.evaluateHandle(async ([name, w, h]) => {
  const canvas = new OffscreenCanvas(w, h)
  const context = canvas.getContext('2d')
  context.fillStyle = '#d33'
  context.fillRect(0, 0, w, h)
  const blob = await canvas.convertToBlob({ type: 'image/png' })
  return new File([blob], name, { type: 'image/png' })
}, [name, w, h])

/** What a card shows, read from its elements. */
const cardParts = (page, id) => cardOf(page, id).evaluate(card => ({
  title: card.querySelector('.card-title')?.textContent ?? null,
  items: [...card.querySelectorAll('.card-items li')].map(item => item.textContent),
  boxes: card.querySelectorAll('.card-items input[type=checkbox]').length,
  squares: card.querySelectorAll('.card-items span.box').length,
  more: [...card.querySelectorAll('.card-more')].map(line => line.textContent),
  text: [...card.querySelectorAll('.card-text')].map(text => text.textContent),
  chips: [...card.querySelectorAll('.card-chips > *')].map(chip => chip.textContent || chip.getAttribute('title')),
  tagLinks: [...card.querySelectorAll('.card-chips a.chip')].map(chip => chip.getAttribute('href')),
  actions: [...card.querySelectorAll('.card-actions button')].map(button => button.title),
  pin: card.querySelector('.card-pin')?.title ?? null,
  cover: card.querySelector('img.card-img')?.getAttribute('src') ?? null,
  colour: card.dataset.colour,
  draggable: card.draggable
}))

describe('cards', () => {
  it('a checklist shows its first 8 unticked items; ticking one flips it in the document', async () => {
    const { page } = await freshDevice()
    const [listId, doneId] = await page.evaluate(() => {
      const items = [{ text: 'done A', checked: true }, ...Array.from({ length: 10 }, (_, i) => ({ text: `item ${i + 1}`, indent: i === 1 ? 1 : 0 })), { text: 'done B', checked: true }]
      return [
        window.t.makeNote({ kind: 'list', title: 'Shopping', items }),
        window.t.makeNote({ kind: 'list', items: [{ text: 'x', checked: true }] })
      ]
    })
    await cardOf(page, listId).waitFor(WAIT)
    const before = await cardParts(page, listId)
    expect(before).toMatchObject({
      title: 'Shopping',
      items: ['item 1', 'item 2', 'item 3', 'item 4', 'item 5', 'item 6', 'item 7', 'item 8'],
      boxes: 8,
      more: ['+ 2 more', '2 ticked items']
    })
    expect(await cardOf(page, listId).locator('.card-items li').nth(1).getAttribute('class')).toBe('indented')
    expect(await cardParts(page, doneId)).toMatchObject({ items: [], more: ['1 ticked item'], text: [] })

    await cardOf(page, listId).getByLabel('Tick item 1').click()
    await page.waitForFunction(id => document.querySelector(`article.card[data-id="${id}"] .card-items li`)?.textContent === 'item 2', listId, WAIT)
    expect(await cardParts(page, listId)).toMatchObject({ more: ['+ 1 more', '3 ticked items'] })
    const items = await page.evaluate(id => window.t.contentOf(id).items, listId)
    expect(items.map(item => [item.text, item.checked])).toEqual([
      ['done A', true], ['item 1', true], ...Array.from({ length: 9 }, (_, i) => [`item ${i + 2}`, false]), ['done B', true]
    ])
    // Ticking does not open the note.
    expect(await page.evaluate(() => location.hash)).toBe('#/notes')
  })

  it('shows a cover image, file chips, "Empty note", 4 of 6 tags and no notebook chip in its notebook', async () => {
    const { page } = await freshDevice()
    const image = await pngInPage(page, 'sunset.png')
    const ids = await page.evaluate(async image => {
      const { makeNote, files, views, store } = window.t
      const notebook = store.createNotebook('Travel')
      const imageOnly = makeNote({ notebook: notebook.id })
      views.appendAttachment(store.notesById.get(imageOnly), await files.addFile(imageOnly, image))
      views.appendAttachment(store.notesById.get(imageOnly), await files.addFile(imageOnly, new Blob(['plan'], { type: 'text/plain' }), 'plan.txt'))
      const empty = makeNote()
      const tagged = makeNote({ title: 'Tagged', text: ['Body text'], tags: ['a', 'b/c', 'd', 'e', 'f', 'g'] })
      return { imageOnly, empty, tagged, notebook: notebook.id }
    }, image)
    await page.waitForFunction(id => document.querySelector(`article.card[data-id="${id}"] img.card-img`)?.src.startsWith('blob:'), ids.imageOnly, WAIT)
    expect(await cardOf(page, ids.imageOnly).locator('img.card-img').evaluate(img => img.decode().then(() => img.naturalWidth))).toBe(40)
    expect(await cardParts(page, ids.imageOnly)).toMatchObject({ text: [], chips: ['Travel'] })
    expect(await cardOf(page, ids.imageOnly).locator('.card-files .chip').allTextContents()).toEqual(['plan.txt'])
    expect(await cardParts(page, ids.empty)).toMatchObject({ text: ['Empty note'], cover: null })
    expect(await cardParts(page, ids.tagged)).toMatchObject({
      title: 'Tagged',
      text: ['Body text'],
      chips: ['a', 'b/c', 'd', 'e'],
      tagLinks: ['#/tag/a', '#/tag/b%2Fc', '#/tag/d', '#/tag/e'],
      actions: ['Remind me', 'Colour', 'Archive', 'More'],
      pin: 'Pin',
      colour: 'default',
      draggable: true
    })

    await go(page, `#/notebook/${ids.notebook}`, 'Travel')
    await cardOf(page, ids.imageOnly).waitFor(WAIT)
    expect(await cardParts(page, ids.imageOnly)).toMatchObject({ chips: [] })
  })

  it('marks search terms whose normal form has another length', async () => {
    const { page } = await freshDevice()
    await page.evaluate(() => {
      window.t.makeNote({ title: '한국어 노트', text: ['오늘의 노트 정리'] })
      window.t.makeNote({ title: 'ﬁle report', text: ['Filed report'] })
      window.t.makeNote({ title: 'İSTANBUL trip', text: ['Via İstanbul'] })
    })
    const marks = async search => {
      await page.fill('input.search', search)
      await page.waitForFunction(() => document.querySelector('p.hint')?.textContent.includes('found'), null, WAIT)
      return page.evaluate(() => [...document.querySelectorAll('main article.card')].map(card =>
        [...card.querySelectorAll('mark')].map(mark => mark.textContent)))
    }
    expect(await marks('노트')).toEqual([['노트', '노트']])
    expect(await marks('report')).toEqual([['report', 'report']])
    expect(await marks('file')).toEqual([['ﬁle', 'File']])
    expect(await marks('istanbul')).toEqual([['İSTANBUL', 'İstanbul']])
  })

  it('takes a colour from the swatches, archives, pins and opens on click or Enter', async () => {
    const { page } = await freshDevice()
    const id = await page.evaluate(() => window.t.makeNote({ title: 'Paint me' }))
    await cardOf(page, id).getByTitle('Colour').click()
    const swatches = await page.evaluate(() => [...document.querySelectorAll('.menu .swatch')].map(swatch =>
      [swatch.dataset.colour, swatch.title, swatch.getAttribute('aria-checked')]))
    expect(swatches.map(([colour]) => colour)).toEqual(['default', 'red', 'orange', 'yellow', 'green', 'teal', 'blue', 'darkblue', 'purple', 'pink', 'brown', 'grey'])
    expect(swatches[0]).toEqual(['default', 'No colour', 'true'])
    await page.click('.menu .swatch[data-colour="red"]')
    await page.waitForFunction(id => document.querySelector(`article.card[data-id="${id}"]`)?.dataset.colour === 'red', id, WAIT)
    expect(await page.evaluate(id => window.t.store.fieldValue(window.t.store.notesById.get(id).f, 'colour'), id)).toBe('red')
    expect(await page.locator('.menu').count()).toBe(0)

    await cardOf(page, id).getByTitle('Pin').click()
    await page.waitForFunction(() => document.querySelector('main h2.section')?.textContent === 'Pinned', null, WAIT)
    expect(await cardParts(page, id)).toMatchObject({ pin: 'Unpin' })
    await cardOf(page, id).getByTitle('Archive').click()
    await page.waitForSelector('main .empty', WAIT)
    await go(page, '#/archive', 'Archive')
    expect(await cardParts(page, id)).toMatchObject({ actions: ['Remind me', 'Colour', 'Unarchive', 'More'] })

    await cardOf(page, id).locator('.card-title').click()
    await page.waitForFunction(id => location.hash === '#/note/' + id, id, WAIT)
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => location.hash === '#/archive' && !document.querySelector('.editor-panel'), null, WAIT)
    await cardOf(page, id).focus()
    await page.keyboard.press('Enter')
    await page.waitForFunction(id => location.hash === '#/note/' + id, id, WAIT)
  })
})

/** Push entry of a notebook named `name`. */
const notebookEntry = (id, name, t = 1000) => ({
  id,
  f: { name: { v: name, t }, stack: { v: '', t }, sort: { v: 0, t }, deleted: { v: false, t } }
})

/** `owner` shares `path` with `guest` in `role`, and the guest accepts. */
async function shareWith (owner, guest, path, role) {
  const invited = await owner.post(`${path}/share`, { email: guest.user.email, role })
  if (invited.status !== 200) throw new Error(`sharing ${path}: ${invited.status} ${JSON.stringify(invited.body)}`)
  const invite = (await guest.get('/api/invites')).body.at(-1)
  const accepted = await guest.post(`/api/invites/${invite.id}/accept`)
  if (accepted.status !== 200) throw new Error(`accepting: ${accepted.status}`)
}

/** Opens the More menu of a card and reads it. */
async function moreMenuOf (page, id) {
  await cardOf(page, id).getByTitle('More').click()
  await page.waitForSelector('.menu', WAIT)
  const entries = await menuEntries(page)
  await page.keyboard.press('Escape')
  return entries
}

describe('notes shared with me and the menus of each role', () => {
  let ada
  let olive
  const ids = {}

  beforeAll(async () => {
    const { randomUUID } = await import('node:crypto')
    const { newNoteEntry } = await import('../../../service/helpers.js')
    ada = await harness.person({ name: 'Ada Lovelace' })
    olive = await harness.person({ name: 'Olive Owner' })
    Object.assign(ids, { viewBook: randomUUID(), editBook: randomUUID() })
    const inBook = (book, title, f = {}) => newNoteEntry({ title, f: { notebook: { v: book, t: 1000 }, ...f } })
    const soup = inBook(ids.viewBook, 'Soup')
    const roses = inBook(ids.editBook, 'Roses')
    const oldRoses = inBook(ids.editBook, 'Old roses', { binned: { v: true, t: 1000 } })
    const letter = newNoteEntry({ title: 'Letter' })
    Object.assign(ids, { soup: soup.id, roses: roses.id, oldRoses: oldRoses.id, letter: letter.id })
    const pushed = await olive.push([soup, roses, oldRoses, letter], [notebookEntry(ids.viewBook, "Olive's recipes"), notebookEntry(ids.editBook, "Olive's garden")])
    expect(pushed.status).toBe(200)
    await shareWith(olive, ada, `/api/notebooks/${ids.viewBook}`, 'viewer')
    await shareWith(olive, ada, `/api/notebooks/${ids.editBook}`, 'editor')
    await shareWith(olive, ada, `/api/notes/${ids.letter}`, 'viewer')
  })

  /** Ada's device with her own notes made, and Olive's arrived. */
  async function adasDevice () {
    const page = await harness.openAs(ada)
    pages.push(page)
    if (ids.mine === undefined) {
      Object.assign(ids, await page.evaluate(() => {
        const { makeNote, store } = window.t
        const garden = store.createNotebook('Garden')
        return {
          garden: garden.id,
          mine: makeNote({ title: 'Mine' }),
          myList: makeNote({ kind: 'list', title: 'My list', items: [{ text: 'a', checked: true }, { text: 'b' }] }),
          myBinned: makeNote({ title: 'Gone', binned: true })
        }
      }))
    }
    await page.waitForFunction(ids => ids.every(id => window.t.store.notesById.has(id)), [ids.soup, ids.roses, ids.oldRoses, ids.letter], WAIT)
    return page
  }

  it('offers each role and state its own More menu entries', async () => {
    const page = await adasDevice()
    const rows = [
      ['mine', '#/notes', 'Notes', ['Turn into a checklist', 'Make a copy', 'Earlier versions', 'Export this note', 'Pin', '-', 'Move to the bin (danger)']],
      ['myList', '#/notes', 'Notes', ['Turn into a note', 'Untick all', 'Remove ticked items', 'Make a copy', 'Earlier versions', 'Export this note', 'Pin', '-', 'Move to the bin (danger)']],
      ['roses', '#/notes', 'Notes', ['Turn into a checklist', 'Make a copy', 'Earlier versions', 'Export this note', 'Pin', '-', 'Leave this note (danger)', 'Move to the bin (danger)']],
      ['soup', '#/notes', 'Notes', ['Make a copy', 'Earlier versions', 'Export this note', 'Pin', '-', 'Leave this note (danger)']],
      ['letter', '#/notes', 'Notes', ['Make a copy', 'Earlier versions', 'Export this note', 'Pin', '-', 'Leave this note (danger)']],
      ['myBinned', '#/bin', 'Bin', ['Restore', 'Delete for good (danger)']],
      ['oldRoses', '#/bin', 'Bin', ['Restore']]
    ]
    for (const [name, hash, title, entries] of rows) {
      await go(page, hash, title)
      expect(await moreMenuOf(page, ids[name]), name).toEqual(entries)
    }
    // From the editor the menu has no Pin; it has its own pin button.
    const inEditor = await page.evaluate(id => {
      const anchor = document.querySelector('input.search')
      window.t.menus.noteActionsMenu(anchor, window.t.store.notesById.get(id), { inEditor: true })
      return [...document.querySelectorAll('.menu .menu-item')].map(item => item.textContent)
    }, ids.soup)
    expect(inEditor).toEqual(['Make a copy', 'Earlier versions', 'Export this note', 'Leave this note'])
    await page.keyboard.press('Escape')
  })

  it("shows a viewer's notebook without composer, share or owner menu, and its cards read-only", async () => {
    const page = await adasDevice()
    await go(page, `#/notebook/${ids.viewBook}`, "Olive's recipes")
    await cardOf(page, ids.soup).waitFor(WAIT)
    expect(await mainParts(page)).toMatchObject({ composer: false })
    expect(await page.locator('main .main-head button').allTextContents()).toEqual([''])
    await page.getByTitle('Notebook options').click()
    expect(await menuEntries(page)).toEqual(['Export this notebook', 'Leave this notebook (danger)'])
    await page.keyboard.press('Escape')
    expect(await cardParts(page, ids.soup)).toMatchObject({
      actions: ['Archive', 'More'],
      chips: ['OO', 'View only'],
      draggable: false
    })
    expect(await cardOf(page, ids.soup).locator('.avatars').getAttribute('title')).toBe('Shared with Olive Owner')

    await go(page, `#/notebook/${ids.editBook}`, "Olive's garden")
    await cardOf(page, ids.roses).waitFor(WAIT)
    expect(await mainParts(page)).toMatchObject({ composer: true })
    expect(await cardParts(page, ids.roses)).toMatchObject({ actions: ['Remind me', 'Colour', 'Archive', 'More'], draggable: true })
  })

  it('moves only my notes: the picker, the sidebar drop and their refusals', async () => {
    const page = await adasDevice()
    const picker = async name => page.evaluate(id => {
      window.t.menus.notebookPicker(document.querySelector('input.search'), window.t.store.notesById.get(id))
      return [...document.querySelectorAll('.menu > *')].map(child => child.tagName === 'HR' ? '-' : child.textContent + (child.querySelectorAll('svg').length > 1 ? ' ✓' : ''))
    }, ids[name])
    expect(await picker('mine')).toEqual(['No notebook ✓', 'Garden', "Olive's garden (shared)", '-', 'New notebook…'])
    await page.keyboard.press('Escape')
    expect(await picker('roses')).toEqual([])
    await page.locator('.toast').getByText("Only the note's owner can move it to another notebook.").waitFor(WAIT)

    await cardOf(page, ids.mine).dragTo(page.locator('nav a.side-link', { hasText: 'Garden' }).first())
    await page.locator('.toast').getByText('Moved to Garden').waitFor(WAIT)
    expect(await page.evaluate(id => window.t.store.fieldValue(window.t.store.notesById.get(id).f, 'notebook'), ids.mine)).toBe(ids.garden)
    await cardOf(page, ids.roses).dragTo(page.locator('nav a.side-link', { hasText: 'Garden' }).first())
    await page.locator('.toast').getByText("Only the note's owner can move it.").waitFor(WAIT)
    expect(await page.evaluate(id => window.t.store.fieldValue(window.t.store.notesById.get(id).f, 'notebook'), ids.roses)).toBe(ids.editBook)
  })

  it('leaves a note shared with me; one shared through a notebook stays, with the reason; then the notebook', async () => {
    const page = await adasDevice()
    const leave = async (id, question) => {
      await cardOf(page, id).getByTitle('More').click()
      await page.click('.menu .menu-item:has-text("Leave this note")')
      await page.getByText(question).waitFor(WAIT)
      await page.click('dialog .btn.danger')
    }
    await leave(ids.soup, 'Leave "Soup"? It goes from your notes; the owner keeps it.')
    await page.locator('.toast').getByText('You have this note through a shared notebook. Leave the notebook instead.').waitFor(WAIT)
    expectFailures(page, /409/)
    expect(await page.evaluate(id => window.t.store.notesById.has(id), ids.soup)).toBe(true)

    await leave(ids.letter, 'Leave "Letter"? It goes from your notes; the owner keeps it.')
    await page.waitForFunction(id => !window.t.store.notesById.has(id), ids.letter, WAIT)
    const share = await olive.get(`/api/notes/${ids.letter}/share`)
    expect(share.body.people.map(person => person.sub)).not.toContain(ada.user.sub)

    await go(page, `#/notebook/${ids.editBook}`, "Olive's garden")
    await page.getByTitle('Notebook options').click()
    await page.click('.menu .menu-item:has-text("Leave this notebook")')
    await page.getByText(`Leave "Olive's garden"? Its notes go from your notes.`).waitFor(WAIT)
    await page.click('dialog .btn.danger')
    await page.waitForFunction(() => location.hash === '#/notes', null, WAIT)
    await page.waitForFunction(id => !window.t.store.notesById.has(id), ids.roses, WAIT)
    expect((await olive.get(`/api/notebooks/${ids.editBook}/share`)).body.people.map(person => person.sub)).not.toContain(ada.user.sub)
  })
})

/** The PNG bytes of a w by h image, made by the page. */
const pngBytes = (page, w, h) => page.evaluate(async ([w, h]) => {
  const canvas = new OffscreenCanvas(w, h)
  canvas.getContext('2d').fillRect(0, 0, w, h)
  const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer())
  return [...bytes]
}, [w, h])

describe('making notes', () => {
  it('"New note with an image" with three images makes one note holding them in order, and opens it', async () => {
    const { page, person } = await freshDevice()
    const images = []
    for (const [name, w] of [['one.png', 11], ['two.png', 12], ['three.png', 13]]) {
      images.push({ name, mimeType: 'image/png', buffer: Buffer.from(await pngBytes(page, w, 7)) })
    }
    const chooser = page.waitForEvent('filechooser', WAIT)
    await page.getByTitle('New note with an image').click()
    await (await chooser).setFiles(images)
    await page.waitForFunction(() => /^#\/note\/.+/.test(location.hash), null, WAIT)
    const id = await page.evaluate(() => location.hash.slice('#/note/'.length))
    const content = await page.evaluate(id => window.t.contentOf(id), id)
    // The editor, open on the note by now, may add its empty paragraph after them.
    const attachments = content.body.filter(node => node.name === 'attachment')
    expect(attachments.map(node => [node.name, node.attrs.name, node.attrs.mime])).toEqual([
      ['attachment', 'one.png', 'image/png'], ['attachment', 'two.png', 'image/png'], ['attachment', 'three.png', 'image/png']
    ])
    expect(attachments.every(node => typeof node.attrs.size === 'number' && node.attrs.size > 0)).toBe(true)
    expect(await page.evaluate(() => window.t.store.notesById.size)).toBe(1)
    // It syncs with its files.
    const dev = (await import('../../../service/helpers.js')).device(harness.base, person.user)
    await expect.poll(async () => (await dev.get(`/api/notes/${id}`)).status, WAIT).toBe(200)
    await expect.poll(async () => (await dev.get(`/api/files/${attachments[2].attrs.id}`)).status, WAIT).toBe(200)
  })

  it('a cancelled image picker makes no note', async () => {
    const { page } = await freshDevice()
    const chooser = page.waitForEvent('filechooser', WAIT)
    await page.getByTitle('New note with an image').click()
    await (await chooser).setFiles([])
    expect(await page.evaluate(() => window.t.store.notesById.size)).toBe(0)
  })

  it('a new note takes the view\'s tag or notebook, else the default notebook', async () => {
    const { page } = await freshDevice()
    const made = async (hash, title) => {
      await go(page, hash, title)
      await page.click('.composer-main')
      await page.waitForSelector('.editor-panel', WAIT)
      const id = await page.evaluate(() => location.hash.slice('#/note/'.length))
      const fields = await page.evaluate(id => {
        const note = window.t.store.notesById.get(id)
        return { notebook: window.t.store.fieldValue(note.f, 'notebook'), tags: window.t.store.fieldValue(note.u, 'tags') }
      }, id)
      await page.keyboard.press('Escape')
      await page.waitForFunction(() => !document.querySelector('.editor-panel'), null, WAIT)
      return fields
    }
    const book = await page.evaluate(() => window.t.store.createNotebook('Default book').id)
    expect(await made('#/tag/urgent', 'urgent')).toEqual({ notebook: null, tags: ['urgent'] })
    expect(await made(`#/notebook/${book}`, 'Default book')).toEqual({ notebook: book, tags: [] })
    expect(await made('#/notes', 'Notes')).toEqual({ notebook: null, tags: [] })

    await go(page, `#/notebook/${book}`, 'Default book')
    await page.getByTitle('Notebook options').click()
    expect(await menuEntries(page)).toEqual(['Rename', 'Share', 'New notes go here by default', 'Export this notebook', '-', 'Delete notebook (danger)'])
    // Switched off, the entry shows no check at all, not even as its icon.
    expect(await page.locator('.menu .menu-item:has-text("New notes go here by default") svg').count()).toBe(0)
    await page.click('.menu .menu-item:has-text("New notes go here by default")')
    expect(await made('#/notes', 'Notes')).toEqual({ notebook: book, tags: [] })
    await go(page, `#/notebook/${book}`, 'Default book')
    await page.getByTitle('Notebook options').click()
    expect(await menuEntries(page)).toEqual(['Rename', 'Share', 'Stop using as default ✓', 'Export this notebook', '-', 'Delete notebook (danger)'])
    await page.keyboard.press('Escape')
  })

  it('makes a notebook, renames it, and the picker files a note into a new one', async () => {
    const { page } = await freshDevice()
    await page.getByTitle('New notebook').click()
    await page.fill('dialog input', 'Ideas')
    await page.click('dialog .btn:not(.ghost)')
    await page.waitForFunction(() => document.querySelector('main h1.view-title')?.textContent === 'Ideas', null, WAIT)
    await page.getByTitle('Notebook options').click()
    await page.click('.menu .menu-item:has-text("Rename")')
    await page.fill('dialog input', 'Better ideas')
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.querySelector('main h1.view-title')?.textContent === 'Better ideas', null, WAIT)

    const id = await page.evaluate(() => window.t.makeNote({ title: 'Loose' }))
    await page.evaluate(id => window.t.menus.notebookPicker(document.querySelector('input.search'), window.t.store.notesById.get(id)), id)
    await page.click('.menu .menu-item:has-text("New notebook…")')
    await page.fill('dialog input', 'Fresh')
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.querySelector('main h1.view-title')?.textContent === 'Fresh', null, WAIT)
    await cardOf(page, id).waitFor(WAIT)
  })
})

describe('menu actions', () => {
  it('bins with Undo, restores, copies, changes the kind and deletes for good on the service too', async () => {
    const { page, person } = await freshDevice()
    const id = await page.evaluate(() => window.t.makeNote({ title: 'Plan', text: ['one', 'two'] }))
    await cardOf(page, id).getByTitle('More').click()
    await page.click('.menu .menu-item:has-text("Move to the bin")')
    await page.locator('.toast').getByText('Note moved to the bin').waitFor(WAIT)
    await page.click('.toast .toast-act:has-text("Undo")')
    await page.waitForFunction(id => document.querySelector(`main article.card[data-id="${id}"]`), id, WAIT)

    await cardOf(page, id).getByTitle('More').click()
    await page.click('.menu .menu-item:has-text("Make a copy")')
    await page.locator('.toast').getByText('Copied').waitFor(WAIT)
    const copyId = await page.evaluate(id => [...window.t.store.notesById.keys()].find(other => other !== id), id)
    expect(await page.evaluate(id => window.t.contentOf(id).title, copyId)).toBe('Plan (copy)')
    await page.click('.toast .toast-act:has-text("Open")')
    await page.waitForFunction(id => location.hash === '#/note/' + id, copyId, WAIT)
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => !document.querySelector('.editor-panel'), null, WAIT)

    await cardOf(page, id).getByTitle('More').click()
    await page.click('.menu .menu-item:has-text("Turn into a checklist")')
    await page.waitForFunction(id => document.querySelectorAll(`article.card[data-id="${id}"] .card-items li`).length === 2, id, WAIT)

    const dev = (await import('../../../service/helpers.js')).device(harness.base, person.user)
    await expect.poll(async () => (await dev.get(`/api/notes/${id}`)).status, WAIT).toBe(200)
    await expect.poll(() => page.evaluate(id => window.t.store.notesById.get(id).known, id), WAIT).toBe(true)
    await cardOf(page, id).getByTitle('More').click()
    await page.click('.menu .menu-item:has-text("Move to the bin")')
    await go(page, '#/bin', 'Bin')
    await cardOf(page, id).getByTitle('More').click()
    await page.click('.menu .menu-item:has-text("Delete for good")')
    await page.getByText('Delete "Plan" for good? This can\'t be undone.').waitFor(WAIT)
    await page.click('dialog .btn.danger')
    await page.waitForFunction(id => !window.t.store.notesById.has(id), id, WAIT)
    // The service hears of the deletion right after the note leaves this device.
    await expect.poll(async () => (await dev.get(`/api/notes/${id}`)).status, WAIT).toBe(404)
  })

  it('untick all and remove ticked items change the checklist in one go', async () => {
    const { page } = await freshDevice()
    const id = await page.evaluate(() => window.t.makeNote({ kind: 'list', items: [{ text: 'a', checked: true }, { text: 'b' }, { text: 'c', checked: true }, { text: 'd', checked: true }] }))
    const itemsNow = () => page.evaluate(id => window.t.contentOf(id).items.map(item => [item.text, item.checked]), id)
    await cardOf(page, id).getByTitle('More').click()
    await page.click('.menu .menu-item:has-text("Remove ticked items")')
    expect(await itemsNow()).toEqual([['b', false]])
    await page.evaluate(id => window.t.card.toggleItem(window.t.store.notesById.get(id), 0), id)
    await cardOf(page, id).getByTitle('More').click()
    await page.click('.menu .menu-item:has-text("Untick all")')
    expect(await itemsNow()).toEqual([['b', false]])
  })

  it('deleting my notebook counts every note in it and bins only mine', async () => {
    const { page, person } = await freshDevice()
    const { newNoteEntry, device } = await import('../../../service/helpers.js')
    const me = device(harness.base, person.user)
    const bob = await harness.person({ name: 'Bob' })
    const [book, mine] = await page.evaluate(() => {
      const book = window.t.store.createNotebook('Shed')
      return [book.id, window.t.makeNote({ title: 'My tools', notebook: book.id })]
    })
    await expect.poll(async () => (await me.get(`/api/notebooks/${book}/share`)).status, WAIT).toBe(200)
    await shareWith(me, bob, `/api/notebooks/${book}`, 'editor')
    const bobs = newNoteEntry({ title: "Bob's tools", f: { notebook: { v: book, t: 1000 } } })
    const rubbish = newNoteEntry({ title: "Bob's rubbish", f: { notebook: { v: book, t: 1000 }, binned: { v: true, t: 1000 } } })
    expect((await bob.push([bobs, rubbish])).status).toBe(200)
    await syncPage(page)
    await page.waitForFunction(ids => ids.every(id => window.t.store.notesById.has(id)), [bobs.id, rubbish.id], WAIT)

    await go(page, `#/notebook/${book}`, 'Shed')
    await page.getByTitle('Notebook options').click()
    await page.click('.menu .menu-item:has-text("Delete notebook")')
    await page.getByText('Delete the notebook "Shed"? Its 2 notes move to the bin. Everyone it\'s shared with loses it.').waitFor(WAIT)
    await page.click('dialog .btn.danger')
    await page.waitForFunction(() => location.hash === '#/notes', null, WAIT)
    const binned = await page.evaluate(ids => ids.map(id => window.t.store.fieldValue(window.t.store.notesById.get(id).f, 'binned')), [mine, bobs.id])
    expect(binned).toEqual([true, false])
    expect(await page.evaluate(id => window.t.store.fieldValue(window.t.store.notebooksById.get(id).f, 'deleted'), book)).toBe(true)

    // The bin offers emptying only while it lists a note of mine.
    await go(page, '#/bin', 'Bin')
    await page.fill('input.search', 'rubbish')
    await page.waitForFunction(() => [...document.querySelectorAll('p.hint')].some(hint => hint.textContent === '1 note found in Bin.'), null, WAIT)
    expect(await page.getByText('Empty the bin').count()).toBe(0)
    await page.fill('input.search', '')
    await page.click('button:has-text("Empty the bin")')
    await page.getByText('Delete 1 note in the bin for good? This can\'t be undone.').waitFor(WAIT)
    await page.click('dialog .btn.danger')
    await page.waitForFunction(id => !window.t.store.notesById.has(id), mine, WAIT)
    await expect.poll(async () => (await me.get(`/api/notes/${mine}`)).status, WAIT).toBe(404)
    expect(await page.evaluate(id => window.t.store.notesById.has(id), rubbish.id)).toBe(true)
  })
})

describe('tags', () => {
  it('the tags box ticks, filters, creates with the 60-character cut and tells a case-only match', async () => {
    const { page } = await freshDevice()
    const [id] = await page.evaluate(() => [window.t.makeNote({ title: 'Tag me', tags: ['work'] }), window.t.makeNote({ title: 'Other', tags: ['home', 'Café'] })])
    const tagsOf = () => page.evaluate(id => window.t.store.fieldValue(window.t.store.notesById.get(id).u, 'tags'), id)
    const rows = () => page.evaluate(() => [...document.querySelectorAll('.tags-box .check-row')].map(row => (row.querySelector('input').checked ? '☑ ' : '☐ ') + row.textContent))
    const createEntry = () => page.evaluate(() => document.querySelector('.tags-box button.menu-item')?.textContent ?? null)
    await page.evaluate(id => window.t.menus.tagsMenu(document.querySelector('input.search'), window.t.store.notesById.get(id)), id)
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Tag name')
    expect(await rows()).toEqual(['☐ Café', '☐ home', '☑ work'])

    await page.keyboard.type('cafe')
    expect(await rows()).toEqual(['☐ Café'])
    expect(await createEntry()).toBe(null)
    await page.click('.tags-box .check-row:has-text("Café") input')
    expect(await tagsOf()).toEqual(['work', 'Café'])

    await page.fill('.tags-box input.input', 'WORK')
    expect(await createEntry()).toBe(null)
    await page.keyboard.press('Enter')
    expect(await tagsOf()).toEqual(['work', 'Café', 'WORK'])
    expect(await page.inputValue('.tags-box input.input')).toBe('')

    const long = 'x'.repeat(70)
    await page.evaluate(long => {
      const input = document.querySelector('.tags-box input.input')
      input.value = long // typed text stops at the field's limit; pasted-in text through script does not
      input.dispatchEvent(new Event('input'))
    }, long)
    expect(await createEntry()).toBe(`Create "${long}"`)
    await page.click('.tags-box button.menu-item')
    expect(await tagsOf()).toEqual(['work', 'Café', 'WORK', 'x'.repeat(60)])

    await page.click('.tags-box .check-row:has-text("work") input >> nth=0')
    expect((await tagsOf())[0]).not.toBe('work')
  })

  it('the Tags dialog renames onto an existing tag, merging, and deletes after asking', async () => {
    const { page } = await freshDevice()
    const [a, b] = await page.evaluate(() => [
      window.t.makeNote({ title: 'A', tags: ['home', 'work'] }),
      window.t.makeNote({ title: 'B', tags: ['home'], binned: true })
    ])
    const tagsOf = id => page.evaluate(id => window.t.store.fieldValue(window.t.store.notesById.get(id).u, 'tags'), id)
    await page.getByTitle('Edit tags').click()
    const dialogRows = () => page.evaluate(() => [...document.querySelectorAll('dialog .tag-edit .row')].map(row => row.textContent))
    expect(await dialogRows()).toEqual(['home', 'work'])
    await page.click('dialog .tag-edit .row:has-text("home") >> [title="Rename"]')
    await page.fill('dialog:has-text("Rename tag") input', 'work')
    await page.keyboard.press('Enter')
    await page.waitForFunction(() => document.querySelectorAll('dialog .tag-edit .row').length === 1, null, WAIT)
    expect([await tagsOf(a), await tagsOf(b)]).toEqual([['work'], ['work']])

    await page.click('dialog .tag-edit .row:has-text("work") >> [title="Delete tag"]')
    await page.getByText('Delete the tag "work"? The notes stay; they just lose the tag.').waitFor(WAIT)
    await page.click('dialog .btn.danger')
    await page.waitForFunction(() => document.querySelectorAll('dialog .tag-edit .row').length === 0, null, WAIT)
    expect([await tagsOf(a), await tagsOf(b)]).toEqual([[], []])
  })
})

describe('outside text', () => {
  it('titles, texts, tags and notebook names that look like markup stay text on cards, in menus and the sidebar', async () => {
    const { page } = await freshDevice()
    const payload = '<img src=x onerror="window.__xss=1">'
    const id = await page.evaluate(payload => {
      const book = window.t.store.createNotebook(payload)
      return window.t.makeNote({ title: payload, text: [payload], tags: [payload], notebook: book.id })
    }, payload)
    await cardOf(page, id).waitFor(WAIT)
    await page.evaluate(id => window.t.menus.tagsMenu(document.querySelector('input.search'), window.t.store.notesById.get(id)), id)
    const inTagsBox = await page.locator('.tags-box .check-row').allTextContents()
    await page.keyboard.press('Escape')
    await page.evaluate(id => window.t.menus.notebookPicker(document.querySelector('input.search'), window.t.store.notesById.get(id)), id)
    const inPicker = await page.locator('.menu .menu-item').allTextContents()
    await page.keyboard.press('Escape')
    await page.getByTitle('Edit tags').click()
    const inDialog = await page.locator('dialog .tag-edit .row').allTextContents()
    await page.keyboard.press('Escape')
    await page.fill('input.search', 'img')
    await page.waitForFunction(id => document.querySelector(`article.card[data-id="${id}"] mark`), id, WAIT)

    expect(await cardOf(page, id).locator('.card-title').textContent()).toBe(payload)
    expect(await cardOf(page, id).locator('.card-text').textContent()).toBe(payload)
    expect(await cardOf(page, id).locator('.card-chips').textContent()).toBe(payload + payload)
    expect(inTagsBox).toEqual([payload])
    expect(inPicker).toContain(payload)
    expect(inDialog).toEqual([payload])
    expect(await page.locator('nav.side').textContent()).toContain(payload)
    const made = await page.evaluate(() => ({
      xss: window.__xss,
      onerror: document.querySelectorAll('[onerror]').length,
      images: [...document.querySelectorAll('img')].map(img => img.getAttribute('src')).filter(src => !src.startsWith('./img/'))
    }))
    expect(made).toEqual({ xss: undefined, onerror: 0, images: [] })
  })
})

describe('looks', () => {
  it('draws the grid and the rows in light and dark with coloured cards (screenshots to look at)', async () => {
    const os = await import('node:os')
    const path = await import('node:path')
    const fs = await import('node:fs')
    const shots = process.env.TESSIK_SHOTS_DIR ?? path.join(os.tmpdir(), 'tessik-views-shots')
    fs.mkdirSync(shots, { recursive: true })
    const { page } = await freshDevice()
    const image = await pngInPage(page, 'beach.png', 320, 180)
    await page.evaluate(async image => {
      const { makeNote, store, views, files } = window.t
      const colours = ['default', 'red', 'orange', 'yellow', 'green', 'teal', 'blue', 'darkblue', 'purple', 'pink', 'brown', 'grey']
      const book = store.createNotebook('Holidays')
      colours.forEach((colour, index) => {
        const kind = index % 3 === 1 ? 'list' : 'note'
        makeNote({
          colour,
          kind,
          pinned: index < 2,
          notebook: index % 4 === 0 ? book.id : null,
          tags: index % 2 === 0 ? ['travel', 'summer'] : [],
          title: `${colour[0].toUpperCase()}${colour.slice(1)} note`,
          text: kind === 'note' ? ['A few lines of text to show how a card wraps its words over more than one line.'] : [],
          items: kind === 'list' ? [{ text: 'Sun cream' }, { text: 'Hat', indent: 1 }, { text: 'Tickets', checked: true }] : []
        })
      })
      const withImage = makeNote({ title: 'Beach', colour: 'teal' })
      views.appendAttachment(store.notesById.get(withImage), await files.addFile(withImage, image))
      store.setSharedField(store.notesById.get(withImage), 'reminder', { at: new Date(Date.now() + 3600e3).toISOString(), repeat: 'none' })
    }, image)
    await page.waitForFunction(() => document.querySelectorAll('main article.card').length === 13 && document.querySelector('img.card-img')?.complete, null, WAIT)
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme })
      for (const layout of ['grid', 'list']) {
        const current = await page.evaluate(() => window.t.ui.layout)
        if (current !== layout) {
          await page.getByTitle(layout === 'list' ? 'List view' : 'Grid view').click()
          await page.waitForFunction(layout => document.querySelector('main .cards')?.classList.contains(layout === 'grid' ? 'grid' : 'rows'), layout, WAIT)
        }
        await page.screenshot({ path: path.join(shots, `cards-${layout}-${scheme}.png`), fullPage: false })
      }
    }
    expect(fs.readdirSync(shots).filter(name => name.startsWith('cards-'))).toHaveLength(4)
  })
})
