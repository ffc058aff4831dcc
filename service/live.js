// The live channel "/api/live": one WebSocket per device. Nothing is read from a socket before a
// good "auth" frame; after it the socket hears "changed" when its user's data changed elsewhere,
// due reminders, and the presence of others who opened the same note (relayed untouched, only
// between people who may read that note, never back to the sender).

import { WebSocketServer } from 'ws'
import { sessionForToken } from './auth.js'
import { isUuid } from './http.js'
import { AUTH_FRAME_TIMEOUT_MS, MAX_FRAME_BYTES, MAX_OPEN_NOTES, PING_INTERVAL_MS } from './limits.js'

const NOT_SIGNED_IN = 4401
const PRESENCE = /^[A-Za-z0-9+/]*={0,2}$/
const HELLO = JSON.stringify({ t: 'hello' })
const CHANGED = JSON.stringify({ t: 'changed' })

/**
 * Starts the live channel for a service. The returned record belongs to the server, which hands
 * it upgrades and closes it on shutdown; everything runs on the event-loop thread.
 */
export function startLive (service) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME_BYTES, perMessageDeflate: false })
  /** Every socket, and the signed-in ones by user and by open note. */
  const peers = new Set()
  const bySub = new Map()
  const byNote = new Map()
  /** Users to tell "changed", with the sessions their changes came from. */
  const queued = new Map()
  let flushScheduled = false

  const send = (peer, text) => {
    if (peer.ws.readyState === peer.ws.OPEN) peer.ws.send(text)
  }

  const addTo = (map, key, peer) => {
    const set = map.get(key) ?? new Set()
    set.add(peer)
    map.set(key, set)
  }
  const removeFrom = (map, key, peer) => {
    const set = map.get(key)
    if (!set) return
    set.delete(peer)
    if (set.size === 0) map.delete(key)
  }

  function closeNote (peer, note) {
    peer.notes.delete(note)
    removeFrom(byNote, note, peer)
  }

  function forget (peer) {
    peers.delete(peer)
    for (const note of peer.notes) removeFrom(byNote, note, peer)
    peer.notes.clear()
    if (peer.sub) removeFrom(bySub, peer.sub, peer)
  }

  function authenticate (peer, message) {
    const found = message?.t === 'auth' ? sessionForToken(service, message.token) : null
    if (!found) {
      peer.ws.close(NOT_SIGNED_IN, 'Not signed in')
      return
    }
    accept(peer, found)
  }

  /** Signs a socket in as the session found for it. */
  function accept (peer, found) {
    peer.sub = found.user.sub
    peer.session = found.session.id
    clearTimeout(peer.authTimer)
    addTo(bySub, peer.sub, peer)
    send(peer, HELLO)
  }

  function onFrame (peer, data, isBinary) {
    let message = null
    if (!isBinary) {
      try {
        message = JSON.parse(data.toString('utf8'))
      } catch {
        message = null
      }
    }
    if (!peer.sub) {
      authenticate(peer, message)
      return
    }
    if (message === null || typeof message !== 'object' || !isUuid(message.note)) return
    const note = message.note.toLowerCase()
    if (message.t === 'open') {
      if (peer.notes.has(note) || peer.notes.size >= MAX_OPEN_NOTES) return
      if (!service.db.noteRole(note, peer.sub)) return
      peer.notes.add(note)
      addTo(byNote, note, peer)
    } else if (message.t === 'close') {
      closeNote(peer, note)
    } else if (message.t === 'aw') {
      if (!peer.notes.has(note) || typeof message.d !== 'string' || !PRESENCE.test(message.d)) return
      const frame = JSON.stringify({ t: 'aw', note, d: message.d })
      for (const other of byNote.get(note) ?? []) if (other !== peer) send(other, frame)
    }
  }

  wss.on('connection', (ws, req, signedIn) => {
    const peer = { ws, sub: null, session: null, notes: new Set(), alive: true, authTimer: null }
    peers.add(peer)
    peer.authTimer = setTimeout(() => {
      if (!peer.sub) ws.close(NOT_SIGNED_IN, 'Not signed in')
    }, AUTH_FRAME_TIMEOUT_MS)
    // A browser's upgrade came with its session cookie and needs no "auth" frame.
    if (signedIn) accept(peer, signedIn)
    ws.on('message', (data, isBinary) => onFrame(peer, data, isBinary))
    ws.on('pong', () => { peer.alive = true })
    // A broken socket reports an error and then closes; the close does the clean-up.
    ws.on('error', () => ws.terminate())
    ws.on('close', () => {
      clearTimeout(peer.authTimer)
      forget(peer)
    })
  })

  const pinger = setInterval(() => {
    for (const peer of peers) {
      if (!peer.alive) {
        peer.ws.terminate()
        continue
      }
      peer.alive = false
      peer.ws.ping()
    }
  }, PING_INTERVAL_MS)
  pinger.unref()

  function flush () {
    flushScheduled = false
    for (const [sub, origins] of queued) {
      for (const peer of bySub.get(sub) ?? []) {
        // The device that made every one of these changes already knows about them.
        if (origins.size === 1 && origins.has(peer.session)) continue
        send(peer, CHANGED)
      }
    }
    queued.clear()
  }

  return {
    /** Takes over an HTTP upgrade for "/api/live"; `signedIn` is the session a browser's cookie gave. */
    handleUpgrade: (req, socket, head, signedIn = null) =>
      wss.handleUpgrade(req, socket, head, ws => wss.emit('connection', ws, req, signedIn)),

    /** Applies a committed change: ends presence on lost notes and queues "changed" frames. */
    publish (change) {
      for (const [sub, note] of change.dropped) {
        for (const peer of bySub.get(sub) ?? []) closeNote(peer, note)
      }
      for (const sub of change.subs) {
        const origins = queued.get(sub) ?? new Set()
        origins.add(change.origin)
        queued.set(sub, origins)
      }
      if (queued.size > 0 && !flushScheduled) {
        flushScheduled = true
        setImmediate(flush)
      }
    },

    /** Sends one frame to every signed-in socket of each of `subs`. */
    sendTo (subs, message) {
      const frame = JSON.stringify(message)
      for (const sub of subs) for (const peer of bySub.get(sub) ?? []) send(peer, frame)
    },

    /** Closes the sockets of a session that has ended. */
    closeSession (id) {
      for (const peer of peers) if (peer.session === id) peer.ws.close(NOT_SIGNED_IN, 'Signed out')
    },

    /** The signed-in sockets of a user, each with the notes it has open. */
    socketsOf (sub) {
      return [...(bySub.get(sub) ?? [])].map(peer => ({ session: peer.session, notes: [...peer.notes] }))
    },

    /** Cuts sockets off without a closing handshake (all of them, or one user's); returns how many. */
    drop (sub) {
      let count = 0
      for (const peer of [...peers]) {
        if (sub && peer.sub !== sub) continue
        peer.ws.terminate()
        count++
      }
      return count
    },

    close () {
      clearInterval(pinger)
      for (const peer of peers) peer.ws.terminate()
      wss.close()
    },
  }
}
