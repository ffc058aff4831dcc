// The real client, started exactly as the program starts it, plus a handle on its store, its
// shared state and the handlers boot gives the live channel, so that a test can set up records,
// read what the shell decided and see the frames that arrive.
import '../../../../client/main.js'
import * as store from '../../../../client/store/index.js'
import * as sync from '../../../../client/sync/engine.js'
import { syncHandlers } from '../../../../client/sync/handlers.js'
import { awarenessByNote } from '../../../../client/editor/presence.js'
import { ui } from '../../../../client/ui/state.js'

window.__test = { store, ui, sync, syncHandlers, awarenessByNote }
