import './stylesheet.css'
import { boot } from './bridge/boot.js'
import { errorScreen } from './bridge/screens.js'
import { isNative } from './bridge/shell.js'

const NOTE_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/**
 * The web build's service worker: registered only off the native shells, and only where the
 * browser allows workers (https, or localhost). A failure leaves the app working without it.
 * A click on one of its notifications asks the page to open that note.
 */
function startServiceWorker () {
  const workers = globalThis.navigator?.serviceWorker
  if (!workers || isNative()) return
  if (location.protocol !== 'https:' && location.hostname !== 'localhost') return
  workers.register('/sw.js', { scope: '/' }).catch(() => {})
  workers.addEventListener('message', event => {
    const message = event.data
    if (message?.t === 'open' && typeof message.note === 'string' && NOTE_ID.test(message.note)) {
      location.hash = '#/note/' + message.note
    }
  })
}

startServiceWorker()
// A start that fails on the way (the store cannot be opened, say) ends on the error screen.
boot().catch(errorScreen)
