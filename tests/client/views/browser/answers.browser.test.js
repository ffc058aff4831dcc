// The user's own answers in the views and note menus, with the whole client in Chromium against
// the real stand-in: a question answered with Cancel, Escape or a blank name changes nothing, on
// this device or on the service; Restore restores; a viewer is offered nothing that writes; a
// deletion the service refuses is told.

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { WAIT, cardOf, expectFailures, startHarness, syncPage, unexpectedErrors } from './harness.js'
import { call, newNoteEntry } from '../../../service/helpers.js'

const FAILED_ON_PURPOSE = 'The service failed this request on purpose, for a test.'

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

/** A fresh user signed in on a new page, with a client of their own for the service. */
async function freshDevice () {
  const person = await harness.person({ name: 'Ada Lovelace' })
  const page = await harness.openAs(person)
  pages.push(page)
  return { person, page }
}

/** Sets the location hash and waits for the view heading. */
async function go (page, hash, title) {
  await page.evaluate(value => { location.hash = value }, hash)
  await page.waitForFunction(text => document.querySelector('main h1')?.textContent === text, title, WAIT)
}

/** The shared fields of a note on this device, or null when the note is gone from it. */
const noteHere = (page, id) => page.evaluate(id => {
  const note = window.t.store.notesById.get(id)
  if (note === undefined) return null
  const value = name => window.t.store.fieldValue(note.f, name)
  return { binned: value('binned'), notebook: value('notebook') }
}, id)

/** The name and deleted flag of a notebook on this device. */
const notebookHere = (page, id) => page.evaluate(id => {
  const notebook = window.t.store.notebooksById.get(id)
  if (notebook === undefined) return null
  return { name: window.t.store.fieldValue(notebook.f, 'name'), deleted: window.t.store.fieldValue(notebook.f, 'deleted') }
}, id)

/** The binned field of a note on the service, or its status when it has none to give. */
async function noteThere (person, id) {
  const reply = await person.get(`/api/notes/${id}`)
  return reply.status === 200 ? { binned: reply.body.f.binned.v, notebook: reply.body.f.notebook.v } : reply.status
}

/** The name and deleted flag of a notebook on the service, from a whole pull. */
async function notebookThere (person, id) {
  const { pages } = await person.pullAll()
  const entry = pages.flatMap(page => page.notebooks).filter(notebook => notebook.id === id).at(-1)
  return entry === undefined ? null : { name: entry.f.name.v, deleted: entry.f.deleted.v }
}

/** Waits until the service knows each of the page's notes. */
async function untilKnown (page, ids) {
  await syncPage(page)
  await page.waitForFunction(ids => ids.every(id => window.t.store.notesById.get(id)?.known === true), ids, WAIT)
}

/** The open question or prompt. */
const question = page => page.getByRole('dialog')

/** Answers the open question `how`: Cancel, Escape, or (a prompt) a name of spaces or none at all. */
async function answer (page, how) {
  const box = question(page)
  if (how === 'Cancel') {
    await box.getByRole('button', { name: 'Cancel' }).click()
  } else if (how === 'Escape') {
    await page.keyboard.press('Escape')
  } else {
    await box.getByRole('textbox').fill(how === 'spaces' ? '   ' : '')
    await box.getByRole('button', { name: 'Save' }).click()
  }
  await box.waitFor({ state: 'detached', ...WAIT })
}

/** Opens the More menu of a card and chooses `label`. */
async function fromMore (page, id, label) {
  await cardOf(page, id).getByRole('button', { name: 'More' }).click()
  await page.getByRole('menuitem', { name: label }).click()
}

/** Opens the notebook options of the view and chooses `label`. */
async function fromNotebookMenu (page, label) {
  await page.getByRole('button', { name: 'Notebook options' }).click()
  await page.getByRole('menuitem', { name: label }).click()
}

/** The text of every toast showing. */
const toastText = page => page.evaluate(() => document.querySelector('[role=status]')?.textContent ?? '')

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

