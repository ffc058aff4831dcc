import { cpSync, existsSync, readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { defineConfig } from 'vite'

// One source for the hosts the client talks to; CMake reads the same file for the page policy.
const profiles = JSON.parse(readFileSync(resolve(import.meta.dirname, 'manifest/profiles.json'), 'utf8'))
const profileName = process.env.TESSIK_PROFILE || 'local'
const profile = profiles[profileName]
if (!profile) throw new Error(`Unknown build profile "${profileName}"`)

const clientDir = resolve(import.meta.dirname, 'client')
const outDir = resolve(import.meta.dirname, process.env.TESSIK_CLIENT_DIST || 'client-dist')

// Images, fonts and the cookie-settings script are served exactly as they are.
const STATIC_FOLDERS = ['img', 'fonts', 'cookie-notice']
// So are the web-only files beside the page (the service worker comes with the web build's work).
const STATIC_FILES = ['manifest.webmanifest', 'sw.js']

// The libraries go into chunks of their own, which the page preloads beside the entry module:
// they change less often than the client and load in parallel with it.
const LIBRARY_CHUNKS = [
  { name: 'yjs', test: /[\\/]node_modules[\\/](yjs|lib0|y-protocols)[\\/]/ },
  { name: 'html', test: /[\\/]node_modules[\\/](@tiptap|prosemirror-[a-z-]+|linkifyjs|orderedmap|rope-sequence|w3c-keyname|y-prosemirror)[\\/]/ },
]

/** Copies the static folders and files beside the built page. */
function copyStaticFolders () {
  let target = outDir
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

export default defineConfig({
  root: clientDir,
  base: './',
  publicDir: false,
  define: {
    __TESSIK_NOTES_ORIGIN__: JSON.stringify(profile.notesOrigin),
    __TESSIK_IDENTITY_ORIGIN__: JSON.stringify(profile.identityOrigin),
    __TESSIK_MAKER_DOMAIN__: JSON.stringify(profile.makerDomain),
    __TESSIK_VERSION__: JSON.stringify('1.0.0'),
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
  plugins: [copyStaticFolders()],
})
