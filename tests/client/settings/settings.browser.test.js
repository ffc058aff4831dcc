// The settings dialog in Debian's Chromium against the real stand-in on loopback. The desktop
// shell cannot run here, so its bridge is a test double that records every command in Node.
// Features not yet in the checkout (importers, export, notifications) are small fakes loaded
// through the test page's feature loader (browser/features.js); the real ones are used where
// they exist, and the test says which fakes ran.

import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { strFromU8, unzipSync } from 'fflate'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { launchWithShell, serveTestPage, signInPage, watchErrors } from '../support/browser.js'
import { addDevice, call, makeUser, startStandIn } from '../../service/helpers.js'

const HERE = import.meta.dirname
const REPO = path.resolve(HERE, '../../..')
const SHOTS = process.env.TESSIK_SHOTS_DIR ?? path.join(os.tmpdir(), 'tessik-settings-shots')
const WAIT = 20_000
const DEAD_SERVER = 'http://127.0.0.1:9'
const SERVER_KEY = 'tessik-notes-server'
const LINKS = JSON.parse(fs.readFileSync(path.join(REPO, 'manifest/profiles.json'), 'utf8')).local.aboutLinks

const ENEX = `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">
<en-export export-date="20260101T000000Z" application="Evernote" version="10">
<note><title>Shopping</title><content><![CDATA[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note><div>Milk</div></en-note>]]></content>
<created>20260101T100000Z</created><updated>20260102T100000Z</updated></note>
</en-export>
`

let testPage
let pageUrl
let pageOrigin
let fixtures

beforeAll(async () => {
  testPage = await serveTestPage({
    root: path.join(HERE, 'browser'),
    input: path.join(HERE, 'browser/page.html'),
    define: { __TESSIK_LINKS__: JSON.stringify(LINKS) },
    alias: { './features.js': path.join(HERE, 'browser/features.js') },
    folders: ['img', 'fonts', 'cookie-notice']
  })
  pageOrigin = testPage.origin
  pageUrl = testPage.url
  fixtures = fs.mkdtempSync(path.join(os.tmpdir(), 'tessik-settings-files-'))
  fs.writeFileSync(path.join(fixtures, 'Groceries.enex'), ENEX)
  fs.writeFileSync(path.join(fixtures, 'takeout.zip'), Buffer.from('PK\u0005\u0006' + '\0'.repeat(18), 'binary'))
  fs.mkdirSync(SHOTS, { recursive: true })
})

afterAll(async () => {
  await testPage?.close()
  if (fixtures) fs.rmSync(fixtures, { recursive: true, force: true })
})

// Test double of the shell's two bridge objects, and a count of permission questions.
const FAKE_SHELL = `
const invoke = async (command, args) => {
  const answer = await window.__shellCall(command, args ?? null)
  if (answer.err !== undefined) throw answer.err
  return answer.ok
}
window.__SHELL__ = { core: { invoke }, event: { listen: async () => () => {} } }
window.__SHELL_IPC__ = { invoke }
window.__permissionAsks = 0
if (window.Notification) {
  Notification.requestPermission = async () => { window.__permissionAsks++; return 'denied' }
}
`

let standIn
let browser
let shellCalls
let errors

beforeEach(async () => {
  standIn = await startStandIn({ allowOrigins: [pageOrigin] })
  browser = await launchWithShell({ shell: FAKE_SHELL, notesUrl: standIn.notesUrl, viewport: { width: 1200, height: 860 } })
  shellCalls = browser.calls
})

afterEach(async () => {
  await browser?.close()
  await standIn?.close()
})

const commands = name => shellCalls.filter(entry => entry.command === name)
const pageErrors = () => errors.filter(text => !text.startsWith('Failed to load resource'))

/** The app signed in as `user`, at its Notes view. */
async function openApp (user) {
  const page = await browser.context.newPage()
  errors = watchErrors(page)
  await page.goto(pageUrl)
  await signInPage(page, user.token, WAIT)
  return page
}

/** Opens Settings from the account menu, as a user does; resolves when both blocks have loaded. */
async function openSettings (page) {
  await page.click('button.avatar')
  await page.click('text=Settings, import and export')
  await page.waitForSelector('dialog.settings[open]', { timeout: WAIT })
  await page.waitForFunction(() => {
    const blocks = document.querySelectorAll('dialog.settings .set-block')
    return blocks.length === 2 && !blocks[0].textContent.includes('Loading…') && blocks[1].childElementCount > 0
  }, null, { timeout: WAIT })
}

