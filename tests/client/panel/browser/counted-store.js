// The real store, with its change subscriptions counted. Every "../store/index.js" of the client
// resolves here in the test page; all else is the store module itself.

import { onStoreChange as subscribe } from '../../../../client/store/index.js'

export * from '../../../../client/store/index.js'

window.__storeListeners = 0

/** The store's own `onStoreChange`, counting live subscriptions. */
export function onStoreChange (listener) {
  window.__storeListeners++
  const stop = subscribe(listener)
  let stopped = false
  return () => {
    if (!stopped) window.__storeListeners--
    stopped = true
    stop()
  }
}
