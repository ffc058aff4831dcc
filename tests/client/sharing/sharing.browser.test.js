// Sharing between two people, each in a Chromium of their own, against the real stand-in on
// loopback: the real client with its IndexedDB, Yjs, sync and live channel. Only the desktop
// shell's bridge is a double (browser/page.js), since the program's own exists only inside it.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium, serveTestPage } from '../support/browser.js'
import { call, device, makeUser, newNoteEntry, startStandIn } from '../../service/helpers.js'

const HERE = import.meta.dirname
const SHOTS = process.env.TESSIK_SHOTS_DIR ?? path.join(os.tmpdir(), 'tessik-sharing-shots')
// Generous waits: these run beside many other browsers when the whole suite runs.
const WAIT = { timeout: 60000 }
const SLOW = 300000
const MARKUP = '<img src=x onerror="window.__ran=1">'
const FAILED_ON_PURPOSE = 'The service failed this request on purpose, for a test.'

let testPage
let pageUrl
let standIn
/** @type {{ close: () => Promise<void> }[]} */
let browsers = []
/** @type {string[][]} */
let errorLists = []

beforeAll(async () => {
  testPage = await serveTestPage({ root: path.join(HERE, 'browser'), input: path.join(HERE, 'browser/page.html'), folders: ['img', 'fonts'] })
  pageUrl = testPage.url
  standIn = await startStandIn({ allowOrigins: [testPage.origin] })
}, SLOW)

afterAll(async () => {
  await testPage?.close()
  await standIn?.close()
}, SLOW)

afterEach(async () => {
  for (const browser of browsers) await browser.close()
  browsers = []
  // Refused requests are logged by the browser itself; the page's own errors are what count.
  const errors = errorLists.flat().filter(text => !text.startsWith('Failed to load resource'))
  errorLists = []
  expect(errors).toEqual([])
}, SLOW)

/** A signed-in client of `user` in a Chromium of its own, shown and synced once. */
async function openClient (user, viewport = { width: 1200, height: 800 }) {
  const browser = await launchChromium({ viewport })
  browsers.push(browser)
  const { context } = browser
  const page = context.pages()[0] ?? await context.newPage()
  const errors = []
  errorLists.push(errors)
  page.on('pageerror', error => errors.push(error.message))
  page.on('console', message => { if (message.type() === 'error') errors.push(message.text()) })
  await context.addInitScript(([token, base]) => {
    localStorage.setItem('tessik-notes-token', token)
    localStorage.setItem('tessik-notes-server', base)
  }, [user.token, standIn.notesUrl])
  await page.goto(pageUrl)
  await page.waitForSelector('header.topbar', WAIT)
  await page.waitForSelector('button.sync[data-state=synced]', WAIT)
  return { page, context, user }
}

const newUser = fields => makeUser(standIn.notesUrl, fields)

/** A note made in the page's store with a title and a line of text, once the service knows it. */
async function knownNote (page, title, text = 'First line') {
  const id = await page.evaluate(([title, text]) => {
    const { store, Y } = window.__test
    return store.createNote({
      init: doc => {
        doc.getText('title').insert(0, title)
        const paragraph = new Y.XmlElement('paragraph')
        paragraph.insert(0, [new Y.XmlText(text)])
        doc.getXmlFragment('body').insert(0, [paragraph])
      }
    }).id
  }, [title, text])
  await syncUntil(page, id => window.__test.store.notesById.get(id)?.known === true, id)
  return id
}

/**
 * Runs sync in the page until `probe(arg)` holds there. The live channel would bring the change
 * on its own as well; asking keeps the wait short.
 */
async function syncUntil (page, probe, arg) {
  await page.waitForFunction(([source, value]) => {
    // eslint-disable-next-line no-new-func
    if (new Function('return ' + source)()(value)) return true
    window.__test.engine.syncNow()
    return false
  }, [probe.toString(), arg], { ...WAIT, polling: 250 })
}

const openNote = async (page, id) => {
  await page.evaluate(id => { location.hash = '#/note/' + id }, id)
  await page.locator('.editor-panel .ProseMirror').waitFor(WAIT)
}
const closeNote = async page => {
  await page.click('.editor-panel .ed-foot >> text=Close')
  await page.locator('.editor-panel').waitFor({ state: 'detached', ...WAIT })
}

