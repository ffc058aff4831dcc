// @vitest-environment happy-dom
// A card's controls and its place in the card cache, against the real store on fake-indexeddb
// and real Yjs documents: cards share one click handler and are cloned from drawn pieces, so a
// control must still act on its own note and item and keep the click from the card; a cached
// card must be reused while what it shows is the same, and rebuilt once it is not.

import 'fake-indexeddb/auto'
import * as Y from 'yjs'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { loadAll, openStore } from '../../../client/store/lifecycle.js'
import { notesById, setCurrentUser } from '../../../client/store/model.js'
import { createNote, setSharedField } from '../../../client/store/writers.js'
import { fieldValue } from '../../../client/store/registers.js'
import { noteCard } from '../../../client/ui/card.js'
import { el } from '../../../client/ui/kit.js'
import { ui } from '../../../client/ui/state.js'
import { renderMain } from '../../../client/ui/views.js'
import { fillDoc } from '../store/helpers.js'

const ME = 'user-me'

beforeEach(async () => {
  setCurrentUser({ sub: ME, name: 'Me', email: 'me@example.com', email_verified: true })
  await openStore(`${ME}-${crypto.randomUUID()}`)
  await loadAll()
})

/** The checked flags of the note's items list, from its document. */
function checkedOf (note) {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, note.state)
  const checked = doc.getArray('items').toArray().map(entry => entry.get('checked'))
  doc.destroy()
  return checked
}

/** A card of `note` inside a parent that counts the clicks that get past the card. */
function mountedCard (note) {
  const onSelect = vi.fn()
  const card = noteCard(note, { query: '', onSelect })
  const parent = el('div', {})
  const beyond = vi.fn()
  parent.addEventListener('click', beyond)
  parent.append(card)
  document.body.replaceChildren(parent)
  return { card, onSelect, beyond }
}

describe('card controls', () => {
  const items = [
    { id: 'a', text: 'A', checked: true, indent: 0 },
    { id: 'b', text: 'B', checked: false, indent: 0 },
    { id: 'c', text: 'C', checked: true, indent: 0 },
    { id: 'd', text: 'D', checked: false, indent: 1 }
  ]

  it.each([
    { name: 'the title selects the card', press: card => card.querySelector('.card-title'), selects: true },
    { name: 'an item text selects the card', press: card => card.querySelectorAll('.card-items li span')[1], selects: true },
    {
      name: 'the second checkbox ticks the fourth item, past the ticked ones',
      press: card => card.querySelectorAll('.card-items input')[1],
      check: note => expect(checkedOf(note)).toEqual([true, false, true, true])
    },
    {
      name: 'the first checkbox ticks the second item',
      press: card => card.querySelectorAll('.card-items input')[0],
      check: note => expect(checkedOf(note)).toEqual([true, true, true, false])
    },
    {
      name: 'the pin, pressed on its drawing, pins the note',
      press: card => card.querySelector('.card-pin path'),
      check: note => expect(fieldValue(notesById.get(note.id).u, 'pinned')).toBe(true)
    },
    {
      name: 'Archive archives the note',
      press: card => card.querySelector('button[title="Archive"]'),
      check: note => expect(fieldValue(notesById.get(note.id).u, 'archived')).toBe(true)
    },
    { name: 'a tag chip is left to the browser as a link', press: card => card.querySelector('a.chip') }
  ])('$name', ({ press, selects = false, check }) => {
    const note = createNote({ kind: 'list', tags: ['home'], init: doc => fillDoc(doc, { title: 'Jobs', items }) })
    const { card, onSelect, beyond } = mountedCard(note)
    const target = press(card)
    expect(target).toBeTruthy()
    target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
    expect(onSelect).toHaveBeenCalledTimes(selects ? 1 : 0)
    expect(beyond).toHaveBeenCalledTimes(selects ? 1 : 0)
    check?.(note)
  })

  it('acts on the record as the store holds it now, not as it was when the card was drawn', () => {
    const note = createNote({ kind: 'note', init: doc => fillDoc(doc, { title: 'Plan' }) })
    const { card } = mountedCard(note)
    const pin = card.querySelector('.card-pin')
    pin.click()
    // The same, older card pressed again unpins: it read the stored flag, not its own.
    pin.click()
    expect(fieldValue(notesById.get(note.id).u, 'pinned')).toBe(false)
  })

  it('keeps every card its own: drawn pieces are copied, never shared', () => {
    const first = createNote({ kind: 'note', init: doc => fillDoc(doc, { title: 'One' }) })
    const second = createNote({ kind: 'note', init: doc => fillDoc(doc, { title: 'Two' }) })
    const a = noteCard(first, {})
    const b = noteCard(second, {})
    expect(a.querySelector('.card-title').textContent).toBe('One')
    expect(b.querySelector('.card-title').textContent).toBe('Two')
    expect(a.querySelector('.card-actions')).not.toBe(b.querySelector('.card-actions'))
    expect([a.dataset.id, b.dataset.id]).toEqual([first.id, second.id])
  })
})

describe('card cache', () => {
  /** The card element the main area shows for a note. */
  const shown = id => ui.main.querySelector(`article.card[data-id="${id}"]`)

  it('reuses a card whose inputs were replaced by equal ones, and rebuilds it on a real change', () => {
    ui.main = el('main', { class: 'main' })
    ui.viewTitle = el('h1', { class: 'view-title' })
    ui.currentView = { kind: 'notes' }
    ui.searchText = ''
    const note = createNote({ kind: 'note', init: doc => fillDoc(doc, { title: 'Plan' }) })
    const other = createNote({ kind: 'note', init: doc => fillDoc(doc, { title: 'Other' }) })
    renderMain()
    const first = shown(note.id)
    expect(first).toBeTruthy()

    // A store that replaces its maps, as merging does, with the same values in them.
    note.f = { ...note.f }
    note.u = { ...note.u }
    renderMain()
    expect(shown(note.id)).toBe(first)

    setSharedField(notesById.get(note.id), 'colour', 'red')
    renderMain()
    const second = shown(note.id)
    expect(second).not.toBe(first)
    expect(second.dataset.colour).toBe('red')
    expect(shown(other.id)).toBeTruthy()

    // The signature kept from that comparison still tells an equal copy from a change.
    note.preview = { ...notesById.get(note.id).preview }
    renderMain()
    expect(shown(note.id)).toBe(second)
  })
})
