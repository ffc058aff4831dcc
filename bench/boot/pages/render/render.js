// The floor's page with loadAll and then the client's own first render of the Notes view into a
// main area as the shell builds it, with the stylesheet: what the cards cost in this engine,
// apart from the rest of boot. Its first native call comes after that render.
import '../../../../client/stylesheet.css'
import { loadAll, notesById, openStore, setCurrentUser } from '../../../../client/store/index.js'
import { el } from '../../../../client/ui/kit.js'
import { ui } from '../../../../client/ui/state.js'
import { renderMain } from '../../../../client/ui/views.js'

// eslint-disable-next-line no-undef
const user = __BENCH_USER__
// eslint-disable-next-line no-undef
const expected = __BENCH_COUNT__

setCurrentUser({ sub: user.sub, name: user.name ?? '', email: user.email ?? '', email_verified: Boolean(user.email_verified) })
await openStore(user.sub)
await loadAll()
if (notesById.size < expected) throw new Error(`only ${notesById.size} of ${expected} notes`)
ui.main = el('main', { class: 'main' })
ui.viewTitle = el('h1', { class: 'view-title' })
document.getElementById('app').replaceChildren(el('div', { class: 'body' }, ui.main))
renderMain()
await globalThis.__SHELL__.core.invoke('app_ready')
