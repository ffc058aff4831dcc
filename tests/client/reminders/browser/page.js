// The real client, started as the program starts it, with handles on its store and on the
// handlers boot gives the live channel, so a test can count the service's reminder frames.
import '../../../../client/main.js'
import * as store from '../../../../client/store/index.js'
import { syncHandlers } from '../../../../client/sync/handlers.js'

window.__test = { store, syncHandlers }
