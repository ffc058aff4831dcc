// What a note's history costs it: the bytes it holds and pushes after much was typed and
// deleted, against a fresh note with the same text. Sizes, not times, so one run gives them
// exactly. The store and sync modules are the client's own, on fake-indexeddb, with the push
// answered by a stand-in for `fetch` that accepts every note and records each body's size.

import * as Y from 'yjs'

const typed = (count, seed = 1) =>
  Array.from({ length: count }, (_, k) => String.fromCharCode(97 + ((k * 7919 + seed) % 26))).join('')

/** The page's globals the sync client reads, and a `fetch` that accepts every push. */
function installPage (bodies) {
  const items = new Map()
  globalThis.localStorage = {
    getItem: key => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => void items.set(key, String(value)),
    removeItem: key => void items.delete(key)
  }
  Object.defineProperty(globalThis, 'navigator', { value: { onLine: true }, configurable: true })
  globalThis.window = new EventTarget()
  globalThis.__SHELL_IPC__ = { invoke: async () => null }
  globalThis.fetch = async (_url, init = {}) => {
    const body = typeof init.body === 'string' ? init.body : ''
    const parsed = body === '' ? { notebooks: [], notes: [] } : JSON.parse(body)
    if (init.method === 'POST') bodies.push(Buffer.byteLength(body))
    const reply = init.method === 'POST'
      ? { ok: [...parsed.notebooks, ...parsed.notes].map(entry => entry.id), errors: [] }
      : { notebooks: [], notes: [], gone: [], goneNotebooks: [], cursor: '1', more: false }
    return new Response(JSON.stringify(reply), { headers: { 'content-type': 'application/json' } })
  }
}

/** A paragraph of `text` as the body's only content. */
function writeBody (doc, text) {
  const paragraph = new Y.XmlElement('paragraph')
  paragraph.insert(0, [new Y.XmlText(text)])
  doc.getXmlFragment('body').insert(0, [paragraph])
}

const bodyText = doc => /** @type {Y.XmlText} */ (/** @type {Y.XmlElement} */ (doc.getXmlFragment('body').get(0)).get(0))

/** The encoding of a fresh document holding `text` as its body. */
function freshEncoding (text) {
  const doc = new Y.Doc()
  writeBody(doc, text)
  const size = Y.encodeStateAsUpdate(doc).length
  doc.destroy()
  return size
}

/**
 * @param {{ rounds?: number, long?: number, kept?: number }} [options]
 * @returns {Promise<{ grown: number, held: number, fresh: number, firstPush: number, pushAfterCut: number, pushOpen: number, freshPush: number }>}
 */
export async function benchHistory ({ rounds = 1000, long = 2_000_000, kept = 1000 } = {}) {
  const bodies = []
  installPage(bodies)
  const store = await import('../../client/store/index.js')
  const engine = await import('../../client/sync/engine.js')
  const sub = `bench-history-${Date.now()}`
  store.setCurrentUser({ sub, name: 'Bench', email: 'bench@example.com', email_verified: true })
  await store.openStore(sub)
  await store.loadAll()

  // 1,000 rounds of typing 2 KB into a note of 2 KB and deleting it again, in the editor.
  const base = typed(2048)
  const note = store.createNote({ init: doc => writeBody(doc, base) })
  const doc = store.openDoc(note)
  for (let round = 0; round < rounds; round++) {
    const text = bodyText(doc)
    text.insert(base.length, typed(2048, round))
    text.delete(base.length, 2048)
  }
  const grown = store.heldBytes(note.state).length
  store.releaseDoc(note.id)
  const held = store.heldBytes(note.state).length

  // A note of 2,000,000 characters cut to 1,000 in the editor, and its next push: one never
  // pushed (written and cut offline), one pushed before the cut, and one cut with the editor
  // still open.
  const cutPush = async ({ close, pushedBefore }) => {
    // Whatever else waits goes first, so the push measured carries this note alone.
    await engine.pushChanges()
    const big = store.createNote({ init: doc => writeBody(doc, typed(long, 3)) })
    if (pushedBefore) await engine.pushChanges()
    const open = store.openDoc(big)
    bodyText(open).delete(kept, long - kept)
    if (close) store.releaseDoc(big.id)
    bodies.length = 0
    await engine.pushChanges()
    if (!close) store.releaseDoc(big.id)
    return bodies.reduce((sum, size) => sum + size, 0)
  }
  const firstPush = await cutPush({ close: true, pushedBefore: false })
  const pushAfterCut = await cutPush({ close: true, pushedBefore: true })
  const pushOpen = await cutPush({ close: false, pushedBefore: false })
  await engine.pushChanges()
  store.createNote({ init: doc => writeBody(doc, typed(long, 3).slice(0, kept)) })
  bodies.length = 0
  await engine.pushChanges()
  const freshPush = bodies.reduce((sum, size) => sum + size, 0)
  await store.flushSaves()
  await store.deleteStore(sub)
  return { grown, held, fresh: freshEncoding(base), firstPush, pushAfterCut, pushOpen, freshPush }
}
