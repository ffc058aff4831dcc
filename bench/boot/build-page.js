// Builds one of the floor's pages for one account:
//   node bench/boot/build-page.js OUT loadall|render|seed USER_JSON COUNT
import { resolve } from 'node:path'
import { build } from 'vite'

const [outDir, page, userText, count] = process.argv.slice(2)
const here = import.meta.dirname
const root = page === 'loadall' ? resolve(here, 'pages') : resolve(here, 'pages', page)
const user = JSON.parse(userText)
await build({
  root,
  configFile: false,
  logLevel: 'warn',
  base: './',
  define: {
    __BENCH_SUB__: JSON.stringify(user.sub),
    __BENCH_USER__: JSON.stringify(user),
    __BENCH_COUNT__: String(Number(count)),
    __TESSIK_NOTES_ORIGIN__: JSON.stringify('http://127.0.0.1:8787')
  },
  build: { outDir: resolve(outDir), emptyOutDir: true, target: 'es2022', rollupOptions: { input: resolve(root, 'index.html') } }
})