/** Opens the note's Share dialog from the editor's tool and waits for its people. */
async function shareFromEditor (page, id) {
  await openNote(page, id)
  await page.click('.ed-tools button[title="Share"]')
  await page.locator('dialog[open] .people-list .person').first().waitFor(WAIT)
}
const closeDialog = async page => {
  await page.click('dialog[open] .dlg-head button[title="Close"]')
  await page.locator('dialog[open]').waitFor({ state: 'detached', ...WAIT })
}

/** Invites an address from the open dialog and waits for the list to show the invitation. */
async function invite (page, email, role = 'editor') {
  await page.fill('dialog[open] input[type=email]', email)
  await page.selectOption('dialog[open] select[aria-label="What they can do"]', role)
  await page.click('dialog[open] button[type=submit]')
  await page.locator('dialog[open] .person.pending', { hasText: email }).waitFor(WAIT)
}

/** What each row of the open dialog shows: its lines, its role (a select's value) and buttons. */
const dialogRows = page => page.$$eval('dialog[open] .person', rows => rows.map(row => ({
  lines: [...row.querySelectorAll(':scope > div > div')].map(line => line.textContent),
  role: row.querySelector('select')?.value ?? row.querySelector(':scope > span.muted')?.textContent ?? null,
  buttons: [...row.querySelectorAll('button')].map(button => button.title)
})))

const toasts = page => page.$$eval('.toast span', spans => spans.map(span => span.textContent))
const waitToast = (page, text) => page.locator('.toast span', { hasText: text }).first().waitFor(WAIT)
const bannerTexts = page => page.$$eval('.main > .banner > div:not(.banner-actions)', divs => divs.map(div => div.textContent))
const bodyXml = (page, id) => page.evaluate(id => window.__test.store.openDocs.get(id).doc.getXmlFragment('body').toString(), id)

/** The service's ShareInfo of a note, as its owner sees it. */
const shareInfo = async (owner, id) => (await call(standIn.notesUrl, 'GET', `/api/notes/${id}/share`, { token: owner.token })).body

