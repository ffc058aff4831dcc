// loadAll of 10,000 notes against a bare idb getAll of the same records, on whichever IndexedDB
// the environment has (fake-indexeddb under Node, the real one in Chromium).

import { storedNote } from '../../client/store/db.js'
import { deleteStore, loadAll, openStore } from '../../client/store/lifecycle.js'
import { notesById, setCurrentUser } from '../../client/store/model.js'
import { compare, wordSource } from './measure.js'
import { benchNotes } from './queries.bench.js'

export async function benchLoadAll ({ rounds = 9 } = {}) {
  const sub = `bench-${Date.now()}`
  setCurrentUser({ sub, name: 'Bench', email: 'bench@example.com', email_verified: true })
  const db = await openStore(sub)
  const words = wordSource(11)
  // About a kilobyte of document state per note, as a short note's Yjs update would be.
  const state = Uint8Array.from({ length: 1024 }, () => Math.floor(words.next() * 256))
  const tx = db.transaction('notes', 'readwrite')
  // As the store writes them: the document as text.
  for (const note of benchNotes()) tx.store.put(storedNote({ ...note, state: state.slice() }))
  await tx.done
  // The baseline keeps what it read until its next run, as loadAll keeps its records in the map,
  // so both pay the same for holding 10,000 records across a collection.
  let held = []
  try {
    const result = await compare({
      baseline: async () => {
        held = []
        held = await db.getAll('notes')
      },
      candidate: () => loadAll(),
      rounds,
      warmup: 2
    })
    return { ...result, loaded: notesById.size, read: held.length }
  } finally {
    notesById.clear()
    await deleteStore(sub)
  }
}
