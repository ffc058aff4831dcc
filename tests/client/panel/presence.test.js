// @vitest-environment happy-dom
// Presence: the colour rule, the avatar rules and the relay of real y-protocols awareness updates
// between two documents, as two devices would exchange them through the live channel.

import { afterEach, describe, expect, it } from 'vitest'
import * as Y from 'yjs'
import * as encoding from 'lib0/encoding'
import {
  Awareness, applyAwarenessUpdate, encodeAwarenessUpdate, removeAwarenessStates
} from 'y-protocols/awareness'
import {
  applyRemoteAwareness, avatarTitle, caretStateFilter, awarenessByNote, destroyPresence, detachPresence, hash31,
  peerUsers, presenceColour, presenceUser, renderAvatars, setupPresence, shownPeople
} from '../../../client/editor/presence.js'

const person = (name, email, role = 'editor', me = false) => ({ sub: `sub-${name || email}`, name, email, role, me })

describe('presence colour', () => {
  it.each([
    ['', 0, '#266BD9'],
    ['a', 97, '#00838F'],
    ['ab', 3105, '#7B4BD1'],
    ['zzzzzzzz', -1910022912, '#266BD9'],
    ['\u{1F600}', 55357, '#D9483B']
  ])('hash31(%j) = %i, colour %s', (text, hash, colour) => {
    expect(hash31(text)).toBe(hash)
    expect(presenceColour(text)).toBe(colour)
  })

  it('takes the magnitude of -2^31 without overflow (index 2)', () => {
    // A prefix followed by three units chosen so that the hash lands exactly on -2^31.
    let text
    for (let k = 0; text === undefined; k++) {
      const prefix = String(k)
      const needed = (-2147483648 - Math.imul(hash31(prefix), 31 * 31 * 31)) >>> 0
      if (needed < 961 * 0xD000) {
        const units = [Math.floor(needed / 961), Math.floor((needed % 961) / 31), needed % 31]
        text = prefix + String.fromCharCode(...units)
      }
    }
    expect(hash31(text)).toBe(-2147483648)
    expect(presenceColour(text)).toBe('#1F8A4C')
  })

  it('names the user by name, else e-mail, else "Someone"', () => {
    expect(presenceUser({ sub: 'a', name: 'Ada', email: 'ada@example.com' })).toEqual({ name: 'Ada', color: '#00838F' })
    expect(presenceUser({ sub: 'a', name: '', email: 'ada@example.com' }).name).toBe('ada@example.com')
    expect(presenceUser({ sub: '', name: '', email: '' })).toEqual({ name: 'Someone', color: '#266BD9' })
  })
})

describe('avatars', () => {
  const seven = ['A', 'B', 'C', 'D', 'E', 'F', 'G'].map(name => person(name, `${name}@x`))

  it('shows the first five people other than me, lit by name or, without one, by e-mail', () => {
    const people = [person('Me', 'me@x', 'owner', true), ...seven]
    const shown = shownPeople([{ name: 'B' }, { name: 'G' }], people)
    expect(shown.map(entry => [entry.person.name, entry.here])).toEqual([
      ['A', false], ['B', true], ['C', false], ['D', false], ['E', false]
    ])
    const nameless = person('', 'anon@x')
    expect(shownPeople([{ name: 'anon@x' }], [nameless])[0].here).toBe(true)
    // A name is all a peer carries: someone else going by B lights B, and so does a second B.
    expect(shownPeople([{ name: 'B' }, { name: 'B' }], [person('B', 'other@x')])[0].here).toBe(true)
    expect(shownPeople([{ name: 'b' }], [person('B', 'b@x')])[0].here).toBe(false)
  })

  it.each([
    [person('Ada', 'ada@x', 'viewer'), true, 'Ada (here now) · can view'],
    [person('', 'bob@x', 'owner'), false, 'bob@x · owner'],
    [person('Cy', 'cy@x', 'editor'), false, 'Cy · can edit']
  ])('titles %o here=%s as %s', (who, here, title) => {
    expect(avatarTitle({ person: who, here })).toBe(title)
  })

  it('rebuilds the row only when people, roles or who is here change, and writes names as text', () => {
    const doc = new Y.Doc()
    const awareness = new Awareness(doc)
    const row = document.createElement('div')
    const hostile = person('<img src=x onerror=alert(1)>', 'h@x')
    renderAvatars(row, awareness, [hostile, person('Bo', 'bo@x')])
    const first = row.firstChild
    expect(row.querySelectorAll('span.avatar.sm').length).toBe(2)
    expect(row.querySelector('img')).toBeNull()
    expect(first.getAttribute('title')).toBe('<img src=x onerror=alert(1)> · can edit')
    renderAvatars(row, awareness, [hostile, person('Bo', 'bo@x')])
    expect(row.firstChild).toBe(first)
    const peer = new Awareness(new Y.Doc())
    peer.setLocalStateField('user', { name: 'Bo', color: '#266BD9' })
    applyUpdateFrom(peer, awareness)
    renderAvatars(row, awareness, [hostile, person('Bo', 'bo@x')])
    expect(row.children[1].className).toBe('avatar sm here')
    expect(row.children[1].textContent).toBe('B')
    awareness.destroy()
    peer.destroy()
  })
})