describe('sharing a note', { timeout: SLOW }, () => {
  it('invites, accepts, edits together, turns the other into a viewer and removes them', async () => {
    const ada = await openClient(await newUser({ name: 'Ada Lovelace', email: 'ada@example.com' }))
    const bee = await openClient(await newUser({ name: 'Bee Keeper', email: 'bee@example.com' }))
    const id = await knownNote(ada.page, 'Plan')

    await shareFromEditor(ada.page, id)
    expect(await ada.page.textContent('dialog[open] .dlg-head h2')).toBe('Share "Plan"')
    // The address field takes the focus a moment after the dialog opens, which may be after
    // the people have loaded.
    await ada.page.waitForFunction(() => document.activeElement?.getAttribute('type') === 'email', null, WAIT)
    await invite(ada.page, 'bee@example.com')
    await waitToast(ada.page, 'Invitation sent to bee@example.com')
    expect(await ada.page.inputValue('dialog[open] input[type=email]')).toBe('')
    expect(await dialogRows(ada.page)).toEqual([
      { lines: ['Ada Lovelace (you)', 'ada@example.com'], role: 'Owner', buttons: [] },
      { lines: ['bee@example.com', 'Invited · can edit · waiting for them to accept'], role: null, buttons: ['Cancel the invitation'] }
    ])

    // The invitation reaches Bee over the live channel, with a banner in every view.
    const sentence = 'Ada Lovelace shared the note "Plan" with you (you can edit).'
    await bee.page.locator('.main > .banner', { hasText: sentence }).waitFor(WAIT)
    for (const hash of ['#/reminders', '#/shared', '#/archive', '#/bin', '#/untagged', '#/tag/none', '#/notes']) {
      await bee.page.evaluate(hash => { location.hash = hash }, hash)
      await bee.page.waitForFunction(hash => location.hash === hash && document.querySelector('.main > .main-head + .banner'), hash, WAIT)
      expect(await bannerTexts(bee.page), hash).toEqual([sentence])
    }
    await bee.page.click('.main > .banner >> text=Accept')
    await waitToast(bee.page, 'Note added')
    await bee.page.locator('.main > .banner').waitFor({ state: 'detached', ...WAIT })
    await syncUntil(bee.page, id => window.__test.store.notesById.has(id), id)
    await bee.page.locator('.card', { hasText: 'Plan' }).waitFor(WAIT)

    // Ada's dialog shows Bee once it loads again; closing it syncs Bee into her record's people.
    await closeDialog(ada.page)
    await ada.page.click('.ed-tools button[title="Share"]')
    await ada.page.locator('dialog[open] .person:not(.pending) select').waitFor(WAIT)
    expect(await dialogRows(ada.page)).toEqual([
      { lines: ['Ada Lovelace (you)', 'ada@example.com'], role: 'Owner', buttons: [] },
      { lines: ['Bee Keeper', 'bee@example.com'], role: 'editor', buttons: ['Remove Bee Keeper'] }
    ])
    await closeDialog(ada.page)
    await syncUntil(ada.page, id => window.__test.store.notesById.get(id).people.some(p => p.name === 'Bee Keeper'), id)
    await ada.page.locator('.editor-panel .ed-tools').waitFor(WAIT)

    // Both type into the open note; both end with both lines.
    await openNote(bee.page, id)
    await bee.page.click('.editor-panel .ProseMirror')
    await bee.page.keyboard.press('Control+End')
    await bee.page.keyboard.type(' and Bee')
    await ada.page.click('.editor-panel .ProseMirror')
    await ada.page.keyboard.press('Control+End')
    await ada.page.keyboard.type(' with Ada')
    for (const page of [ada.page, bee.page]) {
      await page.waitForFunction(id => {
        const text = window.__test.store.openDocs.get(id).doc.getXmlFragment('body').toString()
        return text.includes('and Bee') && text.includes('with Ada')
      }, id, WAIT)
    }
    expect(await bodyXml(ada.page, id)).toBe(await bodyXml(bee.page, id))
    await closeNote(ada.page)

    // Bee becomes a viewer: the panel she has open keeps its mode, the next opening is read-only.
    await ada.page.evaluate(() => { location.hash = '#/notes' })
    await shareFromEditor(ada.page, id)
    await ada.page.selectOption('dialog[open] select[aria-label="What Bee Keeper can do"]', 'viewer')
    await expect.poll(async () => (await shareInfo(ada.user, id)).people[0].role, WAIT).toBe('viewer')
    await syncUntil(bee.page, id => window.__test.store.notesById.get(id).role === 'viewer', id)
    expect(await bee.page.getAttribute('.editor-panel .ProseMirror', 'contenteditable')).toBe('true')
    await closeNote(bee.page)
    await openNote(bee.page, id)
    expect(await bee.page.getAttribute('.editor-panel .ProseMirror', 'contenteditable')).toBe('false')
    expect(await bee.page.textContent('.editor-panel .ed-meta')).toContain('View only')
    expect(await bee.page.$('.ed-tools button[title="Share"]')).toBeNull()
    await closeNote(bee.page)
    await bee.page.locator('.card', { hasText: 'View only' }).waitFor(WAIT)

    // Removed, the note leaves Bee's device.
    await ada.page.click('dialog[open] button[title="Remove Bee Keeper"]')
    await ada.page.waitForFunction(() => document.querySelectorAll('dialog[open] .person').length === 1, null, WAIT)
    await syncUntil(bee.page, id => !window.__test.store.notesById.has(id), id)
    await bee.page.locator('.card', { hasText: 'Plan' }).waitFor({ state: 'detached', ...WAIT })
    expect(await toasts(ada.page)).not.toContain(FAILED_ON_PURPOSE)
  })

  it('declines one invitation, cancels another, and sends nothing for a blank address', async () => {
    const ada = await openClient(await newUser({ name: 'Ada Lovelace', email: 'ada2@example.com' }))
    const bee = await openClient(await newUser({ name: 'Bee Keeper', email: 'bee2@example.com' }))
    const declined = await knownNote(ada.page, 'Not for Bee')
    const id = await knownNote(ada.page, 'Pending')

    await shareFromEditor(ada.page, declined)
    await invite(ada.page, 'bee2@example.com', 'viewer')
    await closeDialog(ada.page)
    await closeNote(ada.page)
    const banner = bee.page.locator('.main > .banner', { hasText: 'Ada Lovelace shared the note "Not for Bee" with you (view only).' })
    await banner.waitFor(WAIT)
    await bee.page.click('.main > .banner >> text=Decline')
    await banner.waitFor({ state: 'detached', ...WAIT })
    expect((await call(standIn.notesUrl, 'GET', '/api/invites', { token: bee.user.token })).body).toEqual([])
    expect(await toasts(bee.page)).toEqual([])
    expect(await bee.page.evaluate(id => window.__test.store.notesById.has(id), declined)).toBe(false)
    // Declined, not accepted: the owner has no new member, and Bee's next sync brings nothing.
    expect(await shareInfo(ada.user, declined)).toMatchObject({ people: [], invites: [] })
    await bee.page.evaluate(() => window.__test.engine.syncNow())
    await bee.page.waitForSelector('button.sync[data-state=synced]', WAIT)
    expect(await bee.page.evaluate(id => window.__test.store.notesById.has(id), declined)).toBe(false)

    await shareFromEditor(ada.page, id)
    const posts = []
    ada.page.on('request', request => { if (request.method() === 'POST' && request.url().includes('/share')) posts.push(request.url()) })
    for (const blank of ['', '   ']) {
      await ada.page.fill('dialog[open] input[type=email]', blank)
      await ada.page.click('dialog[open] button[type=submit]')
    }
    await invite(ada.page, 'nobody-yet@example.com')
    expect(posts).toHaveLength(1)
    await ada.page.click('dialog[open] .person.pending button[title="Cancel the invitation"]')
    await ada.page.locator('dialog[open] .person.pending').waitFor({ state: 'detached', ...WAIT })
    expect((await shareInfo(ada.user, id)).invites).toEqual([])
  })

  it('keeps the newer people list when the reply to an earlier load comes last', async () => {
    const ada = await openClient(await newUser({ name: 'Ada Lovelace' }))
    const id = await knownNote(ada.page, 'Slow list')
    // The first load's reply is fetched from the service at once and handed to the page only
    // when the test lets it go.
    let release
    const held = new Promise(resolve => { release = resolve })
    let first
    await ada.page.route(`**/api/notes/${id}/share`, async route => {
      if (route.request().method() !== 'GET' || first !== undefined) return route.fallback()
      first = route.request()
      const response = await route.fetch()
      await held
      await route.fulfill({ response })
    })
    await openNote(ada.page, id)
    await ada.page.getByRole('button', { name: 'Share' }).click()
    await ada.page.locator('dialog[open] .people-list', { hasText: 'Loading…' }).waitFor(WAIT)
    // Every state of the list from here on, to see that the invitation never goes from it.
    await ada.page.evaluate(() => {
      const list = document.querySelector('dialog[open] .people-list')
      window.shownLists = []
      new MutationObserver(() => window.shownLists.push(list.textContent)).observe(list, { childList: true, subtree: true })
    })
    await invite(ada.page, 'later@example.com')
    const finished = ada.page.waitForEvent('requestfinished', request => request === first)
    release()
    await finished
    // A request and a frame after the late reply landed, its handling is long done.
    await ada.page.evaluate(async () => {
      await fetch(location.href)
      await new Promise(resolve => requestAnimationFrame(resolve))
    })
    expect(await ada.page.locator('dialog[open] .person.pending').allTextContents()).toEqual([expect.stringContaining('later@example.com')])
    const shown = await ada.page.evaluate(() => window.shownLists)
    expect(shown.slice(shown.findIndex(text => text.includes('later@example.com')))
      .filter(text => !text.includes('later@example.com'))).toEqual([])
    await closeDialog(ada.page)
    await closeNote(ada.page)
  })

  it('shows a failed role change and then the role in force; refuses an unsynced note; says when offline', async () => {
    const ada = await openClient(await newUser({ name: 'Ada Lovelace', email: 'ada3@example.com' }))
    const beeUser = await newUser({ name: 'Bee Keeper', email: 'bee3@example.com' })
    const id = await knownNote(ada.page, 'Roles')
    const shared = await call(standIn.notesUrl, 'POST', `/api/notes/${id}/share`, { token: ada.user.token, body: { email: beeUser.email, role: 'editor' } })
    const invitation = (await call(standIn.notesUrl, 'GET', '/api/invites', { token: beeUser.token })).body[0]
    await call(standIn.notesUrl, 'POST', `/api/invites/${invitation.id}/accept`, { token: beeUser.token })
    expect(shared.status).toBe(200)

    await shareFromEditor(ada.page, id)
    await ada.page.locator('dialog[open] select[aria-label="What Bee Keeper can do"]').waitFor(WAIT)
    await call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 1, status: 500, path: `/api/notes/${id}/share/` } })
    await ada.page.selectOption('dialog[open] select[aria-label="What Bee Keeper can do"]', 'viewer')
    await waitToast(ada.page, FAILED_ON_PURPOSE)
    await ada.page.waitForFunction(() => document.querySelector('dialog[open] select[aria-label="What Bee Keeper can do"]').value === 'editor', null, WAIT)
    expect((await shareInfo(ada.user, id)).people[0].role).toBe('editor')
    await call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 1, status: 500, path: `/api/notes/${id}/share/` } })
    // A toast goes after a few seconds, so the first may be gone by the time the second comes:
    // the second is told apart by not being marked.
    await ada.page.evaluate(() => { for (const span of document.querySelectorAll('.toast span')) span.dataset.before = '' })
    await ada.page.click('dialog[open] button[title="Remove Bee Keeper"]')
    await ada.page.waitForFunction(failed => [...document.querySelectorAll('.toast span:not([data-before])')].some(span => span.textContent.includes(failed)), FAILED_ON_PURPOSE, WAIT)
    expect((await shareInfo(ada.user, id)).people).toHaveLength(1)
    await closeDialog(ada.page)
    await closeNote(ada.page)

    // Offline, the dialog opens for a note the service knows and says what is missing.
    await ada.context.setOffline(true)
    await openNote(ada.page, id)
    await ada.page.click('.ed-tools button[title="Share"]')
    await ada.page.locator('dialog[open] .people-list p', { hasText: "You're offline. Sharing needs a connection." }).waitFor(WAIT)
    await closeDialog(ada.page)
    await closeNote(ada.page)
    await ada.context.setOffline(false)
    await ada.page.waitForSelector('button.sync[data-state=synced]', WAIT)

    // A note the service has not taken yet cannot be shared; the tool says so and syncs.
    await call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 100000, status: 503, path: '/api/sync' } })
    const local = await ada.page.evaluate(() => window.__test.store.createNote({}).id)
    await openNote(ada.page, local)
    const syncs = []
    ada.page.on('request', request => { if (request.url().includes('/api/sync')) syncs.push(request.method()) })
    await ada.page.click('.ed-tools button[title="Share"]')
    await waitToast(ada.page, "Sharing works once the note has synced. Check you're online.")
    expect(await ada.page.$('dialog[open]')).toBeNull()
    await expect.poll(() => syncs.length, WAIT).toBeGreaterThan(0)
    await call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 0, status: 503 } })
  })

  it('lets someone who cannot share see roles as text and leave; shows names and titles as text', async () => {
    const ada = await newUser({ name: MARKUP, email: 'ada4@example.com' })
    const cy = await newUser({ name: 'Cy Viewer', email: 'cy4@example.com' })
    const bee = await openClient(await newUser({ name: 'Bee Keeper', email: 'bee4@example.com' }))
    // Ada writes the note from another device of hers.
    const entry = newNoteEntry({ title: MARKUP })
    const id = entry.id
    expect((await call(standIn.notesUrl, 'POST', '/api/sync', { token: ada.token, body: { notebooks: [], notes: [entry] } })).status).toBe(200)
    for (const [user, role] of [[bee.user, 'editor'], [cy, 'viewer']]) {
      await call(standIn.notesUrl, 'POST', `/api/notes/${id}/share`, { token: ada.token, body: { email: user.email, role } })
    }
    await call(standIn.notesUrl, 'POST', `/api/notes/${id}/share`, { token: ada.token, body: { email: 'pending4@example.com', role: 'viewer' } })
    const cyInvite = (await call(standIn.notesUrl, 'GET', '/api/invites', { token: cy.token })).body[0]
    await call(standIn.notesUrl, 'POST', `/api/invites/${cyInvite.id}/accept`, { token: cy.token })

    const sentence = `${MARKUP} shared the note "${MARKUP}" with you (you can edit).`
    await bee.page.locator('.main > .banner').waitFor(WAIT)
    expect(await bannerTexts(bee.page)).toEqual([sentence])
    expect(await bee.page.$('img[src="x"]')).toBeNull()
    await bee.page.click('.main > .banner >> text=Accept')
    await syncUntil(bee.page, id => window.__test.store.notesById.has(id), id)

    await shareFromEditor(bee.page, id)
    expect(await bee.page.textContent('dialog[open] .dlg-head h2')).toBe(`Share "${MARKUP}"`)
    expect(await bee.page.isHidden('dialog[open] form.share-form')).toBe(true)
    expect(await dialogRows(bee.page)).toEqual([
      { lines: [MARKUP, 'ada4@example.com'], role: 'Owner', buttons: [] },
      { lines: ['Bee Keeper (you)', 'bee4@example.com'], role: 'Can edit', buttons: ['Leave'] },
      { lines: ['Cy Viewer', 'cy4@example.com'], role: 'Can view', buttons: [] }
    ])
    expect(await bee.page.evaluate(() => [document.querySelectorAll('img[src="x"]').length, window.__ran])).toEqual([0, undefined])

    await bee.page.click('dialog[open] button[title="Leave"]')
    await bee.page.locator('dialog[open] .people-list p', { hasText: "That note isn't there any more." }).waitFor(WAIT)
    await syncUntil(bee.page, id => !window.__test.store.notesById.has(id), id)
    expect((await shareInfo(ada, id)).people.map(p => p.name)).toEqual(['Cy Viewer'])
  })
})