const dialogText = (page, selector) => page.locator('dialog.settings ' + selector).allTextContents()

describe('the settings dialog', { timeout: 150_000 }, () => {
  it('shows the account, storage use and devices, signs another device out and closes back to the view', async () => {
    const user = await makeUser(standIn.notesUrl, { name: 'Ada Lovelace', email: 'ada@example.com', device: 'Tessik Notes (desktop, Linux)' })
    await addDevice(standIn.notesUrl, user, 'Chrome on Mac')
    const page = await openApp(user)
    await openSettings(page)
    expect(await page.evaluate(() => location.hash)).toBe('#/settings')
    expect(await dialogText(page, 'h2')).toEqual(['Settings'])
    expect(await dialogText(page, 'h3')).toEqual([
      'Account', 'Reminders', 'Import from Google Keep', 'Import from Evernote', 'Export', 'Signed in on', 'About'
    ])

    const account = page.locator('dialog.settings .set-block').first()
    expect(await account.locator('b').textContent()).toBe('Ada Lovelace')
    expect(await account.locator('.muted').first().textContent()).toBe('ada@example.com')
    expect(await account.locator('p.small').textContent()).toBe('0 notes · files use 0 B of 1.0 GB (up to 25 MB each)')
    const storage = await account.locator('progress.storage').evaluate(bar => [bar.max, bar.value])
    expect(storage).toEqual([1024 ** 3, 0])

    const rows = page.locator('dialog.settings .set-block').nth(1).locator('.row')
    expect(await rows.count()).toBe(2)
    const current = rows.filter({ hasText: '(this one)' })
    expect(await current.locator('.grow > div').first().textContent()).toBe('Tessik Notes (desktop, Linux) (this one)')
    expect(await current.locator('button').count()).toBe(0)
    const other = rows.filter({ hasText: 'Chrome on Mac' })
    expect(await other.locator('.muted').textContent()).toMatch(/^Last used Today, \d\d:\d\d$/)
    await other.locator('button', { hasText: 'Sign out' }).click()
    await page.waitForSelector('.toast:has-text("Signed out there")', { timeout: WAIT })
    await page.waitForFunction(() => document.querySelectorAll('dialog.settings .set-block')[1].querySelectorAll('.row').length === 1, null, { timeout: WAIT })
    const left = await call(standIn.notesUrl, 'GET', '/api/sessions', { token: user.token })
    expect(left.body.map(entry => entry.label)).toEqual(['Tessik Notes (desktop, Linux)'])

    expect(await page.locator('.import-out').evaluateAll(outputs => outputs.map(output => output.childElementCount))).toEqual([0, 0])
    expect(await page.locator('.import-out').evaluateAll(outputs => outputs.map(output => output.checkVisibility()))).toEqual([false, false])
    await page.click('dialog.settings .dlg-head button[aria-label="Close"]')
    await page.waitForFunction(() => !document.querySelector('dialog.settings'), null, { timeout: WAIT })
    expect(await page.evaluate(() => location.hash)).toBe('#/notes')
    expect(pageErrors()).toEqual([])
  })

  it('offline: the known name and e-mail with the offline lines', async () => {
    const user = await makeUser(standIn.notesUrl, { name: 'Grace Hopper', email: 'grace@example.com' })
    const page = await openApp(user)
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [SERVER_KEY, DEAD_SERVER])
    await page.reload()
    await page.waitForSelector('header.topbar', { timeout: WAIT })
    await openSettings(page)
    const blocks = page.locator('dialog.settings .set-block')
    expect(await blocks.first().locator('b').textContent()).toBe('Grace Hopper')
    expect(await blocks.first().locator('p.muted.small').textContent()).toBe("Offline: storage use shows when you're online.")
    expect(await blocks.nth(1).textContent()).toBe("Shows when you're online.")
  })

  it('a refused sign-out elsewhere leaves the list as it was', async () => {
    const user = await makeUser(standIn.notesUrl)
    await addDevice(standIn.notesUrl, user, 'Old phone')
    const page = await openApp(user)
    await openSettings(page)
    await call(standIn.notesUrl, 'POST', '/test/fail', { body: { count: 1, status: 500, path: '/api/sessions/' } })
    await page.locator('dialog.settings .row', { hasText: 'Old phone' }).locator('button').click()
    // The failed request is what the page waits on; then nothing changes and no toast shows.
    await page.waitForFunction(() => performance.getEntriesByType('resource').some(entry => entry.name.includes('/api/sessions/')), null, { timeout: WAIT })
    expect(await page.locator('dialog.settings .row').count()).toBe(2)
    expect(await page.locator('.toast:has-text("Signed out there")').count()).toBe(0)
  })

  it('imports the same Evernote file twice, showing progress and the result each time', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await openApp(user)
    await openSettings(page)
    expect(await page.locator('dialog.settings select').evaluateAll(selects => selects.map(select => select.value)))
      .toEqual(['', 'per-file'])
    const input = page.locator('dialog.settings input[type=file][accept=".enex"]')
    expect(await input.evaluate(node => [node.hidden, node.multiple])).toEqual([true, true])
    // Each select stands as high as the button beside it, drawn by the page rather than the engine.
    expect(await page.locator('dialog.settings .row-wrap').evaluateAll(rows => rows.map(row => {
      const select = row.querySelector('select')
      return [select.getBoundingClientRect().height - row.querySelector('button.btn').getBoundingClientRect().height,
        getComputedStyle(select).appearance]
    }))).toEqual([[0, 'none'], [0, 'none']])
    const result = page.locator('.import-out p.good')
    for (const round of [1, 2]) {
      await input.setInputFiles(path.join(fixtures, 'Groceries.enex'))
      await result.waitFor({ timeout: WAIT })
      expect(await result.textContent()).toMatch(/^ Imported 1 note and \d+ files?\. They sync to your other devices when you're online\.$/)
      await page.waitForFunction(count => window.__test.store.notesById.size === count, round, { timeout: WAIT })
      // The account line, open all the while, takes the imported note in once it has synced.
      await page.locator('dialog.settings .set-block p.small', { hasText: round === 1 ? /^1 note · / : /^2 notes · / }).waitFor({ timeout: WAIT })
      if (round === 1) await page.evaluate(() => document.querySelector('.import-out').replaceChildren())
    }
    expect(await input.evaluate(node => node.value)).toBe('')
    const fakes = await page.evaluate(() => window.__fakeFeatures)
    console.info('features faked in this run: ' + (fakes.join(', ') || 'none'))
  })

  it('shows each import\'s result in its own section, a refused file first with the parser\'s reason', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await openApp(user)
    await openSettings(page)
    const broken = path.join(fixtures, 'Fish.enex')
    fs.writeFileSync(broken, ENEX.replace('</title>', ' & chips</title>'))
    const keepOut = page.locator('section', { hasText: 'Import from Google Keep' }).locator('.import-out')
    const enexOut = page.locator('section', { hasText: 'Import from Evernote' }).locator('.import-out')
    await page.locator('dialog.settings input[accept=".zip,application/zip"]').setInputFiles(path.join(fixtures, 'takeout.zip'))
    await keepOut.locator('p.bad').waitFor({ timeout: WAIT })
    await page.locator('dialog.settings input[accept=".enex"]').setInputFiles([broken, path.join(fixtures, 'Groceries.enex')])
    await enexOut.locator('p.good').waitFor({ timeout: WAIT })
    const lines = await enexOut.locator(':scope > p').evaluateAll(nodes => nodes.map(node => [node.className, node.textContent]))
    expect(lines).toEqual([
      ['bad', expect.stringMatching(/^Couldn't import Fish\.enex: not well-formed XML: error on line \d+ at column \d+: \S/)],
      ['good', " Imported 1 note and 0 files. They sync to your other devices when you're online."]
    ])
    expect(await enexOut.locator('details').count()).toBe(0)
    // The Keep result is still there, under Keep.
    expect(await keepOut.locator('p.bad').count()).toBe(1)
    for (const theme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: theme })
      await page.setViewportSize({ width: 460, height: 900 })
      await enexOut.scrollIntoViewIfNeeded()
      await page.screenshot({ path: path.join(SHOTS, `import-report-${theme}-460.png`) })
    }
  })

  it('a failing Keep import shows its message', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await openApp(user)
    await openSettings(page)
    await page.locator('dialog.settings input[type=file][accept=".zip,application/zip"]').setInputFiles(path.join(fixtures, 'takeout.zip'))
    const failure = page.locator('.import-out p.bad')
    await failure.waitFor({ timeout: WAIT })
    expect((await failure.textContent()).length).toBeGreaterThan(0)
    expect(await page.locator('.import-out progress').count()).toBe(0)
  })

  it('exports all notes but the binned through save_file, and turns notifications on without asking', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await openApp(user)
    const ids = await page.evaluate(() => {
      const { createNote } = window.__test.store
      const title = text => doc => doc.getText('title').insert(0, text)
      return [createNote({ kind: 'note', init: title('Kept') }).id, createNote({ kind: 'note', binned: true, init: title('Binned') }).id]
    })
    await openSettings(page)
    await page.click('dialog.settings button:has-text("Export all my notes")')
    const deadline = Date.now() + WAIT
    while (commands('save_file').length === 0 && Date.now() < deadline) await new Promise(resolve => setTimeout(resolve, 20))
    const [saved] = commands('save_file')
    expect(saved.args.name).toMatch(/^Tessik Notes \d{4}-\d{2}-\d{2}\.zip$/)
    expect(saved.args.name.slice(13, 23)).toBe(new Date().toISOString().slice(0, 10))
    const files = unzipSync(new Uint8Array(saved.args.bytes))
    const index = strFromU8(files['notes.json'])
    expect(index).toContain(ids[0])
    expect(index).not.toContain(ids[1])

    await page.click('dialog.settings button:has-text("Turn on notifications")')
    await page.waitForSelector(".toast:has-text(\"Tessik Notes shows reminders while it's running (it keeps running in the tray).\")", { timeout: WAIT })
    expect(await page.evaluate(() => window.__permissionAsks)).toBe(0)
    expect(pageErrors()).toEqual([])
  })

  it('About names the version and opens its links outside; Cookies opens one cookie dialog', async () => {
    const user = await makeUser(standIn.notesUrl)
    const page = await openApp(user)
    await openSettings(page)
    const about = page.locator('dialog.settings section').last()
    expect(await about.locator('p.muted').textContent())
      .toBe('Tessik Notes 1.0.0 (desktop). Your notes are kept on this device and synced, encrypted, to Tessik in the UK.')
    expect(await about.locator('p.small:not(.muted)').textContent()).toBe('notes.tessik.uk · Privacy · Cookies · My Tessik account')
    const pagesBefore = browser.context.pages().length
    for (const [text, url] of [['notes.tessik.uk', LINKS.site], ['Privacy', LINKS.privacy], ['My Tessik account', LINKS.account]]) {
      await about.locator('a', { hasText: text }).click()
      expect(commands('open_external').at(-1).args).toEqual({ url: new URL(url).href })
    }
    expect(page.url()).toBe(pageUrl + '#/settings')
    expect(browser.context.pages()).toHaveLength(pagesBefore)

    await about.locator('a', { hasText: 'Cookies' }).click()
    await page.waitForSelector('dialog.cookie-dlg[open]', { timeout: WAIT })
    expect(await page.locator('dialog.cookie-dlg').count()).toBe(1)
    expect(await page.locator('dialog.cookie-dlg h2').textContent()).toBe('Cookies and storage')
    expect(commands('open_external')).toHaveLength(3)
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => !document.querySelector('dialog.cookie-dlg'), null, { timeout: WAIT })
    expect(await page.locator('dialog.settings[open]').count()).toBe(1)
  })

  it('looks right in light, dark and narrow windows', async () => {
    const user = await makeUser(standIn.notesUrl, { name: 'Ada Lovelace', email: 'ada@example.com', device: 'Tessik Notes (desktop, Linux)' })
    await addDevice(standIn.notesUrl, user, 'Firefox on Windows')
    const page = await openApp(user)
    await openSettings(page)
    // A finished import, so the output shows in the pictures too.
    await page.locator('dialog.settings input[accept=".enex"]').setInputFiles(path.join(fixtures, 'Groceries.enex'))
    await page.locator('.import-out p.good').waitFor({ timeout: WAIT })
    for (const [name, scheme, width] of [['light', 'light', 1200], ['dark', 'dark', 1200], ['narrow', 'light', 420]]) {
      await page.emulateMedia({ colorScheme: /** @type {'light'|'dark'} */ (scheme) })
      await page.setViewportSize({ width, height: 860 })
      await page.screenshot({ path: path.join(SHOTS, `settings-${name}.png`) })
      await page.locator('dialog.settings section').last().scrollIntoViewIfNeeded()
      await page.screenshot({ path: path.join(SHOTS, `settings-${name}-end.png`) })
      await page.locator('dialog.settings h2').scrollIntoViewIfNeeded()
      const box = await page.locator('dialog.settings').boundingBox()
      expect(box.x).toBeGreaterThanOrEqual(0)
      expect(box.x + box.width).toBeLessThanOrEqual(width)
    }
  })
})
