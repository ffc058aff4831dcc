// The real client, started as the program starts it, with handles on its store, sync and shared
// state. The desktop shell's bridge exists only inside the program, so a double stands in for it:
// it makes the client take its desktop paths (bearer token, service address from storage).
import * as Y from 'yjs'
import * as store from '../../../../client/store/index.js'
import * as engine from '../../../../client/sync/engine.js'
import { ui } from '../../../../client/ui/state.js'

window.__SHELL_IPC__ = { invoke: async () => null }
window.__test = { Y, store, engine, ui }
await import('../../../../client/main.js')