/** Screenshots of the page in light, dark and narrow, to be looked at. */
async function shoot (page, name) {
  fs.mkdirSync(SHOTS, { recursive: true })
  for (const [look, scheme, size] of [['light', 'light', [1200, 800]], ['dark', 'dark', [1200, 800]], ['narrow', 'light', [400, 760]]]) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' })
    await page.setViewportSize({ width: size[0], height: size[1] })
    await page.screenshot({ path: path.join(SHOTS, `${name}-${look}.png`) })
  }
  await page.emulateMedia({ colorScheme: 'light' })
  await page.setViewportSize({ width: 1200, height: 800 })
}

describe('sharing a notebook', { timeout: SLOW }, () => {
  it('shares from the head and the menu; a viewer gets its notes without a composer', async () => {
    const ada = await openClient(await newUser({ name: 'Ada Lovelace', email: 'ada5@example.com' }))
    const bee = await openClient(await newUser({ name: 'Bee Keeper', email: 'bee5@example.com' }))
    const notebook = await ada.page.evaluate(() => {
      const { store } = window.__test
      const notebook = store.createNotebook('Recipes')
      store.createNote({ notebook: notebook.id, init: doc => doc.getText('title').insert(0, 'Soup') })
      return notebook.id
    })
    await syncUntil(ada.page, id => window.__test.store.notebooksById.get(id)?.known === true &&
      [...window.__test.store.notesById.values()].every(note => note.known), notebook)
    await ada.page.evaluate(id => { location.hash = '#/notebook/' + id }, notebook)
    await ada.page.click('.main-head .head-actions button.btn:has-text("Share")')
    await ada.page.locator('dialog[open] .people-list .person').first().waitFor(WAIT)
    expect(await ada.page.textContent('dialog[open] .dlg-head h2')).toBe('Share "Recipes"')
    expect(await ada.page.$$eval('dialog[open] .dlg-body > p', lines => lines.map(line => line.textContent))).toEqual([
      'Everyone you add sees every note in this notebook, and new notes added to it.',
      'They accept with the Tessik ID that has this email address (they can make one for free). Nobody else can see it.'
    ])
    await invite(ada.page, 'bee5@example.com', 'viewer')
    await invite(ada.page, 'someone.with.a.long.address@example.com', 'editor')
    await closeDialog(ada.page)

    const banner = bee.page.locator('.main > .banner', { hasText: 'Ada Lovelace shared the notebook "Recipes" with you (view only).' })
    await banner.waitFor(WAIT)
    await shoot(bee.page, 'banner')
    await bee.page.click('.main > .banner >> text=Accept')
    await waitToast(bee.page, 'Notebook added')
    await syncUntil(bee.page, id => window.__test.store.notebooksById.has(id) &&
      [...window.__test.store.notesById.values()].some(note => note.preview.title === 'Soup'), notebook)
    await bee.page.evaluate(id => { location.hash = '#/notebook/' + id }, notebook)
    await bee.page.locator('.card', { hasText: 'Soup' }).waitFor(WAIT)
    expect(await bee.page.$('.main .composer')).toBeNull()
    expect(await bee.page.$('.main-head .head-actions button.btn')).toBeNull()
    await bee.page.click('.main-head button[title="Notebook options"]')
    expect(await bee.page.$$eval('.menu .menu-item', items => items.map(item => item.textContent))).not.toContain('Share')

    await ada.page.click('.main-head button[title="Notebook options"]')
    const items = await ada.page.$$eval('.menu .menu-item', items => items.map(item => item.textContent))
    expect(items.slice(0, 2)).toEqual(['Rename', 'Share'])
    await ada.page.click('.menu .menu-item:has-text("Share")')
    await ada.page.locator('dialog[open] .person:not(.pending) select').waitFor(WAIT)
    expect(await dialogRows(ada.page)).toEqual([
      { lines: ['Ada Lovelace (you)', 'ada5@example.com'], role: 'Owner', buttons: [] },
      { lines: ['Bee Keeper', 'bee5@example.com'], role: 'viewer', buttons: ['Remove Bee Keeper'] },
      { lines: ['someone.with.a.long.address@example.com', 'Invited · can edit · waiting for them to accept'], role: null, buttons: ['Cancel the invitation'] }
    ])
    await shoot(ada.page, 'dialog')
  })
})

