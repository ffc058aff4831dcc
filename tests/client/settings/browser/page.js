// The real client, started as the program starts it, with a handle on its store.
import '../../../../client/main.js'
import * as store from '../../../../client/store/index.js'

window.__test = { store }
