import 'fake-indexeddb/auto'
import * as Y from 'yjs'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setLocalChangeHook } from '../../../client/store/changes.js'
import {
  applyRemoteUpdates, emptyDocState, onDocReplaced, openDoc, openDocs, releaseDoc, reloadOpenDoc, remoteOrigin,
  transactNote
} from '../../../client/store/documents.js'
import { deleteStore, loadAll, openStore } from '../../../client/store/lifecycle.js'
import { notesById, setCurrentUser } from '../../../client/store/model.js'
import { saveTimers } from '../../../client/store/saves.js'
import { advanceStateVector, decodeVectorMap, mergeStateVectors } from '../../../client/store/statevector.js'
import { bytesToText, heldBytes } from '../../../client/store/bytes.js'
import { createNote } from '../../../client/store/writers.js'
import { microtasks, p, recordChanges } from './helpers.js'

describe('state vectors', () => {
  const vector = entries => Y.encodeStateVector(new Map(entries))

  it.each([
    ['empty', [], [0]],
    ['one small client', [[5, 10]], [1, 5, 10]],
    ['client id above 127 in two bytes, lowest seven bits first', [[300, 1]], [1, 0xac, 0x02, 1]],
    ['clients from the largest down', [[5, 10], [9, 1]], [2, 9, 1, 5, 10]],
    ['a 32-bit client id and a large clock', [[0xffffffff, 2 ** 40]], [1, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20]]
  ])('%s', (_, entries, bytes) => {
    expect([...vector(entries)]).toEqual(bytes)
    expect([...decodeVectorMap(Uint8Array.from(bytes))].sort()).toEqual([...entries].sort())
  })

  it('merges by taking the larger clock per client', () => {
    expect([...mergeStateVectors(Uint8Array.of(0), vector([[5, 7], [9, 1]]))]).toEqual([2, 9, 1, 5, 7])
    expect([...mergeStateVectors(vector([[5, 10]]), vector([[5, 7], [9, 1]]))]).toEqual([2, 9, 1, 5, 10])
    expect([...mergeStateVectors(new Uint8Array(0), vector([[1, 1]]))]).toEqual([1, 1, 1])
  })

  it('refuses a truncated vector', () => {
    expect(() => decodeVectorMap(Uint8Array.of(2, 5))).toThrow()
    expect(() => decodeVectorMap(Uint8Array.of(1, 0x80))).toThrow()
  })
})

