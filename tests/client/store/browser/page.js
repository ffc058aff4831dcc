// The store as the client uses it, handed to the test through one global. The test drives it
// with page.evaluate and reads the real IndexedDB behind it.

import * as Y from 'yjs'
import * as store from '../../../../client/store/index.js'
import * as files from '../../../../client/store/files.js'
import { putNotes } from '../../../../client/store/db.js'

window.Y = Y
window.store = { ...store, ...files, putNotes }
window.storeReady = true