/** Hands one awareness's full state to another, as the live channel would. */
function applyUpdateFrom (from, to) {
  applyAwarenessUpdate(to, encodeAwarenessUpdate(from, [...from.getStates().keys()]), 'remote')
}

/**
 * Two panels of one note on two devices, each under its own note key here (one process holds
 * one map), joined by a switchable channel that carries exactly what `sendAwareness` gets.
 */
function twoDevices () {
  const channel = { open: true, sent: { a: [], b: [] } }
  const docA = new Y.Doc()
  const docB = new Y.Doc()
  const a = setupPresence('note-a', docA, { name: 'Ada', color: '#00838F' }, (id, d) => {
    channel.sent.a.push(d)
    if (channel.open) applyRemoteAwareness('note-b', d)
  })
  const b = setupPresence('note-b', docB, { name: 'Bo', color: '#266BD9' }, (id, d) => {
    channel.sent.b.push(d)
    if (channel.open) applyRemoteAwareness('note-a', d)
  })
  return { a, b, channel }
}

describe('awareness relay', () => {
  afterEach(() => {
    for (const awareness of awarenessByNote.values()) awareness.destroy()
    awarenessByNote.clear()
  })

  it('sends nothing at set-up, then each local change once, and never echoes a remote one', () => {
    const { a, b, channel } = twoDevices()
    expect(channel.sent).toEqual({ a: [], b: [] })
    expect(awarenessByNote.get('note-a')).toBe(a.awareness)
    const changes = []
    b.awareness.on('change', (change, origin) => changes.push(origin))
    a.awareness.setLocalStateField('user', a.user)
    expect(channel.sent.a.length).toBe(1)
    expect(channel.sent.b.length).toBe(0)
    expect(changes).toEqual(['remote'])
    expect(peerUsers(b.awareness)).toEqual([{ name: 'Ada', color: '#00838F' }])
    a.awareness.setLocalStateField('cursor', null)
    expect(channel.sent.a.length).toBe(2)
    expect(channel.sent.b.length).toBe(0)
  })

  it('stops sending at teardown, removes its own state only locally, and ignores later frames', () => {
    const { a, b, channel } = twoDevices()
    a.awareness.setLocalStateField('user', a.user)
    b.awareness.setLocalStateField('user', b.user)
    detachPresence(a)
    expect(awarenessByNote.has('note-a')).toBe(false)
    expect(a.awareness.getLocalState()).toBeNull()
    expect(channel.sent.a.length).toBe(1)
    expect(peerUsers(b.awareness)).toEqual([a.user])
    b.awareness.setLocalStateField('cursor', null)
    expect(peerUsers(a.awareness)).toEqual([b.user])
    destroyPresence(a)
    expect(channel.sent.a.length).toBe(1)
  })

  it('sends the removal of a timed-out peer with a null state and its last clock', () => {
    // The 3 s check and the 30 s age are the library's; lib0 reads the clock it was loaded
    // with, so the timing itself is exercised in the browser test under a fixed clock.
    const { a, b, channel } = twoDevices()
    a.awareness.setLocalStateField('user', a.user)
    b.awareness.setLocalStateField('user', b.user)
    channel.open = false
    removeAwarenessStates(b.awareness, [a.awareness.clientID], 'timeout')
    expect(peerUsers(b.awareness)).toEqual([])
    const probe = new Awareness(new Y.Doc())
    applyAwarenessUpdate(probe, encodeAwarenessUpdate(a.awareness, [a.awareness.clientID]), 'x')
    expect(peerUsers(probe)).toEqual([a.user])
    applyAwarenessUpdate(probe, Uint8Array.from(atob(channel.sent.b.at(-1)), c => c.charCodeAt(0)), 'x')
    expect(peerUsers(probe)).toEqual([])
    probe.destroy()
  })

  it('changes nothing for a note without an open panel', () => {
    const { a } = twoDevices()
    const d = btoa(String.fromCharCode(...encodeAwarenessUpdate(a.awareness, [a.awareness.clientID])))
    expect(() => applyRemoteAwareness('no-such-note', d)).not.toThrow()
  })

  it.each([
    ['not Base64', '@@@@'],
    ['Base64 of the wrong length', 'AAA'],
    ['a cut-short update', 'AQ=='],
    ['a state that is not an object', encodeEntry(7, 1, '42')],
    ['a user that is a text', encodeEntry(7, 1, '{"user":"Eve"}')],
    ['a cursor without positions', encodeEntry(7, 1, '{"user":{"name":"Eve","color":"#000000"},"cursor":{}}')],
    ['a cursor position of the wrong shape', encodeEntry(7, 1, '{"cursor":{"anchor":{"type":{"client":"x"}},"head":{}}}')],
    ['a state that is not JSON', encodeEntry(7, 1, '{user')],
    ['a cursor whose positions name nothing', encodeEntry(7, 1, JSON.stringify({ user: { name: 'Eve', color: '#000000' }, cursor: { anchor: NOWHERE, head: NOWHERE } }))],
    ['a cursor in another root', encodeEntry(7, 1, JSON.stringify({ cursor: { anchor: { tname: 'title' }, head: { tname: 'title' } } }))]
  ])('drops %s and still takes the next sound frame', (what, d) => {
    const { a } = twoDevices()
    expect(() => applyRemoteAwareness('note-a', d)).not.toThrow()
    expect(a.awareness.getStates().has(7)).toBe(false)
    applyRemoteAwareness('note-a', encodeEntry(7, 1, '{"user":{"name":"Eve","color":"#C2185B"}}'))
    expect(peerUsers(a.awareness)).toEqual([{ name: 'Eve', color: '#C2185B' }])
  })
})

