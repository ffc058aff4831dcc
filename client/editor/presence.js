// Presence in the editor: one y-protocols awareness per open panel, relayed through the live
// channel in both directions, shown as lit avatars in the panel's head and as carets in the body.
// Presence is never stored; it lives from the panel's opening to its closing.

import * as decoding from 'lib0/decoding'
import * as encoding from 'lib0/encoding'
import * as Y from 'yjs'
import {
  Awareness, applyAwarenessUpdate, encodeAwarenessUpdate, removeAwarenessStates
} from 'y-protocols/awareness'
import CollaborationCaret from '@tiptap/extension-collaboration-caret'
import { yCursorPlugin } from '@tiptap/y-tiptap'
import { clear, el, initials } from '../ui/kit.js'

/** The origin of awareness changes that came through the live channel. */
export const remoteAwarenessOrigin = 'remote'

/** The origin of the panel's own removal of its state when it closes. */
export const closedAwarenessOrigin = 'closed'

/** Caret and avatar colours, picked by a hash of the user's subject id. */
export const presenceColours = [
  '#266BD9', '#D9483B', '#1F8A4C', '#9A6B00', '#7B4BD1', '#C2185B', '#00838F'
]

/** The people of a note shown as avatars, at most. */
export const MAX_AVATARS = 5

/**
 * The awareness of the open panel by note id; at most one entry, since one panel is open.
 * @type {Map<string, Awareness>}
 */
export const awarenessByNote = new Map()

/**
 * @typedef {object} PresenceUser
 * @property {string} name shown on the caret label
 * @property {string} color "#" and six hexadecimal digits
 */

/**
 * A hash of the text over the first UTF-16 unit of each code point, h = h × 31 + unit, wrapped
 * to a signed 32-bit integer after each step.
 * @param {string} text
 * @returns {number}
 */
export function hash31 (text) {
  let h = 0
  for (const codePoint of text) h = (Math.imul(h, 31) + codePoint.charCodeAt(0)) | 0
  return h
}

/**
 * The presence colour of a subject id. The magnitude is taken in doubles, so −2³¹ stays
 * positive instead of overflowing.
 * @param {string} sub
 */
export const presenceColour = sub => presenceColours[Math.abs(hash31(sub)) % presenceColours.length]

/**
 * The local user's presence record.
 * @param {{ sub: string, name: string, email: string }} user the signed-in user
 * @returns {PresenceUser}
 */
export function presenceUser (user) {
  return { name: user.name || user.email || 'Someone', color: presenceColour(user.sub) }
}

/** Standard Base64 of bytes. */
function bytesToBase64 (bytes) {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  }
  return btoa(binary)
}

/** Bytes of a standard Base64 text, or none when the text is not Base64. */
function base64ToBytes (text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) {
    return undefined
  }
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

const isPlainObject = value => typeof value === 'object' && value !== null && !Array.isArray(value)

const isNatural = value => Number.isSafeInteger(value) && value >= 0

/** A Yjs item id in JSON form: {client, clock}. */
const isIdJson = value => value == null || (isPlainObject(value) && isNatural(value.client) && isNatural(value.clock))

/** The fragment of the document the rich-text editor and its carets work on. */
const BODY_FIELD = 'body'

/**
 * Whether a relative position in JSON form names a place in the open document, or one it will
 * hold once the peer's edits arrive. Yjs throws on a position that names neither an item, a type
 * nor a root, and the caret plugin would throw with it on every transaction. Carets live in the
 * body, so no other root is accepted (asking the document for one would make it).
 * @param {any} value
 * @param {Y.Doc} doc
 */
function positionDecodes (value, doc) {
  if (!isPlainObject(value) || !isIdJson(value.type) || !isIdJson(value.item)) return false
  if (!(value.tname == null || value.tname === BODY_FIELD)) return false
  if (!(value.assoc == null || Number.isSafeInteger(value.assoc))) return false
  try {
    Y.createAbsolutePositionFromRelativePosition(Y.createRelativePositionFromJSON(value), doc)
    return true
  } catch (error) {
    return false
  }
}

/**
 * Whether a peer's state is one the panel and the caret plugin can take without throwing: an
 * object whose `user`, when present, is an object and whose `cursor`, when set, holds two
 * positions that decode against the open document.
 * @param {any} state
 * @param {Y.Doc} doc
 */
