// queryNotes with a two-word search over 10,000 notes against a plain loop of includes over the
// same search texts.

import { notesById } from '../../client/store/model.js'
import { normaliseForSearch } from '../../client/store/preview.js'
import { queryNotes } from '../../client/store/queries.js'
import { emptyPreview, newNoteRecord } from '../../client/store/records.js'
import { newRegister } from '../../client/store/registers.js'
import { compare, wordSource } from './measure.js'

export const NOTE_COUNT = 10_000

/** Plausible notes: a few fields, a preview whose search text is a few hundred characters. */
export function benchNotes (seed = 3) {
  const words = wordSource(seed)
  benchNotes.vocabulary = words.vocabulary
  return Array.from({ length: NOTE_COUNT }, (_, i) => {
    const stamp = 1_700_000_000_000 + i
    const f = {
      kind: newRegister('note', stamp),
      colour: newRegister('default', stamp),
      notebook: newRegister(null, stamp),
      binned: newRegister(words.next() < 0.05, stamp)
    }
    const u = {
      pinned: newRegister(false, stamp),
      archived: newRegister(words.next() < 0.1, stamp),
      tags: newRegister(words.next() < 0.3 ? [words.word()] : [], stamp)
    }
    const title = words.words(3)
    const text = words.words(40 + Math.floor(words.next() * 80))
    return newNoteRecord({
      id: `note-${String(i).padStart(5, '0')}`,
      owner: 'bench',
      role: 'owner',
      created: stamp,
      edited: stamp + Math.floor(words.next() * 1e6),
      f,
      u,
      pf: {},
      pu: {},
      state: new Uint8Array(0),
      acked: Uint8Array.of(0),
      dirty: 0,
      preview: { ...emptyPreview(), title, text: text.slice(0, 3000), search: normaliseForSearch(`${title} ${text}`) },
      people: [],
      bytes: 0,
      known: true
    })
  })
}

export async function benchQueries () {
  const notes = benchNotes()
  notesById.clear()
  for (const note of notes) notesById.set(note.id, note)
  const texts = notes.map(note => note.preview.search)
  // Two whole words of middling frequency, as a person might search for.
  const vocabulary = benchNotes.vocabulary
  const [first, second] = [vocabulary[40], vocabulary[90]]
  const search = `${first} ${second}`
  const baseline = () => {
    const found = []
    for (const text of texts) if (text.includes(first) && text.includes(second)) found.push(text)
    return found
  }
  const candidate = () => queryNotes({ kind: 'notes' }, search)
  const matches = candidate().length
  const result = await compare({
    baseline: () => { for (let i = 0; i < 20; i++) baseline() },
    candidate: () => { for (let i = 0; i < 20; i++) candidate() },
    rounds: 21
  })
  notesById.clear()
  return { ...result, matches }
}