/** A relative position that names no item, type or root: Yjs throws on decoding it. */
const NOWHERE = { type: null, item: null, tname: null, assoc: 0 }

describe('carets of peers', () => {
  afterEach(() => {
    for (const awareness of awarenessByNote.values()) awareness.destroy()
    awarenessByNote.clear()
  })
  const cursorState = (anchor, head = anchor) => ({ user: { name: 'Eve', color: '#C2185B' }, cursor: { anchor, head } })

  it('takes the sound peers of a frame, drops the one whose cursor names nothing, and removes its old state', () => {
    const { a } = twoDevices()
    const doc = a.awareness.doc
    applyRemoteAwareness('note-a', encodeEntries([[7, 1, { user: { name: 'Eve', color: '#C2185B' } }]]))
    expect(a.awareness.getStates().has(7)).toBe(true)
    const body = doc.getXmlFragment('body')
    const paragraph = new Y.XmlElement('paragraph')
    body.insert(0, [paragraph])
    const inBody = Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(body, 0))
    // An item of a peer this document has not heard from yet: decodes to nothing, for now.
    const notYet = { type: null, item: { client: 424242, clock: 5 }, tname: null, assoc: 0 }
    applyRemoteAwareness('note-a', encodeEntries([
      [7, 2, cursorState(NOWHERE)],
      [8, 1, cursorState(inBody)],
      [9, 1, cursorState(notYet)]
    ]))
    expect(a.awareness.getStates().has(7)).toBe(false)
    expect([...a.awareness.getStates().keys()].sort()).toEqual([8, 9, a.awareness.clientID].sort())
  })

  it('keeps a state that no longer decodes out of the caret plugin without throwing', () => {
    const doc = new Y.Doc()
    const filter = caretStateFilter(doc)
    const inBody = Y.relativePositionToJSON(Y.createRelativePositionFromTypeIndex(doc.getXmlFragment('body'), 0))
    expect(filter(1, 2, cursorState(inBody))).toBe(true)
    expect(filter(1, 1, cursorState(inBody))).toBe(false)
    expect(filter(1, 2, cursorState(NOWHERE))).toBe(false)
    expect(filter(1, 2, { cursor: { anchor: inBody, head: { get type () { throw new Error('x') } } } })).toBe(false)
    expect(filter(1, 2, null)).toBe(true)
  })
})

/** Base64 of a one-entry awareness update with a hand-written state text. */
function encodeEntry (client, clock, stateText) {
  const bytes = [1, client, clock]
  const text = new TextEncoder().encode(stateText)
  bytes.push(text.length, ...text)
  return btoa(String.fromCharCode(...bytes))
}

/** Base64 of an awareness update of [client, clock, state] entries. */
function encodeEntries (entries) {
  const encoder = encoding.createEncoder()
  encoding.writeVarUint(encoder, entries.length)
  for (const [client, clock, state] of entries) {
    encoding.writeVarUint(encoder, client)
    encoding.writeVarUint(encoder, clock)
    encoding.writeVarString(encoder, JSON.stringify(state))
  }
  return btoa(String.fromCharCode(...encoding.toUint8Array(encoder)))
}
