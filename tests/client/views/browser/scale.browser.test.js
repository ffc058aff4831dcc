// A long list in Chromium, with the whole client booted against the real stand-in: only the
// cards near the viewport are in the page, placed without overlap from their measured heights,
// and what a user does with cards (Tab, drag, tick, search, scroll, open and close, print)
// still reaches every note of the list.

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { unzipSync } from 'fflate'
import { WAIT, cardOf, startHarness, syncPage, unexpectedErrors } from './harness.js'

const COUNT = 600
// Hundreds of key presses and 600 notes a test: on a loaded machine that takes minutes.
vi.setConfig({ testTimeout: 300000 })

let harness
const pages = []

beforeAll(async () => {
  harness = await startHarness()
})

afterEach(async () => {
  for (const page of pages.splice(0)) {
    await page.close()
    expect(unexpectedErrors(page)).toEqual([])
  }
})

afterAll(async () => {
  await harness?.close()
})

/**
 * A fresh device with COUNT notes of several heights, the first `pinned` made of them pinned.
 * Returns the page and the note ids in the order the Notes view lists them.
 */
async function longList ({ pinned = 0 } = {}) {
  const person = await harness.person({ name: 'Ada Lovelace' })
  const page = await harness.openAs(person)
  pages.push(page)
  const ids = await page.evaluate(([count, pinned]) => {
    const { makeNote } = window.t
    const made = []
    for (let i = 0; i < count; i++) {
      const lines = Array.from({ length: i % 7 }, (_, k) => `Line ${k} of note ${i} with some words to wrap`)
      made.push(i % 5 === 3
        ? makeNote({ title: `List ${i}`, kind: 'list', items: [{ text: 'Milk' }, { text: 'Eggs', checked: i % 2 === 0 }], pinned: i < pinned })
        : makeNote({ title: `Note ${i}`, text: lines, pinned: i < pinned }))
    }
    return made
  }, [COUNT, pinned])
  await page.waitForFunction(count => [...document.querySelectorAll('main article.card')].some(card => card.getAttribute('aria-setsize') === String(count)), pinned > 0 ? COUNT - pinned : COUNT, WAIT)
  // Synced, the notes keep their order; made in one millisecond, they list in the query's
  // order, which is the one to compare with.
  await syncPage(page)
  await page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => setTimeout(resolve, 0))))
  const listed = await page.evaluate(() => window.t.store.queryNotes({ kind: 'notes' }, '').map(note => note.id))
  expect(new Set(listed)).toEqual(new Set(ids))
  return { page, ids: listed }
}

/** The cards in the page, in page order, with where they are drawn. */
const drawn = page => page.evaluate(() => [...document.querySelectorAll('main .cards')].map(list => ({
  label: list.getAttribute('aria-label'),
  role: list.getAttribute('role'),
  height: list.offsetHeight,
  cards: [...list.children].map(card => {
    const box = card.getBoundingClientRect()
    const outer = list.getBoundingClientRect()
    return {
      id: card.dataset.id,
      pos: Number(card.getAttribute('aria-posinset')),
      size: Number(card.getAttribute('aria-setsize')),
      left: Math.round(box.left - outer.left),
      top: Math.round(box.top - outer.top),
      width: Math.round(box.width),
      height: Math.round(box.height)
    }
  })
})))

/** Overlaps between drawn cards of one list. */
function overlaps (cards) {
  const found = []
  for (const a of cards) {
    for (const b of cards) {
      if (a.id < b.id && a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height) found.push([a.id, b.id])
    }
  }
  return found
}

const scrollMain = (page, top) => page.evaluate(top => {
  const main = document.querySelector('main')
  main.scrollTop = top === 'end' ? main.scrollHeight : top
  return new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(() => resolve(main.scrollTop))))
}, top)

