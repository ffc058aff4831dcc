// Fills the account's store on this origin the way the client does: the token is stored, the
// store opened and loaded, and the client's own sync engine pulls every note. Its native call
// comes once the first sync is over and every note is stored.
import { loadAll, notesById, openStore, setCurrentUser } from '../../../../client/store/index.js'
import { setToken } from '../../../../client/sync/api.js'
import { onSyncStatus, startSync, syncNow } from '../../../../client/sync/engine.js'

// eslint-disable-next-line no-undef
const user = __BENCH_USER__
// eslint-disable-next-line no-undef
const expected = __BENCH_COUNT__

setToken(user.token)
localStorage.setItem('tessik-notes-me', JSON.stringify({ sub: user.sub, name: user.name, email: user.email, email_verified: true }))
setCurrentUser({ sub: user.sub, name: user.name, email: user.email, email_verified: true })
await openStore(user.sub)
await loadAll()
// One run pulls a bounded number of pages, so a large account takes several: sync again after
// each "synced" until every note is in.
const MAX_RUNS = 100
let runs = 0
await new Promise((resolve, reject) => {
  onSyncStatus((state, detail) => {
    if (state === 'error') reject(new Error(detail))
    if (state !== 'synced') return
    if (notesById.size >= expected) resolve()
    else if (++runs >= MAX_RUNS) reject(new Error(`only ${notesById.size} of ${expected} notes after ${runs} runs`))
    else setTimeout(syncNow, 0)
  })
  startSync()
})
document.getElementById('app').textContent = `${notesById.size} notes`
if (notesById.size < expected) throw new Error(`only ${notesById.size} of ${expected} notes`)
await globalThis.__SHELL__.core.invoke('app_ready')