function isSafeState (state, doc) {
  if (state === null) return true
  if (!isPlainObject(state)) return false
  if (state.user !== undefined && !isPlainObject(state.user)) return false
  const cursor = state.cursor
  if (cursor == null) return true
  return isPlainObject(cursor) && positionDecodes(cursor.anchor, doc) && positionDecodes(cursor.head, doc)
}

/**
 * The entries of an awareness update, or none when the bytes are not a whole update. Read in full
 * before anything is applied, because the library applies entries one by one and a throw
 * half-way would leave some.
 * @param {Uint8Array} bytes
 * @returns {{ client: number, clock: number, state: unknown }[] | undefined}
 */
function readUpdateEntries (bytes) {
  try {
    const decoder = decoding.createDecoder(bytes)
    const count = decoding.readVarUint(decoder)
    const entries = []
    for (let i = 0; i < count; i++) {
      const client = decoding.readVarUint(decoder)
      const clock = decoding.readVarUint(decoder)
      entries.push({ client, clock, state: JSON.parse(decoding.readVarString(decoder)) })
    }
    return entries
  } catch (error) {
    // Cut short or not JSON: the frame is broken.
    return undefined
  }
}

/** @param {{ client: number, clock: number, state: unknown }[]} entries */
function encodeUpdateEntries (entries) {
  const encoder = encoding.createEncoder()
  encoding.writeVarUint(encoder, entries.length)
  for (const { client, clock, state } of entries) {
    encoding.writeVarUint(encoder, client)
    encoding.writeVarUint(encoder, clock)
    encoding.writeVarString(encoder, JSON.stringify(state))
  }
  return encoding.toUint8Array(encoder)
}

/**
 * The caret plugin's filter of the states it draws: the peers' (not the own one) whose cursor
 * still decodes. Run on every transaction of the editor, so nothing a peer sends may throw here.
 * @param {Y.Doc} doc
 * @returns {(own: number, client: number, state: unknown) => boolean}
 */
export const caretStateFilter = doc => (own, client, state) => {
  if (own === client) return false
  try {
    return isSafeState(state, doc)
  } catch (error) {
    return false
  }
}

/**
 * @typedef {object} Presence
 * @property {string} noteId
 * @property {Awareness} awareness
 * @property {PresenceUser} user
 * @property {(change: any, origin: any) => void} sender the "update" listener that sends
 */

/**
 * Makes the presence of a panel that opens: the awareness on the note's open document, its entry
 * in `awarenessByNote`, the local `user`, then the listener that sends every local change. The
 * listener comes last, so neither the empty first state nor the first `user` is sent by itself.
 * @param {string} noteId
 * @param {import('yjs').Doc} doc the note's open document
 * @param {PresenceUser} user
 * @param {(noteId: string, d: string) => void} send the live channel's `sendAwareness`
 * @returns {Presence}
 */
export function setupPresence (noteId, doc, user, send) {
  const awareness = new Awareness(doc)
  awarenessByNote.set(noteId, awareness)
  awareness.setLocalStateField('user', user)
  const sender = ({ added, updated, removed }, origin) => {
    if (origin === remoteAwarenessOrigin) return
    const clients = [...added, ...updated, ...removed]
    send(noteId, bytesToBase64(encodeAwarenessUpdate(awareness, clients)))
  }
  awareness.on('update', sender)
  return { noteId, awareness, user, sender }
}

/**
 * The first half of a panel's presence teardown: stops sending, removes the own state locally
 * (peers time it out) and forgets the note. The panel destroys the editor and then the awareness
 * with `destroyPresence`, so the caret plugin's last write goes nowhere.
 * @param {Presence} presence
 */
export function detachPresence (presence) {
  const { awareness, noteId } = presence
  awareness.off('update', presence.sender)
  removeAwarenessStates(awareness, [awareness.clientID], closedAwarenessOrigin)
  if (awarenessByNote.get(noteId) === awareness) awarenessByNote.delete(noteId)
}

/**
 * Ends the awareness and its renewal timer.
 * @param {Presence} presence
 */
export function destroyPresence (presence) {
  presence.awareness.destroy()
}

const CARET_COLOUR = /^#[0-9a-fA-F]{6}$/

/** The peer's user with a colour of the one accepted form, else "transparent". */
const withSafeColour = user => ({ ...user, color: CARET_COLOUR.test(user.color) ? user.color : 'transparent' })

/**
 * The caret extension of a rich-text body: the library's, drawing carets only for peers that pass
 * `caretStateFilter`, which its own configuration does not let one set.
 * @param {Awareness} awareness
 * @param {PresenceUser} user
 */
