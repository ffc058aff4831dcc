import './stylesheet.css'
import { boot } from './bridge/boot.js'
import { errorScreen } from './bridge/screens.js'
import { isNative } from './platform/shell.js'

/**
 * The web build's service worker: registered only off the native shells, and only where the
 * browser allows workers (https, or localhost). A failure leaves the app working without it.
 * The reminders listen for its messages.
 */
function startServiceWorker () {
  const workers = globalThis.navigator?.serviceWorker
  if (!workers || isNative()) return
  if (location.protocol !== 'https:' && location.hostname !== 'localhost') return
  workers.register('/sw.js', { scope: '/' }).catch(() => {})
}

startServiceWorker()
// A start that fails on the way (the store cannot be opened, say) ends on the error screen.
boot().catch(errorScreen)
