// The floor's page with the one thing the client must do before it can draw: open the user's
// store and load every record of it. Its first native call comes after that.
import { loadAll, notesById, openStore } from '../../../client/store/index.js'

// eslint-disable-next-line no-undef
const sub = __BENCH_SUB__
// eslint-disable-next-line no-undef
const expected = __BENCH_COUNT__

await openStore(sub)
await loadAll()
document.getElementById('app').textContent = `${notesById.size} notes`
if (notesById.size < expected) throw new Error(`only ${notesById.size} of ${expected} notes`)
await globalThis.__SHELL__.core.invoke('app_ready')
