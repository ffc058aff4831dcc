// Shared harness of the client's browser tests: a page built by Vite, served from loopback
// only, opened in Debian's Chromium through playwright-core. Each test file builds its own page.

import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { chromium } from 'playwright-core'
import { build } from 'vite'

export const CHROMIUM = '/usr/bin/chromium'
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'
]
const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.ico': 'image/x-icon', '.ttf': 'font/ttf', '.woff2': 'font/woff2',
  '.json': 'application/json', '.webmanifest': 'application/manifest+json', '.txt': 'text/plain'
}

/**
 * Builds a page with Vite into a fresh temporary folder and returns that folder.
 * @param {{ root: string, input: string|Record<string,string>, define?: Record<string,string>, alias?: Record<string,string>, minify?: boolean }} options
 */
export async function buildPage ({ root, input, define = {}, alias = {}, minify = true }) {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'client-page-'))
  await build({
    root,
    configFile: false,
    logLevel: 'silent',
    base: './',
    define: {
      __TESSIK_NOTES_ORIGIN__: JSON.stringify('http://127.0.0.1:8787'),
      __TESSIK_IDENTITY_ORIGIN__: JSON.stringify('https://localhost:8788'),
      __TESSIK_MAKER_DOMAIN__: JSON.stringify('localhost'),
      __TESSIK_VERSION__: JSON.stringify('1.0.0'),
      ...define
    },
    resolve: { alias },
    build: { outDir, emptyOutDir: true, minify, assetsInlineLimit: 0, target: 'es2022', rollupOptions: { input } }
  })
  return outDir
}

/**
 * Serves the files under `root` on 127.0.0.1 at a free port. Resolves to the server; its
 * address is `http://127.0.0.1:${server.address().port}/`.
 * @param {string} root
 */
export function servePage (root) {
  const httpServer = http.createServer((request, response) => {
    const file = path.join(root, path.normalize(decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname)))
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end()
      return
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' })
    response.end(fs.readFileSync(file))
  })
  return new Promise(resolve => httpServer.listen(0, '127.0.0.1', () => resolve(httpServer)))
}

/**
 * Starts Chromium with a fresh profile. Close it with `close()`, which also removes the profile.
 * @param {import('playwright-core').BrowserContextOptions} [options]
 */
export async function launchChromium (options = {}) {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`Chromium is needed at ${CHROMIUM} for the browser tests.`)
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'client-chromium-'))
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, ...options
  })
  return {
    context,
    profileDir,
    async close () {
      await context.close()
      fs.rmSync(profileDir, { recursive: true, force: true })
    }
  }
}

/** Collects a page's uncaught errors and console errors into `errors`. */
export function watchErrors (page, errors = []) {
  page.on('pageerror', error => errors.push(error.message))
  page.on('console', message => { if (message.type() === 'error') errors.push(message.text()) })
  return errors
}

const REPO = path.resolve(import.meta.dirname, '../../..')

/**
 * The whole client's test page, built and served: `buildPage`'s options, and the folders of
 * client/ (img, fonts…) the page loads beside its scripts. `close()` stops the server and
 * removes the build.
 * @param {{ root: string, input: string, folders?: string[], define?: Record<string,string>, alias?: Record<string,string> }} options
 */
export async function serveTestPage ({ folders = [], ...options }) {
  const dir = await buildPage(options)
  for (const folder of folders) fs.cpSync(path.join(REPO, 'client', folder), path.join(dir, folder), { recursive: true })
  const server = await servePage(dir)
  const origin = `http://127.0.0.1:${server.address().port}`
  return {
    dir,
    origin,
    url: origin + '/' + path.basename(options.input),
    async close () {
      await new Promise(resolve => server.close(resolve))
      fs.rmSync(dir, { recursive: true, force: true })
    }
  }
}

/**
 * Chromium for the client against the stand-in, with the shell's bridge replaced by a test
 * double: `shell` is the double's script, put into every page before its own, whose calls reach
 * Node as `__shellCall(command, args)`; each is recorded in `calls` and answered by `answer`
 * (by default `{ ok: null }`). Every page talks to the stand-in at `notesUrl` unless a test
 * stored another address first.
 * @param {{ shell: string, notesUrl: string, answer?: (command: string, args: any) => unknown, viewport?: { width: number, height: number } }} options
 */
export async function launchWithShell ({ shell, notesUrl, answer = () => ({ ok: null }), viewport = { width: 1200, height: 800 } }) {
  const browser = await launchChromium({ viewport })
  /** @type {{ command: string, args: any }[]} */
  const calls = []
  await browser.context.exposeFunction('__shellCall', async (command, args) => {
    calls.push({ command, args })
    return answer(command, args)
  })
  await browser.context.addInitScript(shell)
  await browser.context.addInitScript(([key, base]) => {
    if (localStorage.getItem(key) === null) localStorage.setItem(key, base)
  }, ['tessik-notes-server', notesUrl])
  return { ...browser, calls }
}

/**
 * Signs the page's device in with `token` (stored as the client keeps it, then a reload), and
 * waits for the app shell.
 * @param {import('playwright-core').Page} page
 * @param {string} token
 * @param {number} timeout
 */
export async function signInPage (page, token, timeout) {
  await page.evaluate(value => localStorage.setItem('tessik-notes-token', value), token)
  await page.reload()
  await page.waitForSelector('header.topbar', { timeout })
}