describe('an invitation whose name and title are hostile text', () => {
  /** Where each of the banner's own words and a few letters of them are drawn. */
  const ownWords = page => page.$eval('.main > .banner .banner-text', text => {
    const place = (node, start, end) => {
      const range = document.createRange()
      range.setStart(node, start)
      range.setEnd(node, end)
      const box = range.getBoundingClientRect()
      return { left: Math.round(box.left), top: Math.round(box.top) }
    }
    const nodes = [...text.childNodes].filter(node => node.nodeType === Node.TEXT_NODE)
    const find = word => nodes.find(node => node.data === word)
    return {
      words: [' shared ', 'the note', ' with you (', 'you can edit'].map(word => place(find(word), 0, word.length)),
      // "s", "h" and "a" of "shared", one by one
      letters: [1, 2, 3].map(index => place(find(' shared '), index, index + 1))
    }
  })

  it('keeps the banner\'s own words in their order, and a long unbroken name inside it, light, dark and narrow', async () => {
    const bee = await newUser({ name: 'Bee Keeper', email: 'bee6@example.com' })
    const eve = device(standIn.notesUrl, await newUser({ name: 'Eve \u202Ereversed', email: 'eve6@example.com' }))
    const entry = newNoteEntry({ title: 'Plan \u202E\u2067 tail' })
    expect((await eve.push([entry])).body.errors).toEqual([])
    expect((await eve.post(`/api/notes/${entry.id}/share`, { email: bee.email, role: 'editor' })).status).toBe(200)
    const { page } = await openClient(bee)
    const banner = page.locator('.main > .banner', { hasText: 'shared the note' })
    await banner.waitFor(WAIT)
    const { words, letters } = await ownWords(page)
    expect(words.every(word => word.top === words[0].top)).toBe(true)
    expect(words.map(word => word.left)).toEqual([...words.map(word => word.left)].sort((a, b) => a - b))
    expect(letters.map(letter => letter.left)).toEqual([...letters.map(letter => letter.left)].sort((a, b) => a - b))
    await shoot(page, 'banner-bidi')

    // A name and a title of one word each, far wider than a narrow window.
    const long = device(standIn.notesUrl, await newUser({ name: 'M'.repeat(100), email: 'long6@example.com' }))
    const wide = newNoteEntry({ title: 'W'.repeat(300) })
    expect((await long.push([wide])).body.errors).toEqual([])
    expect((await long.post(`/api/notes/${wide.id}/share`, { email: bee.email, role: 'viewer' })).status).toBe(200)
    await page.reload()
    await page.locator('.main > .banner', { hasText: 'W'.repeat(300) }).waitFor(WAIT)
    for (const width of [1200, 460]) {
      await page.setViewportSize({ width, height: 800 })
      const fits = await page.$$eval('.main > .banner', banners => banners.map(banner => {
        const outer = banner.getBoundingClientRect()
        return [...banner.querySelectorAll('.banner-text, .banner-text bdi')].every(inner => {
          const box = inner.getBoundingClientRect()
          return box.right <= outer.right + 0.5 && inner.scrollWidth <= inner.clientWidth + 1
        })
      }))
      expect(fits).toEqual([true, true])
      expect(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth)).toBe(true)
    }
    await page.setViewportSize({ width: 1200, height: 800 })
    await shoot(page, 'banner-long')
    for (const [look, scheme] of [['narrow-dark', 'dark']]) {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' })
      await page.setViewportSize({ width: 460, height: 800 })
      await page.screenshot({ path: path.join(SHOTS, `banner-long-${look}.png`) })
    }
  }, SLOW)
})
