// The real client, started exactly as the program starts it, plus a handle on its store and
// shared state so that a test can set up records and read what the shell decided.
import '../../../../client/main.js'
import * as store from '../../../../client/store/index.js'
import * as sync from '../../../../client/sync/engine.js'
import { awarenessByNote } from '../../../../client/editor/presence.js'
import { ui } from '../../../../client/ui/state.js'

window.__test = { store, ui, sync, awarenessByNote }
