// The live channel: one WebSocket to the notes service that prompts sync runs, relays presence
// of the notes open in an editor and delivers due reminders. It carries no note content.

import { isNative } from '../platform/shell.js'
import { getToken, serverBase } from './api.js'
import { syncDoors, syncHandlers } from './handlers.js'

export { setSyncHandlers, syncHandlers } from './handlers.js'

/** The first wait before a reconnect, and the wait again after every successful open. */
export const RECONNECT_FIRST = 1000
/** The longest wait between reconnect attempts. */
export const RECONNECT_MAX = 60000

/** @type {WebSocket | null} */
let socket = null
/** @type {ReturnType<typeof setTimeout> | undefined} */
let reconnectTimer
let reconnectDelay = RECONNECT_FIRST
/** Note ids open in an editor here, in the order they were opened. */
const openNoteIds = new Set()

/**
 * The channel's address: the service's origin (the page's own on the web) with "http" turned
 * into "ws", and "/api/live". It carries no token: a native shell authenticates with its first
 * frame.
 * @returns {string}
 */
export function liveUrl () {
  const origin = isNative() ? serverBase() : globalThis.location.origin
  return origin.replace(/^http/, 'ws') + '/api/live'
}

// Frames are compact JSON with `t` first and the other fields in a fixed order.
const authFrame = token => JSON.stringify({ t: 'auth', token })
const openFrame = note => JSON.stringify({ t: 'open', note })
const closeFrame = note => JSON.stringify({ t: 'close', note })
const awarenessFrame = (note, d) => JSON.stringify({ t: 'aw', note, d })

const browserOffline = () => globalThis.navigator?.onLine === false

const isOpen = ws => ws !== null && ws.readyState === 1

/**
 * Opens the socket unless one is connecting or open, or the browser says it is offline.
 * Cancels a pending reconnect. An address that cannot be opened leaves the channel idle until
 * the next trigger.
 */
export function connectLive () {
  if (socket !== null && (socket.readyState === 0 || socket.readyState === 1)) return
  if (browserOffline()) return
  clearTimeout(reconnectTimer)
  reconnectTimer = undefined
  let ws
  try {
    ws = new WebSocket(liveUrl())
  } catch (error) {
    console.warn('Tessik Notes: the live channel could not be opened.', error)
    socket = null
    return
  }
  socket = ws
  ws.addEventListener('open', () => {
    if (socket !== ws) return
    reconnectDelay = RECONNECT_FIRST
    if (isNative()) ws.send(authFrame(getToken()))
    for (const note of openNoteIds) ws.send(openFrame(note))
  })
  ws.addEventListener('message', event => {
    if (socket === ws) receive(event.data)
  })
  ws.addEventListener('close', () => {
    // A socket that is no longer the current one schedules nothing.
    if (socket !== ws) return
    socket = null
    reconnectTimer = setTimeout(connectLive, reconnectDelay)
    reconnectDelay = Math.min(reconnectDelay * 2, RECONNECT_MAX)
  })
}

/** @param {unknown} data one frame's text */
function receive (data) {
  if (typeof data !== 'string') return
  let message
  try {
    message = JSON.parse(data)
  } catch {
    return // not JSON: ignored, as any frame the client does not know
  }
  if (message === null || typeof message !== 'object') return
  switch (message.t) {
    case 'hello':
    case 'changed':
      syncDoors.scheduleSync(0)
      break
    case 'aw':
      syncHandlers.awareness(message.note, message.d)
      break
    case 'reminder':
      syncHandlers.reminder(message)
      break
  }
}

/**
 * Announces a note opened in the editor; sent now when the socket is open, else at the next open.
 * @param {string} noteId
 */
export function openLiveNote (noteId) {
  openNoteIds.add(noteId)
  if (isOpen(socket)) socket.send(openFrame(noteId))
}

/**
 * Withdraws a note closed in the editor.
 * @param {string} noteId
 */
export function closeLiveNote (noteId) {
  openNoteIds.delete(noteId)
  if (isOpen(socket)) socket.send(closeFrame(noteId))
}

/**
 * Sends a presence update for a note while the socket is open; otherwise it is dropped, since
 * only the latest presence matters and the next change sends a fresh one.
 * @param {string} noteId
 * @param {string} data standard Base64 of an awareness update
 */
export function sendAwareness (noteId, data) {
  if (isOpen(socket)) socket.send(awarenessFrame(noteId, data))
}
