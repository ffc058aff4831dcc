// The identity stand-in's own pages in Debian's Chromium, as the sign-in window shows them:
// Enter in a field presses the page's primary button, and Cancel still cancels. The app's
// loopback callback is answered by the test, which reads where the page sent the browser.

import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium } from '../client/support/browser.js'
import { makeUser, startStandIn } from './helpers.js'

const REDIRECT = 'http://127.0.0.1:53683/callback'

let standIn, browser
beforeAll(async () => {
  standIn = await startStandIn()
  browser = await launchChromium()
})
afterAll(async () => {
  await browser?.close()
  await standIn?.close()
})

/** The authorization page for a new request, in a fresh page; answers the page and the callback it reaches. */
async function openForm (signUp) {
  const page = await browser.context.newPage()
  /** @type {(url: URL) => void} */
  let reached
  const callback = new Promise(resolve => { reached = resolve })
  await page.route(REDIRECT + '**', route => {
    reached(new URL(route.request().url()))
    return route.fulfill({ status: 200, contentType: 'text/plain', body: 'back in the app' })
  })
  const query = new URLSearchParams({
    client_id: 'tessik-notes-desktop',
    redirect_uri: REDIRECT,
    response_type: 'code',
    scope: 'openid profile email offline_access',
    code_challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
    code_challenge_method: 'S256',
    state: 'st',
    ...(signUp ? { prompt: 'create' } : {})
  })
  await page.goto(`${standIn.identityUrl}/oauth/v2/authorize?${query}`)
  return { page, callback }
}

describe('the Tessik ID pages', () => {
  it('sign up with Enter in the last field', async () => {
    const { page, callback } = await openForm(true)
    await expect(page.locator('h1').textContent()).resolves.toBe('Create your Tessik ID')
    await page.fill('#name', 'Sam')
    await page.fill('#email', `${randomUUID().slice(0, 8)}@example.com`)
    await page.fill('#password', 'long enough pw')
    await page.press('#password', 'Enter')
    const url = await callback
    expect([url.searchParams.get('error'), url.searchParams.get('state')]).toEqual([null, 'st'])
    expect(url.searchParams.get('code')).toMatch(/./)
    await page.close()
  })

  it('sign in with Enter in the address field', async () => {
    const email = `${randomUUID().slice(0, 8)}@example.com`
    await makeUser(standIn.notesUrl, { email, name: 'Pat', password: 'correct horse battery' })
    const { page, callback } = await openForm(false)
    await page.fill('#email', email)
    await page.fill('#password', 'correct horse battery')
    await page.press('#email', 'Enter')
    const url = await callback
    expect(url.searchParams.get('error')).toBeNull()
    expect(url.searchParams.get('code')).toMatch(/./)
    await page.close()
  })

  it('still cancel with Cancel', async () => {
    const { page, callback } = await openForm(true)
    await page.click('text=Cancel')
    const url = await callback
    expect([url.searchParams.get('error'), url.searchParams.get('error_description')]).toEqual(['access_denied', 'Sign-in was cancelled.'])
    await page.close()
  })
})