describe('a long list', () => {
  it('draws only the cards near the viewport, in columns of 240 with 16 between, in order and without overlap', async () => {
    const { page, ids } = await longList()
    const [list] = await drawn(page)
    expect(list.role).toBe('feed')
    expect(list.cards.length).toBeGreaterThan(8)
    expect(list.cards.length).toBeLessThan(COUNT / 3)
    // The list is as high as all of its cards would be.
    expect(list.height).toBeGreaterThan(5 * (await page.evaluate(() => document.querySelector('main').clientHeight)))
    expect(list.cards.map(card => card.id)).toEqual(ids.slice(0, list.cards.length))
    expect(list.cards.map(card => card.pos)).toEqual(list.cards.map((_, index) => index + 1))
    expect(new Set(list.cards.map(card => card.size))).toEqual(new Set([COUNT]))
    const lefts = [...new Set(list.cards.map(card => card.left))].sort((a, b) => a - b)
    const width = list.cards[0].width
    expect(width).toBeGreaterThanOrEqual(240)
    expect(lefts).toEqual(lefts.map((_, index) => Math.round(index * (width + 16))))
    expect(overlaps(list.cards)).toEqual([])
    // Each card starts where the one above it in its column ends, 16 pixels on.
    for (const left of lefts) {
      const column = list.cards.filter(card => card.left === left)
      for (let k = 1; k < column.length; k++) expect(Math.abs(column[k].top - (column[k - 1].top + column[k - 1].height + 16))).toBeLessThanOrEqual(1)
    }
    expect(Math.min(...list.cards.map(card => card.top))).toBe(0)

    // At the end of the list the last notes are drawn, still in order and apart.
    await scrollMain(page, 'end')
    const [end] = await drawn(page)
    expect(end.cards.at(-1).id).toBe(ids.at(-1))
    expect(end.cards.at(-1).pos).toBe(COUNT)
    expect(end.cards.length).toBeLessThan(COUNT / 3)
    expect(overlaps(end.cards)).toEqual([])
    // Each drawn card is the note at its place in the list, in list order. The drawn set need
    // not be one run of the list: a tall card of one column can reach into the window while a
    // later, shorter one of the next column ends above it.
    expect(end.cards.map(card => card.id)).toEqual(end.cards.map(card => ids[card.pos - 1]))
    expect(end.cards.every((card, k) => k === 0 || card.pos > end.cards[k - 1].pos)).toBe(true)
    expect(end.cards.at(0).pos).toBeGreaterThan(COUNT - 3 * end.cards.length)

    // The rows: one column of at most 640, centred, 12 apart.
    await page.getByTitle('List view').click()
    await page.waitForFunction(() => document.querySelector('main .cards.rows') !== null, null, WAIT)
    await scrollMain(page, 0)
    const [rows] = await drawn(page)
    expect(new Set(rows.cards.map(card => card.left))).toEqual(new Set([0]))
    expect(rows.cards[0].width).toBe(640)
    for (let k = 1; k < rows.cards.length; k++) expect(Math.abs(rows.cards[k].top - (rows.cards[k - 1].top + rows.cards[k - 1].height + 12))).toBeLessThanOrEqual(1)
  })

  it('screen by screen down the list, every card keeps the place it was first drawn at, one under the other, and the list ends at its last card', async () => {
    const { page, ids } = await longList()
    // The grid, whichever layout an earlier page left chosen.
    if (await page.evaluate(() => document.querySelector('main .cards.rows') !== null)) {
      await page.getByTitle('Grid view').click()
      await page.waitForFunction(() => document.querySelector('main .cards.grid') !== null, null, WAIT)
    }
    // Cards measured in other fonts would move for that reason alone.
    await page.evaluate(() => document.fonts.ready)
    await scrollMain(page, 0)
    const view = await page.evaluate(() => document.querySelector('main').clientHeight)
    /** @type {Map<string, { left: number, top: number, height: number, pos: number }>} */
    const seen = new Map()
    let last = null
    for (let step = 0; step < 200; step++) {
      const top = await scrollMain(page, step * view)
      const [list] = await drawn(page)
      expect(overlaps(list.cards)).toEqual([])
      for (const left of new Set(list.cards.map(card => card.left))) {
        const column = list.cards.filter(card => card.left === left)
        for (let k = 1; k < column.length; k++) expect(Math.abs(column[k].top - (column[k - 1].top + column[k - 1].height + 16)), `step ${step}`).toBeLessThanOrEqual(1)
      }
      for (const card of list.cards) {
        const before = seen.get(card.id)
        if (before === undefined) seen.set(card.id, card)
        // Laying out further down moves nothing already placed.
        else expect([card.id, card.left, card.top, card.height], `step ${step}`).toEqual([before.id, before.left, before.top, before.height])
      }
      last = list
      if (top < step * view) break
    }
    const placed = [...seen.values()].sort((a, b) => a.pos - b.pos)
    expect(placed.map(card => card.id)).toEqual(ids)
    // Once every card is placed the list is exactly as high as its cards.
    expect(Math.abs(last.height - Math.max(...last.cards.map(card => card.top + card.height)))).toBeLessThanOrEqual(1)

    // After a search and its end the whole list is back, and End still reaches its last card.
    await scrollMain(page, 0)
    await page.fill('input.search', 'note 5')
    await page.waitForFunction(() => document.querySelector('main p.hint')?.textContent?.endsWith('found.'), null, WAIT)
    await page.fill('input.search', '')
    await page.waitForFunction(count => document.querySelector('main article.card')?.getAttribute('aria-setsize') === String(count), COUNT, WAIT)
    await scrollMain(page, 'end')
    const [end] = await drawn(page)
    expect(end.cards.at(-1).id).toBe(ids.at(-1))
    const bottom = await page.evaluate(() => {
      const main = document.querySelector('main')
      return main.scrollHeight - main.scrollTop - main.clientHeight
    })
    expect(bottom).toBeLessThanOrEqual(1)
  })

  it('pinned and others are two lists, each with its own size; a one-note change rebuilds only that card and keeps the scroll', async () => {
    const { page, ids } = await longList({ pinned: 3 })
    const lists = await drawn(page)
    expect(lists.map(list => [list.label, list.cards[0].size])).toEqual([['Pinned', 3], ['Others', COUNT - 3]])

    const top = await scrollMain(page, 3000)
    expect(top).toBe(3000)
    const before = await drawn(page)
    // Tag every drawn card, then change one note of those in view.
    const changed = before[1].cards[Math.floor(before[1].cards.length / 2)].id
    await page.evaluate(id => {
      for (const card of document.querySelectorAll('main article.card')) card.kept = true
      const { store } = window.t
      const note = store.notesById.get(id)
      window.t.store.transactNote(note, doc => doc.getText('title').insert(0, 'A much longer title that takes more than one line now: '))
    }, changed)
    await page.waitForFunction(id => document.querySelector(`article.card[data-id="${id}"]`)?.kept === undefined, changed, WAIT)
    const drawnBefore = new Set(before.flatMap(list => list.cards.map(card => card.id)))
    const after = await page.evaluate(() => ({
      rebuilt: [...document.querySelectorAll('main article.card')].filter(card => !card.kept).map(card => card.dataset.id),
      top: document.querySelector('main').scrollTop
    }))
    expect(after.top).toBe(3000)
    // Every card drawn before and still drawn is the same element: only the changed one, or
    // cards that came into the drawn part, are new.
    expect(after.rebuilt.filter(id => drawnBefore.has(id) && id !== changed)).toEqual([])
    const lists2 = await drawn(page)
    expect(overlaps(lists2[1].cards)).toEqual([])

    // Opening a note and closing it keeps the scroll position.
    const visible = await page.evaluate(() => {
      const main = document.querySelector('main').getBoundingClientRect()
      return [...document.querySelectorAll('main article.card')].find(card => {
        const box = card.getBoundingClientRect()
        return box.top >= main.top && box.bottom <= main.bottom
      })?.dataset.id
    })
    await cardOf(page, visible).locator('.card-in').click()
    await page.waitForSelector('.editor-panel', WAIT)
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => !document.querySelector('.editor-panel'), null, WAIT)
    expect(await page.evaluate(() => document.querySelector('main').scrollTop)).toBe(3000)
    expect(ids).toContain(visible)
  })

  it('Tab goes from card to card past the drawn part, each brought into view', async () => {
    const { page, ids } = await longList()
    // Cards of notes made by this page are editable lists and notes: their controls come
    // between cards, so focus is walked card to card by Tab until the next card is reached.
    await cardOf(page, ids[0]).focus()
    const steps = 60
    const reached = [ids[0]]
    for (let k = 0; k < steps * 12 && reached.length < steps; k++) {
      await page.keyboard.press('Tab')
      const at = await page.evaluate(() => document.activeElement?.matches('article.card') ? document.activeElement.dataset.id : null)
      if (at === null) continue
      // Cards drawn as focus moves are measured and placed a frame later; the focused one is
      // in view once they are.
      await page.waitForFunction(id => {
        const active = document.activeElement
        if (active?.dataset.id !== id) return false
        const box = active.getBoundingClientRect()
        const main = document.querySelector('main').getBoundingClientRect()
        return box.bottom > main.top && box.top < main.bottom
      }, at, WAIT)
      reached.push(at)
    }
    expect(reached).toEqual(ids.slice(0, steps))
    expect(await page.evaluate(() => document.querySelector('main').scrollTop)).toBeGreaterThan(0)
  })

  it('a card dragged onto a notebook moves its note, and a ticked item flips, far down the list', async () => {
    const { page, ids } = await longList()
    const book = await page.evaluate(() => window.t.store.createNotebook('Far away').id)
    await scrollMain(page, 'end')
    const last = ids.at(-1)
    await cardOf(page, last).dragTo(page.locator(`a.side-link[href="#/notebook/${book}"]`))
    await page.waitForFunction(([id, book]) => window.t.store.fieldValue(window.t.store.notesById.get(id).f, 'notebook') === book, [last, book], WAIT)
    // A checklist card near the end: its first box ticks its own note's first item.
    await scrollMain(page, 'end')
    const listId = await page.evaluate(() => [...document.querySelectorAll('main article.card')].reverse().find(card => card.querySelector('.card-items input'))?.dataset.id)
    expect(listId).toBeTruthy()
    await cardOf(page, listId).locator('.card-items input').first().click()
    await page.waitForFunction(id => window.t.contentOf(id).items[0].checked === true, listId, WAIT)
  })

  it('a search marks the terms on the drawn cards and lists the matches as one list', async () => {
    const { page } = await longList()
    await page.fill('input.search', 'note 59')
    await page.waitForFunction(() => document.querySelector('main p.hint')?.textContent?.endsWith('found.'), null, WAIT)
    const found = await page.evaluate(() => ({
      hint: document.querySelector('main p.hint').textContent,
      listed: window.t.store.queryNotes({ kind: 'notes' }, 'note 59').length,
      cards: [...document.querySelectorAll('main article.card')].map(card => ({
        text: card.querySelector('.card-in').textContent.toLowerCase(),
        marks: [...card.querySelectorAll('mark')].map(mark => mark.textContent.toLowerCase())
      })),
      sizes: [...new Set([...document.querySelectorAll('main article.card')].map(card => card.getAttribute('aria-setsize')))]
    }))
    expect(found.hint).toBe(`${found.listed} notes found.`)
    expect(found.sizes).toEqual([String(found.listed)])
    expect(found.cards.length).toBeGreaterThan(0)
    for (const card of found.cards) {
      expect(card.text).toContain('59')
      expect(card.marks).toContain('59')
    }
  })

  it('printing puts every card in the page, in flow, and takes them out again after', async () => {
    const { page } = await longList()
    await page.emulateMedia({ media: 'print' })
    await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')))
    expect(await page.evaluate(() => ({
      cards: document.querySelectorAll('main article.card').length,
      position: getComputedStyle(document.querySelector('main article.card')).position
    }))).toEqual({ cards: COUNT, position: 'static' })
    await page.emulateMedia({ media: 'screen' })
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')))
    expect(await page.evaluate(() => document.querySelectorAll('main article.card').length)).toBeLessThan(COUNT / 3)
  })

  it('a start draws the newest and the pinned notes before the rest, and the rest moves nothing on screen', async () => {
    const { page, ids } = await longList({ pinned: 3 })
    // At the first cards of the next start, before the rest of the store is read: what is drawn,
    // then a scroll down the list, and where the cards on screen are.
    await page.addInitScript(() => {
      const seen = new MutationObserver(() => {
        if (document.querySelector('main article.card') === null) return
        seen.disconnect()
        requestAnimationFrame(() => {
          const main = document.querySelector('main')
          main.scrollTop = 700
          const onScreen = () => [...main.querySelectorAll('article.card')]
            .map(card => ({ id: card.dataset.id, top: Math.round(card.getBoundingClientRect().top) }))
            .filter(card => card.top > 0 && card.top < main.clientHeight)
          window.firstScreen = {
            whole: window.t.store.wholeStoreLoaded(),
            inMemory: window.t.store.notesById.size,
            sizes: [...main.querySelectorAll('.cards')].map(list => list.firstElementChild?.getAttribute('aria-setsize')),
            scrollTop: main.scrollTop,
            cards: onScreen()
          }
          window.onScreen = onScreen
        })
      })
      seen.observe(document, { childList: true, subtree: true })
    })
    await page.reload()
    await page.waitForFunction(() => window.booted === true && window.t.store.wholeStoreLoaded() && window.firstScreen, null, WAIT)
    await page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    const first = await page.evaluate(() => window.firstScreen)
    const after = await page.evaluate(() => ({
      cards: window.onScreen(),
      sizes: [...document.querySelectorAll('main .cards')].map(list => list.firstElementChild?.getAttribute('aria-setsize')),
      listed: window.t.store.queryNotes({ kind: 'notes' }, '').map(note => note.id),
      // A plain load lists notes of one edit time in key order.
      loaded: [...window.t.store.notesById.values()]
        .sort((a, b) => b.edited - a.edited || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)).map(note => note.id)
    }))
    expect(first.whole).toBe(false)
    expect(first.inMemory).toBeLessThan(COUNT)
    expect(first.scrollTop).toBe(700)
    // The pinned three came with the newest, from the note the last start left.
    expect(first.sizes).toEqual(['3', String(first.inMemory - 3)])
    expect(after.sizes).toEqual(['3', String(COUNT - 3)])
    expect(first.cards.length).toBeGreaterThan(2)
    // Measured cards above may change the scroll offset (the browser keeps its anchor); what
    // the user sees stays where it was, to the pixel its rounding gives.
    const kept = after.cards.slice(0, first.cards.length)
    expect(kept.map(card => card.id)).toEqual(first.cards.map(card => card.id))
    for (const [k, card] of kept.entries()) expect(Math.abs(card.top - first.cards[k].top)).toBeLessThanOrEqual(1)
    expect(new Set(after.listed)).toEqual(new Set(ids))
    expect(after.listed).toEqual(after.loaded)
  })

  it('pinned cards above the view that change height, as when the fonts come, move nothing on screen', async () => {
    const { page } = await longList({ pinned: 3 })
    // Without the engine's own scroll anchoring, which not every web view has: the list keeps
    // what is on screen by itself.
    const onScreen = () => page.evaluate(() => {
      const main = document.querySelector('main')
      return [...main.querySelectorAll('.cards')[1].children]
        .map(card => ({ id: card.dataset.id, top: Math.round(card.getBoundingClientRect().top) }))
        .filter(card => card.top > 0 && card.top < main.clientHeight)
    })
    await page.evaluate(() => { document.querySelector('main').style.overflowAnchor = 'none' })
    expect(await scrollMain(page, 700)).toBe(700)
    const before = await onScreen()
    expect(before.length).toBeGreaterThan(2)
    const pinnedHeight = await page.evaluate(() => document.querySelector('main .cards[aria-label="Pinned"]').offsetHeight)
    await page.evaluate(() => {
      const style = document.head.appendChild(document.createElement('style'))
      style.textContent = 'main .cards[aria-label="Pinned"] > .card::after { content: ""; display: block; height: 60px }'
    })
    // The pinned list is placed again once its cards' new heights are seen.
    await page.waitForFunction(height => {
      const pinned = document.querySelector('main .cards[aria-label="Pinned"]')
      return pinned.offsetHeight >= height + 60 && pinned.offsetHeight === Math.max(...[...pinned.children].map(card => card.offsetTop + card.offsetHeight))
    }, pinnedHeight, WAIT)
    await expect.poll(onScreen, WAIT).toEqual(before)
  })
})