describe('a question answered no changes nothing, here or on the service', () => {
  // Each case makes what its question is about, asks it once for every answer, and checks after
  // each answer and a sync that the device and the service still hold what they held.
  const cases = [
    {
      name: '"Delete for good" in the bin',
      answers: ['Cancel', 'Escape'],
      async make (page) {
        const id = await page.evaluate(() => window.t.makeNote({ title: 'Plan', binned: true }))
        await untilKnown(page, [id])
        await go(page, '#/bin', 'Bin')
        return { id }
      },
      ask: (page, { id }) => fromMore(page, id, 'Delete for good'),
      question: 'Delete "Plan" for good? This can\'t be undone.',
      async check (page, person, { id }) {
        expect(await noteHere(page, id)).toEqual({ binned: true, notebook: null })
        await cardOf(page, id).waitFor(WAIT)
        expect(await noteThere(person, id)).toEqual({ binned: true, notebook: null })
      }
    },
    {
      name: '"Empty the bin"',
      answers: ['Cancel', 'Escape'],
      async make (page) {
        const ids = await page.evaluate(() => [
          window.t.makeNote({ title: 'Old plan', binned: true }),
          window.t.makeNote({ title: 'Older plan', binned: true })
        ])
        await untilKnown(page, ids)
        await go(page, '#/bin', 'Bin')
        return { ids }
      },
      ask: page => page.getByRole('button', { name: 'Empty the bin' }).click(),
      question: 'Delete 2 notes in the bin for good? This can\'t be undone.',
      async check (page, person, { ids }) {
        for (const id of ids) {
          expect(await noteHere(page, id)).toEqual({ binned: true, notebook: null })
          expect(await noteThere(person, id)).toEqual({ binned: true, notebook: null })
        }
      }
    },
    {
      name: '"Delete notebook"',
      answers: ['Cancel', 'Escape'],
      async make (page) {
        const made = await page.evaluate(() => {
          const book = window.t.store.createNotebook('Shed')
          return { book: book.id, id: window.t.makeNote({ title: 'My tools', notebook: book.id }) }
        })
        await untilKnown(page, [made.id])
        await go(page, `#/notebook/${made.book}`, 'Shed')
        return made
      },
      ask: page => fromNotebookMenu(page, 'Delete notebook'),
      question: 'Delete the notebook "Shed"? Its 1 note move to the bin.',
      async check (page, person, { book, id }) {
        expect(await page.evaluate(() => location.hash)).toBe(`#/notebook/${book}`)
        expect(await notebookHere(page, book)).toEqual({ name: 'Shed', deleted: false })
        expect(await noteHere(page, id)).toEqual({ binned: false, notebook: book })
        expect(await notebookThere(person, book)).toEqual({ name: 'Shed', deleted: false })
        expect(await noteThere(person, id)).toEqual({ binned: false, notebook: book })
      }
    },
    {
      name: '"Rename notebook"',
      answers: ['Cancel', 'Escape', 'spaces', 'nothing'],
      async make (page, person) {
        const book = await page.evaluate(() => window.t.store.createNotebook('Shed').id)
        await syncPage(page)
        await expect.poll(() => notebookThere(person, book), WAIT).not.toBeNull()
        await go(page, `#/notebook/${book}`, 'Shed')
        return { book }
      },
      ask: page => fromNotebookMenu(page, 'Rename'),
      question: 'Rename notebook',
      async check (page, person, { book }) {
        expect(await notebookHere(page, book)).toEqual({ name: 'Shed', deleted: false })
        expect(await page.locator('main h1').textContent()).toBe('Shed')
        expect(await page.getByRole('navigation').getByRole('link', { name: 'Shed' }).count()).toBe(1)
        expect(await notebookThere(person, book)).toEqual({ name: 'Shed', deleted: false })
      }
    }
  ]

  it.each(cases)('$name', async ({ answers, make, ask, question: asked, check }) => {
    const { page, person } = await freshDevice()
    const made = await make(page, person)
    for (const how of answers) {
      await ask(page, made)
      await question(page).getByText(asked).waitFor(WAIT)
      await answer(page, how)
      await syncPage(page)
      await check(page, person, made)
    }
  })
})

