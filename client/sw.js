// The web build's service worker: keeps the app's files for offline starts and shows reminders
// pushed by the notes service. The web build writes the version and the file list in; the desktop
// program never registers it and does not carry it.

const VERSION = 'unbuilt' // the web build writes the bundle's version here
const FILES = /** @type {string[]} */ ([]) // and the app's files here

const CACHE_PREFIX = 'tessik-notes-'
const CACHE = CACHE_PREFIX + VERSION
/** Paths the worker never answers: the service's own. */
const SERVICE_PATHS = ['/api/', '/auth/', '/internal/']
const ICON = '/img/icon-192.png'
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/** @type {any} */
const worker = self

worker.addEventListener('install', event => {
  event.waitUntil(caches.open(CACHE).then(cache => cache.addAll(FILES)).then(() => worker.skipWaiting()))
})

worker.addEventListener('activate', event => {
  event.waitUntil(caches.keys()
    .then(names => Promise.all(names
      .filter(name => name.startsWith(CACHE_PREFIX) && name !== CACHE)
      .map(name => caches.delete(name))))
    .then(() => worker.clients.claim()))
})

/**
 * Whether a reply to a navigation is the app's own page, the only one that may stand in for "/"
 * offline: another page of the origin must never replace the app.
 * @param {URL} url
 * @param {Response} response
 */
function isAppPage (url, response) {
  return url.pathname === '/' && response.ok && response.type === 'basic' &&
    (response.headers.get('content-type') ?? '').startsWith('text/html')
}

/** A navigation: the network first, the stored app page when the network fails. */
async function navigate (request, url) {
  try {
    const response = await fetch(request)
    if (isAppPage(url, response)) {
      // Stored before the page gets it, so the next offline start already has this copy.
      const copy = response.clone()
      await caches.open(CACHE).then(cache => cache.put('/', copy)).catch(() => {})
    }
    return response
  } catch (error) {
    const stored = await caches.match('/')
    if (stored) return stored
    throw error
  }
}

worker.addEventListener('fetch', event => {
  const request = event.request
  if (request.method !== 'GET') return
  const url = new URL(request.url)
  if (url.origin !== worker.location.origin) return
  if (SERVICE_PATHS.some(prefix => url.pathname.startsWith(prefix))) return
  if (request.mode === 'navigate') {
    event.respondWith(navigate(request, url))
    return
  }
  event.respondWith(caches.match(request).then(stored => stored ?? fetch(request)))
})

worker.addEventListener('push', event => {
  let message = null
  try {
    message = event.data ? event.data.json() : null
  } catch {
    return
  }
  if (message === null || typeof message !== 'object' || message.t !== 'reminder') return
  const note = typeof message.note === 'string' ? message.note : ''
  const title = typeof message.title === 'string' && message.title !== '' ? message.title : 'Reminder'
  event.waitUntil(worker.registration.showNotification(title, {
    body: 'Reminder from Tessik Notes',
    tag: 'reminder-' + note + '-' + String(message.at ?? ''),
    icon: ICON,
    badge: ICON,
    data: { noteId: note },
    requireInteraction: true
  }))
})

/** The note id a notification carries, when it is one. */
function noteOf (notification) {
  const data = notification.data ?? {}
  const id = data.noteId ?? data.note
  return typeof id === 'string' && UUID.test(id) ? id : ''
}

worker.addEventListener('notificationclick', event => {
  event.notification.close()
  const note = noteOf(event.notification)
  event.waitUntil(worker.clients.matchAll({ type: 'window', includeUncontrolled: true }).then(windows => {
    const page = windows.find(client => new URL(client.url).origin === worker.location.origin)
    if (page) {
      if (note) page.postMessage({ t: 'open', note })
      return page.focus()
    }
    return worker.clients.openWindow(note ? '/#/note/' + note : '/')
  }))
})