describe('in the first moment after start', () => {
  it('an export, deleting a notebook and emptying the bin wait for the notes not yet read, and then take every one', async () => {
    const person = await harness.person({ name: 'Ada Lovelace' })
    const page = await harness.openAs(person)
    pages.push(page)
    // The notebook's notes and most of the bin are older than the newest notes the start draws.
    const book = await page.evaluate(() => {
      const { store, makeNote } = window.t
      const book = store.createNotebook('Big').id
      const old = Date.now() - 1_000_000
      for (let i = 0; i < 260; i++) makeNote({ title: `Kept ${i}`, notebook: book, created: old + i })
      for (let i = 0; i < 30; i++) makeNote({ title: `Binned ${i}`, binned: true, created: old - 1000 + i })
      for (let i = 0; i < 220; i++) makeNote({ title: `New ${i}` })
      makeNote({ title: 'Binned now', binned: true, created: Date.now() + 1000 })
      return book
    })
    await syncPage(page)
    // The next start holds the read of the whole store until the test lets it go; saved files
    // are kept for the test.
    await page.addInitScript(() => {
      let release = () => {}
      const held = new Promise(resolve => { release = resolve })
      window.releaseRest = release
      const getAll = IDBObjectStore.prototype.getAll
      IDBObjectStore.prototype.getAll = function (...args) {
        const request = getAll.apply(this, args)
        if (this.name !== 'notes') return request
        const listen = request.addEventListener
        request.addEventListener = function (type, listener, options) {
          const late = type === 'success' ? (/** @type {Event} */ event) => { held.then(() => listener.call(request, event)) } : listener
          return listen.call(request, type, late, options)
        }
        return request
      }
      window.saved = []
      document.addEventListener('DOMContentLoaded', () => {
        const shell = window.__SHELL__
        const invoke = shell.core.invoke
        shell.core.invoke = async (command, args) => {
          if (command !== 'save_file') return invoke(command, args)
          window.saved.push({ name: args.name, bytes: Array.from(args.bytes) })
          return '/home/me/' + args.name
        }
      })
    })
    const zipNames = async () => {
      const files = await page.evaluate(() => window.saved.splice(0))
      return files.map(file => Object.keys(unzipSync(Uint8Array.from(file.bytes))).filter(name => name.endsWith('.md')))
    }
    const toasts = () => page.evaluate(() => [...document.querySelectorAll('.toast')].map(toast => toast.firstChild?.textContent ?? toast.textContent))
    const startHeld = async () => {
      await page.reload()
      await page.waitForSelector('main .main-head', WAIT)
      expect(await page.evaluate(() => [window.t.store.wholeStoreLoaded(), window.t.store.notesById.size < 200 + 12])).toEqual([false, true])
    }

    await startHeld()
    await page.evaluate(id => { location.hash = '#/notebook/' + id }, book)
    await page.waitForFunction(() => document.querySelector('main h1.view-title')?.textContent === 'Big', null, WAIT)
    await page.getByTitle('Notebook options').click()
    await page.click('.menu .menu-item:has-text("Export this notebook")')
    await page.locator('.toast').getByText('Loading all your notes…').waitFor(WAIT)
    await page.getByTitle('Notebook options').click()
    await page.click('.menu .menu-item:has-text("Delete notebook")')
    expect(await page.evaluate(() => [document.querySelector('dialog[open]'), window.saved.length])).toEqual([null, 0])
    await page.evaluate(() => window.releaseRest())
    await page.getByText('Delete the notebook "Big"? Its 260 notes move to the bin.').waitFor(WAIT)
    await page.click('dialog button:has-text("Cancel")')
    await page.waitForFunction(() => window.saved.length === 1, null, WAIT)
    const [notebookZip] = await zipNames()
    expect(notebookZip.length).toBe(260)
    expect(await toasts()).not.toContain('Loading all your notes…')

    await startHeld()
    await page.evaluate(() => { location.hash = '#/settings' })
    await page.click('button:has-text("Export all my notes")')
    await page.locator('.toast').getByText('Loading all your notes…').waitFor(WAIT)
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => document.querySelector('dialog[open]') === null, null, WAIT)
    await page.evaluate(() => { location.hash = '#/bin' })
    await page.waitForFunction(() => document.querySelector('main h1.view-title')?.textContent === 'Bin', null, WAIT)
    await page.click('button:has-text("Empty the bin")')
    expect(await page.evaluate(() => [document.querySelector('dialog[open]'), window.saved.length])).toEqual([null, 0])
    await page.evaluate(() => window.releaseRest())
    await page.getByText("Delete 31 notes in the bin for good? This can't be undone.").waitFor(WAIT)
    await page.click('dialog button:has-text("Cancel")')
    await page.waitForFunction(() => window.saved.length === 1, null, WAIT)
    const [everything] = await zipNames()
    expect(everything.length).toBe(480)
  })
})