describe('the bin\'s own menu', () => {
  it('"Restore" brings the card back to Notes, on the service too', async () => {
    const { page, person } = await freshDevice()
    const id = await page.evaluate(() => window.t.makeNote({ title: 'Plan' }))
    await untilKnown(page, [id])
    await fromMore(page, id, 'Move to the bin')
    await go(page, '#/bin', 'Bin')
    await fromMore(page, id, 'Restore')
    await page.getByRole('status').getByText('Note restored').waitFor(WAIT)
    expect(await noteHere(page, id)).toEqual({ binned: false, notebook: null })
    await cardOf(page, id).waitFor({ state: 'detached', ...WAIT })
    await go(page, '#/notes', 'Notes')
    await cardOf(page, id).waitFor(WAIT)
    await syncPage(page)
    expect(await noteThere(person, id)).toEqual({ binned: false, notebook: null })
    // Nothing of mine is left in the bin to empty.
    await go(page, '#/bin', 'Bin')
    expect(await page.getByRole('button', { name: 'Empty the bin' }).count()).toBe(0)
  })

  it('offers each role its own entries on a binned note, and a viewer none', async () => {
    const ada = await harness.person({ name: 'Ada Lovelace' })
    const olive = await harness.person({ name: 'Olive Owner' })
    const binned = { binned: { v: true, t: 1000 } }
    const edited = newNoteEntry({ title: 'Old roses', f: binned })
    const viewed = newNoteEntry({ title: 'Old soup', f: binned })
    expect((await olive.push([edited, viewed])).status).toBe(200)
    await shareWith(olive, ada, `/api/notes/${edited.id}`, 'editor')
    await shareWith(olive, ada, `/api/notes/${viewed.id}`, 'viewer')
    const page = await harness.openAs(ada)
    pages.push(page)
    const mine = await page.evaluate(() => window.t.makeNote({ title: 'Gone', binned: true }))
    await page.waitForFunction(ids => ids.every(id => window.t.store.notesById.has(id)), [edited.id, viewed.id], WAIT)
    await go(page, '#/bin', 'Bin')

    /** The entries of a card's More menu, or null when it opens none. */
    const entries = async id => {
      await cardOf(page, id).getByRole('button', { name: 'More' }).click()
      const labels = await page.evaluate(() => {
        const box = document.querySelector('[role=menu]')
        return box && [...box.querySelectorAll('[role=menuitem]')].map(item => item.textContent)
      })
      if (labels !== null) await page.keyboard.press('Escape')
      return labels
    }
    const rows = [
      ['mine', mine, ['Restore', 'Delete for good']],
      ['an editor\'s', edited.id, ['Restore']],
      ['a viewer\'s', viewed.id, null]
    ]
    for (const [whose, id, expected] of rows) {
      expect(await entries(id), whose).toEqual(expected)
    }
    expect(await noteThere(olive, viewed.id)).toEqual({ binned: true, notebook: null })
  })

  it('"Delete for good" tells what the service refused, and says nothing when it is done', async () => {
    const { page, person } = await freshDevice()
    const ids = await page.evaluate(() => [window.t.makeNote({ title: 'Done', binned: true }), window.t.makeNote({ title: 'Kept', binned: true })])
    await untilKnown(page, ids)
    await go(page, '#/bin', 'Bin')
    const rows = [
      { id: ids[0], title: 'Done', refused: false, toast: '', there: 404 },
      { id: ids[1], title: 'Kept', refused: true, toast: FAILED_ON_PURPOSE, there: { binned: true, notebook: null } }
    ]
    for (const { id, title, refused, toast, there } of rows) {
      if (refused) {
        const failing = await call(harness.base, 'POST', '/test/fail', { body: { count: 1, status: 403, path: `/api/notes/${id}` } })
        expect(failing.status).toBe(200)
        expectFailures(page, /403/)
      }
      await fromMore(page, id, 'Delete for good')
      await question(page).getByText(`Delete "${title}" for good? This can't be undone.`).waitFor(WAIT)
      await question(page).getByRole('button', { name: 'Delete for good' }).click()
      await page.waitForFunction(id => !window.t.store.notesById.has(id), id, WAIT)
      // The test's own look at the service comes after the page's request, which the failure is for.
      if (toast) await page.getByRole('status').getByText(toast).waitFor(WAIT)
      await expect.poll(() => noteThere(person, id), WAIT).toEqual(there)
      expect(await toastText(page), title).toBe(toast)
    }
  })
})

describe('a new note in a notebook I may only view', () => {
  it('goes in no notebook, when that notebook is the view or the default', async () => {
    const ada = await harness.person({ name: 'Ada Lovelace' })
    const olive = await harness.person({ name: 'Olive Owner' })
    const { randomUUID } = await import('node:crypto')
    const book = randomUUID()
    expect((await olive.push([], [notebookEntry(book, "Olive's recipes")])).status).toBe(200)
    await shareWith(olive, ada, `/api/notebooks/${book}`, 'viewer')
    const page = await harness.openAs(ada)
    pages.push(page)
    await page.waitForFunction(id => window.t.store.notebooksById.get(id)?.role === 'viewer', book, WAIT)

    const rows = [
      {
        where: 'the view, through the new-note route',
        async make () {
          await go(page, `#/notebook/${book}`, "Olive's recipes")
          await page.evaluate(() => { location.hash = '#/new' })
        }
      },
      {
        where: 'the default, from the composer of Notes',
        async make () {
          // Set while Ada could still edit it: a key left behind is still read.
          await page.evaluate(id => localStorage.setItem('tessik-notes-default-notebook', id), book)
          await go(page, '#/notes', 'Notes')
          await page.getByRole('button', { name: 'Take a note…' }).click()
        }
      }
    ]
    // The notebook each new note is made with, seen as the store tells of it: the service puts
    // right a note pushed into a notebook its maker only views, and that must not hide it here.
    await page.evaluate(() => {
      const { store } = window.t
      const seen = new Set(store.notesById.keys())
      window.madeIn = {}
      store.onStoreChange(() => {
        for (const [id, note] of store.notesById) {
          if (!seen.has(id)) window.madeIn[id] = store.fieldValue(note.f, 'notebook')
          seen.add(id)
        }
      })
    })
    const made = {}
    for (const { where, make } of rows) {
      await make()
      await page.waitForFunction(() => /^#\/note\/.+/.test(location.hash), null, WAIT)
      const panel = page.getByRole('dialog', { name: 'Note' })
      await panel.waitFor(WAIT)
      const id = await page.evaluate(() => location.hash.slice('#/note/'.length))
      made[where] = [await page.evaluate(id => window.madeIn[id], id), (await noteHere(page, id)).notebook]
      await page.keyboard.press('Escape')
      await panel.waitFor({ state: 'detached', ...WAIT })
    }
    expect(made).toEqual(Object.fromEntries(rows.map(({ where }) => [where, [null, null]])))
  })
})
