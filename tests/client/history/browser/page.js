// The real client, started by its own boot against the stand-in, with the version history, the
// Evernote import and the editor panel handed to the test.
import '../../panel/browser/bridge-double.js'
import '../../../../client/stylesheet.css'
import * as Y from 'yjs'
import { boot } from '../../../../client/bridge/boot.js'
import * as panel from '../../../../client/editor/panel.js'
import * as history from '../../../../client/history/history.js'
import * as enex from '../../../../client/import/enex.js'
import * as store from '../../../../client/store/index.js'
import * as engine from '../../../../client/sync/engine.js'

/** Syncs until the note has nothing left to send and the last run ended well. */
async function syncedUp (id) {
  for (;;) {
    await engine.syncNow()
    const note = store.notesById.get(id)
    if (note?.known && note.dirty === 0 && Object.keys(note.pf).length === 0 && Object.keys(note.pu).length === 0 &&
      engine.syncStatus().state === 'synced') return
    await new Promise(resolve => setTimeout(resolve, 50))
  }
}

window.__test = { Y, panel, history, enex, store, engine, syncedUp }
boot().then(
  () => { window.__booted = true },
  error => { window.__bootError = String(error?.stack ?? error) }
)