export function presenceCaret (awareness, user) {
  return CollaborationCaret.extend({
    addProseMirrorPlugins () {
      // The first is the library's own listener of the awareness; the second, its cursor plugin.
      const [listener] = /** @type {any[]} */ (this.parent?.() ?? [])
      const { render, selectionRender } = this.options
      return [
        listener,
        yCursorPlugin(awareness, {
          awarenessStateFilter: caretStateFilter(awareness.doc),
          cursorBuilder: peer => render(withSafeColour(peer)),
          selectionBuilder: peer => selectionRender(withSafeColour(peer))
        })
      ]
    }
  }).configure({ provider: { awareness }, user })
}

/**
 * Applies a presence update from the live channel to the open panel of the note. A note with no
 * open panel here is ignored, and so is a frame that is not Base64 or not a whole update. A peer
 * whose state the panel or the caret plugin could not take is dropped, and the frame's other
 * peers are still taken: one peer's bad state must not reach the caret plugin or stop others.
 * @param {string} noteId
 * @param {string} d standard Base64 of one awareness update
 */
export function applyRemoteAwareness (noteId, d) {
  const awareness = awarenessByNote.get(noteId)
  if (awareness === undefined) return
  const bytes = base64ToBytes(d)
  const entries = bytes === undefined ? undefined : readUpdateEntries(bytes)
  if (entries === undefined) return
  const sound = entries.filter(entry => isSafeState(entry.state, awareness.doc))
  const dropped = entries
    .filter(entry => !sound.includes(entry) && entry.client !== awareness.clientID && awareness.getStates().has(entry.client))
    .map(entry => entry.client)
  if (dropped.length > 0) removeAwarenessStates(awareness, dropped, remoteAwarenessOrigin)
  if (sound.length === 0) return
  applyAwarenessUpdate(awareness, sound.length === entries.length ? bytes : encodeUpdateEntries(sound), remoteAwarenessOrigin)
}

/**
 * The `user` records of the other clients that have the note open.
 * @param {Awareness} awareness
 * @returns {any[]}
 */
export function peerUsers (awareness) {
  const users = []
  awareness.getStates().forEach((state, clientId) => {
    if (clientId !== awareness.clientID && isPlainObject(state) && isPlainObject(state.user)) {
      users.push(state.user)
    }
  })
  return users
}

/**
 * @typedef {object} ShownPerson
 * @property {import('../store/records.js').Person} person
 * @property {boolean} here some peer's name is the person's name (or e-mail, without a name)
 */

/**
 * The people shown as avatars: the note's people but me, the first five, each marked here when a
 * peer goes by the person's name. Names are all there is to match on, so two people of one name
 * light each other's avatar.
 * @param {any[]} peers from `peerUsers`
 * @param {import('../store/records.js').Person[]} people the note's people
 * @returns {ShownPerson[]}
 */
export function shownPeople (peers, people) {
  return people.filter(person => !person.me).slice(0, MAX_AVATARS).map(person => {
    const label = person.name || person.email
    return { person, here: peers.some(user => user.name === label) }
  })
}

const roleText = role => role === 'viewer' ? 'can view' : role === 'owner' ? 'owner' : 'can edit'

/**
 * The avatar's title: who, whether here now, and the role.
 * @param {ShownPerson} shown
 */
export function avatarTitle ({ person, here }) {
  return `${person.name || person.email}${here ? ' (here now)' : ''} · ${roleText(person.role)}`
}

/**
 * The text the presence row is rebuilt on.
 * @param {ShownPerson[]} shown
 */
export const avatarSignature = shown => JSON.stringify(shown.map(({ person, here }) => [person.sub, person.role, here]))

/**
 * Fills the panel's presence row, unless what it shows is unchanged.
 * @param {HTMLElement} row the "presence" element
 * @param {Awareness} awareness
 * @param {import('../store/records.js').Person[]} people
 */
export function renderAvatars (row, awareness, people) {
  const shown = shownPeople(peerUsers(awareness), people)
  const signature = avatarSignature(shown)
  if (row.dataset.signature === signature) return
  row.dataset.signature = signature
  clear(row, shown.map(entry => el('span', {
    class: entry.here ? 'avatar sm here' : 'avatar sm',
    title: avatarTitle(entry)
  }, initials(entry.person.name, entry.person.email))))
}
