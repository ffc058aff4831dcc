import { createHash } from 'node:crypto'
import { cpSync, existsSync, readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { defineConfig } from 'vite'

// One source for the hosts the client talks to; CMake reads the same file for the page policy.
const profiles = JSON.parse(readFileSync(resolve(import.meta.dirname, 'manifest/profiles.json'), 'utf8'))
const profileName = process.env.TESSIK_PROFILE || 'local'
const profile = profiles[profileName]
if (!profile) throw new Error(`Unknown build profile "${profileName}"`)

const clientDir = resolve(import.meta.dirname, 'client')

// Images, fonts and the cookie-settings script are served exactly as they are.
const STATIC_FOLDERS = ['img', 'fonts', 'cookie-notice']
// So is the web manifest beside the page. The service worker is made by the web build alone.
const STATIC_FILES = ['manifest.webmanifest']
// What the service worker keeps besides the bundle's scripts and stylesheet, as served.
const WORKER_STATIC_FILES = [
  '/manifest.webmanifest', '/img/notes-icon.svg', '/img/icon-192.png', '/img/tessik-notes-light.svg',
  '/img/tessik-notes-dark.svg', '/fonts/bricolage.ttf', '/fonts/atkinson-next.ttf',
]

// The libraries go into chunks of their own, which the page preloads beside the entry module:
// they change less often than the client and load in parallel with it.
const LIBRARY_CHUNKS = [
  { name: 'yjs', test: /[\\/]node_modules[\\/](yjs|lib0|y-protocols)[\\/]/ },
  { name: 'html', test: /[\\/]node_modules[\\/](@tiptap|prosemirror-[a-z-]+|linkifyjs|orderedmap|rope-sequence|w3c-keyname|y-prosemirror)[\\/]/ },
]

/** Copies the static folders and files beside the built page. */
function copyStaticFolders () {
  let target = ''
  return {
    name: 'tessik-static-folders',
    configResolved (config) { target = config.build.outDir },
    closeBundle () {
      for (const folder of STATIC_FOLDERS) {
        const from = resolve(clientDir, folder)
        if (existsSync(from)) cpSync(from, resolve(target, folder), { recursive: true })
      }
      for (const file of STATIC_FILES) {
        const from = resolve(clientDir, file)
        if (existsSync(from)) cpSync(from, resolve(target, file))
      }
    },
  }
}

/**
 * Writes "sw.js" from client/sw.js with the list of files to keep and a version of twelve hex
 * digits taken from the bundle and those files, so every change of the app makes a new cache.
 */
function serviceWorker () {
  const source = resolve(clientDir, 'sw.js')
  return {
    name: 'tessik-service-worker',
    apply: 'build',
    generateBundle (_options, bundle) {
      const names = Object.keys(bundle).sort()
      const bundled = names.filter(name => name.startsWith('assets/') && /\.(js|css)$/.test(name)).map(name => '/' + name)
      const hash = createHash('sha256')
      for (const name of names) {
        const item = bundle[name]
        hash.update(name).update(item.type === 'chunk' ? item.code : item.source)
      }
      for (const file of WORKER_STATIC_FILES) hash.update(file).update(readFileSync(resolve(clientDir, file.slice(1))))
      const version = hash.digest('hex').slice(0, 12)
      const files = ['/', ...WORKER_STATIC_FILES, ...bundled]
      const text = readFileSync(source, 'utf8')
      const built = text
        .replace(/^const VERSION = .*$/m, `const VERSION = ${JSON.stringify(version)}`)
        .replace(/^const FILES = .*$/m, `const FILES = ${JSON.stringify(files)}`)
      if (built === text || !built.includes(version) || !built.includes('"/assets/')) {
        throw new Error('client/sw.js lost the lines the web build writes its version and files into.')
      }
      this.emitFile({ type: 'asset', fileName: 'sw.js', source: built })
    },
  }
}

// `vite build --mode web` builds the client for the browser: into client-web (or
// TESSIK_CLIENT_DIST) with its service worker. Every other build is the desktop program's.
export default defineConfig(({ mode }) => {
  const web = mode === 'web'
  const outDir = resolve(import.meta.dirname, process.env.TESSIK_CLIENT_DIST || (web ? 'client-web' : 'client-dist'))
  return {
    root: clientDir,
    base: './',
    publicDir: false,
    define: {
      __TESSIK_NOTES_ORIGIN__: JSON.stringify(profile.notesOrigin),
      __TESSIK_IDENTITY_ORIGIN__: JSON.stringify(profile.identityOrigin),
      __TESSIK_MAKER_DOMAIN__: JSON.stringify(profile.makerDomain),
      __TESSIK_VERSION__: JSON.stringify('1.0.0'),
      __TESSIK_LINKS__: JSON.stringify(profile.aboutLinks),
    },
    build: {
      outDir,
      emptyOutDir: true,
      assetsInlineLimit: 0,
      target: 'es2022',
      rolldownOptions: {
        output: { codeSplitting: { groups: LIBRARY_CHUNKS } },
      },
    },
    plugins: web ? [copyStaticFolders(), serviceWorker()] : [copyStaticFolders()],
  }
})