describe('note documents', () => {
  let sub
  let hookRuns

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    vi.setSystemTime(1_000_000)
    sub = `docs-${crypto.randomUUID()}`
    setCurrentUser({ sub, name: 'D', email: 'd@example.com', email_verified: true })
    await openStore(sub)
    await loadAll()
    hookRuns = 0
    setLocalChangeHook(() => hookRuns++)
  })

  afterEach(async () => {
    for (const id of [...openDocs.keys()]) {
      while (openDocs.has(id)) releaseDoc(id)
    }
    setLocalChangeHook(() => {})
    vi.useRealTimers()
    await deleteStore(sub)
  })

  /** The content of a record's state, read through a fresh document. */
  function contentOf (state) {
    const doc = new Y.Doc()
    Y.applyUpdate(doc, heldBytes(state))
    const content = { title: doc.getText('title').toString(), body: doc.getXmlFragment('body').toString() }
    doc.destroy()
    return content
  }

  /** A service-side copy of a note's document, editable on its own. */
  function remoteCopy (note) {
    const doc = new Y.Doc()
    Y.applyUpdate(doc, heldBytes(note.state))
    return doc
  }

  it('shares one open document between users and destroys it at the last release', async () => {
    const note = createNote({ init: doc => doc.getText('title').insert(0, 'Hi') })
    const first = openDoc(note)
    const second = openDoc(note)
    expect(second).toBe(first)
    expect(first.getText('title').toString()).toBe('Hi')
    releaseDoc(note.id)
    expect(openDocs.get(note.id).users).toBe(1)
    await microtasks()
    const { changes, stop } = recordChanges()
    const preview = note.preview
    releaseDoc(note.id)
    expect(openDocs.has(note.id)).toBe(false)
    expect(first.isDestroyed).toBe(true)
    await microtasks()
    // Nothing changed while it was open: nothing to save or announce, the preview is the same.
    expect(changes).toEqual([])
    expect(note.preview).toBe(preview)
    releaseDoc(note.id)
    stop()
  })

  it('announces at the last release what an edit left unannounced, even with the same preview', async () => {
    const fromCollaborator = (note, doc, change) => {
      const remote = remoteCopy(note)
      change(remote)
      applyRemoteUpdates(note, [Y.encodeStateAsUpdate(remote, Y.encodeStateVector(doc))], false)
    }
    const cases = [
      { name: 'new text', edit: doc => doc.getText('title').insert(2, '!'), title: 'Hi!' },
      { name: 'a mark only', edit: doc => doc.getText('title').format(0, 2, { bold: true }), title: 'Hi' },
      { name: "a collaborator's text", edit: (doc, note) => fromCollaborator(note, doc, remote => remote.getText('title').insert(0, '\u202e')), title: '\u202eHi' },
      { name: "a collaborator's mark only", edit: (doc, note) => fromCollaborator(note, doc, remote => remote.getText('title').format(0, 1, { italic: true })), title: 'Hi' }
    ]
    for (const { name, edit, title } of cases) {
      const note = createNote({ init: doc => doc.getText('title').insert(0, 'Hi') })
      await vi.advanceTimersByTimeAsync(1000)
      const doc = openDoc(note)
      vi.setSystemTime(3_000_000)
      edit(doc, note)
      const { changes, stop } = recordChanges()
      releaseDoc(note.id)
      await microtasks()
      expect(changes, name).toEqual([{ note: note.id }])
      expect(note.preview.title, name).toBe(title)
      expect(note.edited, name).toBe(3_000_000)
      await vi.advanceTimersByTimeAsync(1000)
      expect(changes, name).toHaveLength(1)
      stop()
    }
  })

  it('records a local edit at once and announces it with its preview 300 ms after the burst', async () => {
    const note = createNote()
    await vi.advanceTimersByTimeAsync(300)
    hookRuns = 0
    const doc = openDoc(note)
    const { changes, stop } = recordChanges()
    vi.setSystemTime(2_000_000)
    doc.getText('title').insert(0, 'Plan')
    doc.getText('title').insert(4, 's')
    expect(note.dirty).toBe(3)
    expect(note.edited).toBe(2_000_000)
    expect(contentOf(note.state).title).toBe('Plans')
    expect(hookRuns).toBe(2)
    expect(saveTimers.has(note.id)).toBe(true)
    expect(note.preview.title).toBe('')
    await vi.advanceTimersByTimeAsync(299)
    expect(changes).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await microtasks()
    expect(note.preview.title).toBe('Plans')
    expect(changes).toEqual([{ note: note.id }])
    stop()
  })

  it('ignores updates of an open document whose note was deleted', async () => {
    const note = createNote()
    const doc = openDoc(note)
    notesById.delete(note.id)
    const state = note.state
    doc.getText('title').insert(0, 'lost')
    await vi.advanceTimersByTimeAsync(400)
    expect(note.state).toBe(state)
    expect(note.dirty).toBe(1)
  })

  it('transactNote on a closed note records one change, at once', async () => {
    const note = createNote()
    await microtasks()
    hookRuns = 0
    const { changes, stop } = recordChanges()
    vi.setSystemTime(3_000_000)
    transactNote(note, doc => {
      doc.getText('title').insert(0, 'Groceries')
      doc.getXmlFragment('body').insert(0, [p('eggs')])
    })
    expect(note.dirty).toBe(2)
    expect(note.edited).toBe(3_000_000)
    expect(note.preview.title).toBe('Groceries')
    expect(note.preview.text).toBe('eggs')
    expect(contentOf(note.state)).toEqual({ title: 'Groceries', body: '<paragraph>eggs</paragraph>' })
    expect(hookRuns).toBe(1)
    await microtasks()
    expect(changes).toEqual([{ note: note.id }])
    stop()
  })

  it('transactNote that changes nothing records nothing', async () => {
    const note = createNote()
    await vi.advanceTimersByTimeAsync(300)
    await microtasks()
    hookRuns = 0
    const before = { state: note.state, dirty: note.dirty, edited: note.edited, preview: note.preview }
    const { changes, stop } = recordChanges()
    vi.setSystemTime(4_000_000)
    transactNote(note, doc => doc.getText('title').toString())
    await microtasks()
    expect({ state: note.state, dirty: note.dirty, edited: note.edited, preview: note.preview }).toEqual(before)
    expect(note.state).toBe(before.state)
    expect(changes).toEqual([])
    expect(hookRuns).toBe(0)
    expect(saveTimers.has(note.id)).toBe(false)
    stop()
  })

  it('transactNote whose change throws records nothing on a closed note', () => {
    const note = createNote()
    const state = note.state
    expect(() => transactNote(note, doc => {
      doc.getText('title').insert(0, 'half')
      throw new Error('change failed')
    })).toThrow('change failed')
    expect(note.state).toBe(state)
    expect(note.dirty).toBe(1)
  })

  it('transactNote on an open note goes through the document, as one update', () => {
    const note = createNote()
    const doc = openDoc(note)
    transactNote(note, d => {
      d.getText('title').insert(0, 'a')
      d.getText('title').insert(1, 'b')
    })
    expect(doc.getText('title').toString()).toBe('ab')
    expect(note.dirty).toBe(2)
  })

  it('applyRemoteUpdates on a closed note merges state and acked and refreshes the preview', async () => {
    const note = createNote()
    await microtasks()
    hookRuns = 0
    const remote = remoteCopy(note)
    remote.clientID = 77
    const before = Y.encodeStateVector(remote)
    remote.getText('title').insert(0, 'From afar')
    const update = Y.encodeStateAsUpdate(remote, before)
    const { changes, stop } = recordChanges()
    vi.setSystemTime(5_000_000)
    applyRemoteUpdates(note, [update], false)
    expect(contentOf(note.state).title).toBe('From afar')
    expect(note.preview.title).toBe('From afar')
    expect(decodeVectorMap(note.acked).get(77)).toBe(9)
    expect(note.edited).toBe(5_000_000)
    expect(note.dirty).toBe(1)
    await microtasks()
    expect(changes).toEqual([])
    expect(hookRuns).toBe(0)
    stop()
  })

  describe('a note held as its stored text, as a load leaves it', () => {
    /** A note titled "Kept" whose document and acknowledged vector are held as the store keeps them. */
    function heldAsText () {
      const note = createNote({ init: doc => doc.getText('title').insert(0, 'Kept') })
      note.acked = Y.encodeStateVector(remoteCopy(note))
      note.dirty = 0
      note.state = bytesToText(/** @type {Uint8Array} */ (note.state))
      note.acked = bytesToText(/** @type {Uint8Array} */ (note.acked))
      return note
    }

    it.each([
      ['opened', note => {
        const doc = openDoc(note)
        const title = doc.getText('title').toString()
        releaseDoc(note.id)
        return title
      }, 'Kept'],
      ['changed while closed', note => {
        transactNote(note, doc => doc.getText('title').insert(4, '!'))
        return contentOf(note.state).title
      }, 'Kept!'],
      ['merged into', note => {
        const remote = remoteCopy(note)
        remote.clientID = 77
        const before = Y.encodeStateVector(remote)
        remote.getText('title').insert(0, 'Still ')
        applyRemoteUpdates(note, [Y.encodeStateAsUpdate(remote, before)], false)
        expect(decodeVectorMap(/** @type {Uint8Array} */ (note.acked)).get(77)).toBe(6)
        return contentOf(note.state).title
      }, 'Still Kept']
    ])('is %s like one held as bytes', (_, use, title) => {
      const note = heldAsText()
      expect(use(note)).toBe(title)
    })

    it('gives the bytes of either form, and fails with its reason on a text that is no bytes', () => {
      const bytes = Uint8Array.of(0, 127, 128, 255)
      expect(heldBytes(bytes)).toBe(bytes)
      expect([...heldBytes(bytesToText(bytes))]).toEqual([0, 127, 128, 255])
      expect(() => heldBytes('\u0100')).toThrow("The note's stored document can't be read.")
    })
  })

  it('applyRemoteUpdates on an open note applies to the document as remote, preview 50 ms later', async () => {
    const note = createNote()
    const doc = openDoc(note)
    await microtasks()
    hookRuns = 0
    const remote = remoteCopy(note)
    remote.getText('title').insert(0, 'Live')
    const origins = []
    doc.on('update', (_, origin) => origins.push(origin))
    vi.setSystemTime(7_000_000)
    applyRemoteUpdates(note, [Y.encodeStateAsUpdate(remote, Y.encodeStateVector(doc))], false)
    expect(doc.getText('title').toString()).toBe('Live')
    expect(origins).toEqual([remoteOrigin])
    // A remote change is no local edit: it must not start a sync of its own.
    expect(hookRuns).toBe(0)
    expect(note.edited).toBe(7_000_000)
    expect(note.dirty).toBe(1)
    expect(contentOf(note.state).title).toBe('Live')
    expect(note.preview.title).toBe('')
    await vi.advanceTimersByTimeAsync(50)
    expect(note.preview.title).toBe('Live')
  })

  it('releasing the document right after typing gives the card the final text at once', async () => {
    const note = createNote()
    const doc = openDoc(note)
    doc.getText('title').insert(0, 'Typed')
    await vi.advanceTimersByTimeAsync(100)
    expect(note.preview.title).toBe('')
    releaseDoc(note.id)
    expect(note.preview.title).toBe('Typed')
    expect(note.preview.search).toContain('typed')
  })

  it('applyRemoteUpdates moves acked past an update that continues where acked ends', () => {
    const note = createNote()
    const remote = remoteCopy(note)
    remote.clientID = 88
    remote.getText('title').insert(0, 'ab')
    const first = Y.encodeStateAsUpdate(remote, note.acked)
    const middle = Y.encodeStateVector(remote)
    remote.getText('title').insert(2, 'cd')
    const second = Y.encodeStateAsUpdate(remote, middle)
    applyRemoteUpdates(note, [first], false)
    expect(decodeVectorMap(note.acked).get(88)).toBe(2)
    // Continues at clock 2: Yjs's own vector of this update names no client 88.
    applyRemoteUpdates(note, [second], false)
    expect(decodeVectorMap(note.acked).get(88)).toBe(4)
    // One arriving before the update it depends on leaves acked where it was.
    const later = new Y.Doc()
    later.clientID = 99
    later.getText('title').insert(0, 'xy')
    const afterGap = Y.encodeStateAsUpdate(later, Y.encodeStateVector(new Map([[99, 1]])))
    applyRemoteUpdates(note, [afterGap], false)
    expect(decodeVectorMap(note.acked).has(99)).toBe(false)
  })

  it('reloads an open document from a replaced state: listeners move, the old one counts no more', async () => {
    const note = createNote({ init: doc => doc.getText('title').insert(0, 'Local') })
    const old = openDoc(note)
    openDoc(note)
    const served = new Y.Doc()
    served.getText('title').insert(0, 'Served')
    note.state = Y.encodeStateAsUpdate(served)
    note.dirty = 0
    const moved = []
    const stop = onDocReplaced((id, doc) => moved.push([id, doc.getText('title').toString(), old.isDestroyed]))
    onDocReplaced(() => { throw new Error('a listener bug') })
    vi.stubGlobal('reportError', () => {})
    reloadOpenDoc(note)
    vi.unstubAllGlobals()
    stop()
    // Told before the old document went, and the old one is gone after.
    expect(moved).toEqual([[note.id, 'Served', false]])
    expect(old.isDestroyed).toBe(true)
    const current = openDocs.get(note.id)
    expect(current.users).toBe(2)
    expect(note.preview.title).toBe('Served')
    current.doc.getText('title').insert(6, '!')
    expect(contentOf(note.state).title).toBe('Served!')
    expect(note.dirty).toBe(1)
    releaseDoc(note.id)
    releaseDoc(note.id)
    expect(current.doc.isDestroyed).toBe(true)
    // A note that is not open is left alone.
    reloadOpenDoc(note)
    expect(openDocs.has(note.id)).toBe(false)
  })

  describe('a note pulled into the empty document acknowledges what its updates hold', () => {
    /** Updates of one remote writer: its text in steps, as the service would log them. */
    function steps (client, texts) {
      const doc = new Y.Doc()
      doc.clientID = client
      const updates = []
      for (const text of texts) {
        const before = Y.encodeStateVector(doc)
        doc.getText('title').insert(doc.getText('title').length, text)
        updates.push(Y.encodeStateAsUpdate(doc, before))
      }
      return updates
    }
    const [ab, cd, ef] = steps(88, ['ab', 'cd', 'ef'])
    const other = steps(91, ['xyz'])[0]
    const deleting = (() => {
      const doc = new Y.Doc()
      doc.clientID = 93
      Y.applyUpdate(doc, Y.mergeUpdates([ab, cd]))
      const before = Y.encodeStateVector(doc)
      doc.getText('title').delete(0, 3)
      return Y.encodeStateAsUpdate(doc, before)
    })()
    it.each([
      ['one update from the start', [ab], { 88: 2 }],
      ['updates out of order', [cd, ab, ef], { 88: 6 }],
      ['two writers', [ab, other], { 91: 3, 88: 2 }],
      ['a gap before the last update', [ab, ef], { 88: 2 }],
      ['an update that continues an item not held', [cd], {}],
      ['a deletion of items not held', [deleting], {}],
      ['a deletion with what it deletes', [ab, cd, deleting], { 88: 4 }],
      // Whatever the vector read from such an update says, the note says the same.
      ['one update with a gap inside it', [Y.mergeUpdates([ab, ef])], undefined]
    ])('%s', (_, updates, expected) => {
      const note = createNote()
      note.dirty = 0
      applyRemoteUpdates(note, updates, true)
      if (expected) expect(Object.fromEntries(decodeVectorMap(note.acked))).toEqual(expected)
      // The same as reading the vector out of the updates themselves.
      const merged = Y.mergeUpdates(updates)
      expect([...note.acked]).toEqual([...advanceStateVector(mergeStateVectors(Uint8Array.of(0), Y.encodeStateVectorFromUpdate(merged)), updates)])
      const doc = new Y.Doc()
      Y.applyUpdate(doc, note.state)
      expect(doc.getText('title').toString()).toBe(note.preview.title)
      doc.destroy()
    })
  })

  it('applyRemoteUpdates with a full document keeps local content when dirty and when clean', () => {
    const note = createNote()
    transactNote(note, doc => doc.getText('title').insert(0, 'mine'))
    const server = new Y.Doc()
    server.clientID = 500
    server.getXmlFragment('body').insert(0, [p('theirs')])
    const full = Y.encodeStateAsUpdate(server)
    applyRemoteUpdates(note, [full], true)
    expect(contentOf(note.state)).toEqual({ title: 'mine', body: '<paragraph>theirs</paragraph>' })
    note.dirty = 0
    applyRemoteUpdates(note, [full, Y.encodeStateAsUpdate(server)], true)
    expect(contentOf(note.state)).toEqual({ title: 'mine', body: '<paragraph>theirs</paragraph>' })
    expect(decodeVectorMap(note.acked).get(500)).toBeGreaterThan(0)
  })

  it.each([
    ['closed', false, false], ['closed, whole', false, true], ['open', true, false], ['open, whole', true, true]
  ])('applyRemoteUpdates on a %s note: the echo of its own content leaves edited, a change moves it', (_, open, full) => {
    // Typed and partly deleted, so the echo carries a delete set the note holds already.
    const note = createNote({ init: doc => { const title = doc.getText('title'); title.insert(0, 'Kepxt'); title.delete(3, 1) } })
    note.dirty = 0
    const doc = open ? openDoc(note) : undefined
    try {
      const echo = note.state
      vi.setSystemTime(6_000_000)
      applyRemoteUpdates(note, [], full)
      applyRemoteUpdates(note, [echo], full)
      applyRemoteUpdates(note, [echo, echo], full)
      expect([note.edited, contentOf(note.state).title]).toEqual([1_000_000, 'Kept'])

      const remote = remoteCopy(note)
      remote.clientID = 88
      const before = Y.encodeStateVector(remote)
      remote.getText('title').delete(0, 1)
      const deletion = Y.encodeStateAsUpdate(remote, before)
      vi.setSystemTime(7_000_000)
      applyRemoteUpdates(note, [deletion], full)
      expect([note.edited, contentOf(note.state).title, note.preview.title]).toEqual([7_000_000, 'ept', open ? 'Kept' : 'ept'])
      vi.setSystemTime(8_000_000)
      applyRemoteUpdates(note, [deletion], full)
      expect(note.edited).toBe(7_000_000)
    } finally {
      if (open) releaseDoc(note.id)
    }
  })

  describe('a collaborator\'s malformed update', () => {
    const valid = () => {
      const other = new Y.Doc()
      other.getText('title').insert(0, 'theirs')
      return Y.encodeStateAsUpdate(other)
    }
    const deletesUnknown = () => {
      const other = new Y.Doc()
      other.clientID = 4242
      other.getText('title').insert(0, 'gone')
      const before = Y.encodeStateVector(new Y.Doc())
      other.getText('title').delete(0, 4)
      return Y.encodeStateAsUpdate(other, before).slice()
    }
    it.each([
      ['bytes that are no update', () => new Uint8Array([1, 2, 3])],
      ['a valid update cut short', () => valid().slice(0, -3)],
      ['nothing at all', () => new Uint8Array(0)],
      ['a deletion of items never held', deletesUnknown]
    ].flatMap(([what, make]) => [[what, 'closed', make], [what, 'open', make]]))('%s, on a %s note: the note and its edit time stay', (_, where, make) => {
      const note = createNote({ init: doc => doc.getText('title').insert(0, 'Kept') })
      note.dirty = 0
      const doc = where === 'open' ? openDoc(note) : undefined
      try {
        vi.setSystemTime(6_000_000)
        try { applyRemoteUpdates(note, [make()], false) } catch {}
        expect([note.edited, contentOf(note.state).title, note.preview.title]).toEqual([1_000_000, 'Kept', 'Kept'])
        if (doc) expect(doc.getText('title').toString()).toBe('Kept')
        // What the note takes next still applies.
        const remote = remoteCopy(note)
        remote.getText('title').insert(4, '!')
        applyRemoteUpdates(note, [Y.encodeStateAsUpdate(remote)], false)
        expect(contentOf(note.state).title).toBe('Kept!')
      } finally {
        if (doc) releaseDoc(note.id)
      }
    })
  })

  it('a refetched note starts again from the empty state and takes the service\'s document', () => {
    const server = new Y.Doc()
    server.getText('title').insert(0, 'server')
    const note = createNote({ init: doc => doc.getText('title').insert(0, 'local') })
    note.state = emptyDocState
    note.acked = Uint8Array.of(0)
    note.dirty = 0
    applyRemoteUpdates(note, [Y.encodeStateAsUpdate(server)], true)
    expect(contentOf(note.state).title).toBe('server')
    expect(note.preview.title).toBe('server')
    expect([...emptyDocState]).toEqual([0, 0])
  })

  describe('a state that holds what was deleted', () => {
    const typed = count => Array.from({ length: count }, (_, k) => String.fromCharCode(97 + ((k * 7) % 26))).join('')
    /** The encoding of a fresh document holding only `title`. */
    const freshSize = title => {
      const doc = new Y.Doc()
      doc.getText('title').insert(0, title)
      const size = Y.encodeStateAsUpdate(doc).length
      doc.destroy()
      return size
    }
    const vectorOf = state => [...Y.encodeStateVectorFromUpdate(heldBytes(state))]

    it('closing the editor re-encodes it from the document: the deleted text gone, the same state vector and content', () => {
      const kept = 'Kept ' + typed(1000)
      const note = createNote({ init: doc => doc.getText('title').insert(0, kept) })
      const doc = openDoc(note)
      const title = doc.getText('title')
      for (let round = 0; round < 100; round++) {
        title.insert(kept.length, typed(2048))
        title.delete(kept.length, 2048)
      }
      const grown = heldBytes(note.state).length
      const vector = vectorOf(note.state)
      const dirty = note.dirty
      expect(grown).toBeGreaterThan(200000)
      releaseDoc(note.id)
      expect(heldBytes(note.state).length).toBeLessThanOrEqual(2 * freshSize(kept))
      expect(vectorOf(note.state)).toEqual(vector)
      expect(contentOf(note.state).title).toBe(kept)
      // Nothing more is unsent than before: the re-encoding is no edit.
      expect(note.dirty).toBe(dirty)
    })

    it('a merge from the service that deletes much re-encodes a closed note, and what arrives later still applies', () => {
      const note = createNote({ init: doc => doc.getText('title').insert(0, typed(100000)) })
      const remote = remoteCopy(note)
      note.acked = Y.encodeStateVector(remote)
      note.dirty = 0
      const before = Y.encodeStateVector(remote)
      remote.getText('title').delete(10, 99980)
      applyRemoteUpdates(note, [Y.encodeStateAsUpdate(remote, before)], false)
      expect(heldBytes(note.state).length).toBeLessThan(1000)
      expect(vectorOf(note.state)).toEqual([...Y.encodeStateVector(remote)])
      // A later edit of the service's, next to what was deleted, still lands where it belongs.
      const later = Y.encodeStateVector(remote)
      remote.getText('title').insert(10, '|')
      applyRemoteUpdates(note, [Y.encodeStateAsUpdate(remote, later)], false)
      expect(contentOf(note.state).title).toBe(remote.getText('title').toString())
    })
  })
})
