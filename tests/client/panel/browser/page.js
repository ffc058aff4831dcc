// The real client, started by its own boot against the stand-in, with handles for the test.
import './bridge-double.js'
import '../../../../client/stylesheet.css'
import * as Y from 'yjs'
import { boot } from '../../../../client/bridge/boot.js'
import * as panel from '../../../../client/editor/panel.js'
import * as presence from '../../../../client/editor/presence.js'
import * as store from '../../../../client/store/index.js'
import * as files from '../../../../client/store/files.js'
import * as engine from '../../../../client/sync/engine.js'
import * as kit from '../../../../client/ui/kit.js'

window.__test = { Y, panel, presence, store, files, engine, kit }
boot().then(
  () => { window.__booted = true },
  error => { window.__bootError = String(error?.stack ?? error) }
)
