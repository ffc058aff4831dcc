// One round of the views benchmark per page load, so that every first render starts with empty
// caches: 10,000 notes in memory, then either the plain cards or the real main area.

import '../../client/stylesheet.css'
import * as Y from 'yjs'
import {
  emptyStateVector, fieldValue, loadAll, newNoteRecord, newRegister, normaliseForSearch, notesById,
  openStore, queryNotes, setCurrentUser, setSharedField
} from '../../client/store/index.js'
import { putNotes } from '../../client/store/db.js'
import { el } from '../../client/ui/kit.js'
import { ui } from '../../client/ui/state.js'
import { renderMain } from '../../client/ui/views.js'
import { noteCard } from '../../client/ui/card.js'

const NOTE_COUNT = 10000
const ME = 'bench-user'

/** A small seeded generator of words, so every round lists the same notes. */
function wordSource (seed) {
  let state = seed >>> 0
  const next = () => {
    state = (state * 1664525 + 1013904223) >>> 0
    return state / 2 ** 32
  }
  const vocabulary = ['garden', 'letter', 'market', 'river', 'window', 'coffee', 'travel', 'winter', 'pencil', 'orange',
    'ticket', 'museum', 'bridge', 'planet', 'silver', 'forest', 'butter', 'candle', 'harbour', 'meadow', 'recipe', 'island']
  const word = () => vocabulary[Math.floor(next() * vocabulary.length)]
  return { next, word, words: n => Array.from({ length: n }, word).join(' ') }
}

/** 10,000 notes as the store holds them after a load: four in five of text, the rest checklists. */
function makeNotes () {
  const words = wordSource(7)
  for (let i = 0; i < NOTE_COUNT; i++) {
    const stamp = 1_700_000_000_000 + i
    const isList = i % 5 === 4
    const title = words.words(3)
    const text = isList ? '' : words.words(20 + Math.floor(words.next() * 60))
    const items = isList ? Array.from({ length: 6 }, (_, k) => ({ text: words.words(2), checked: k === 5, indent: 0 })) : []
    const tags = words.next() < 0.4 ? [words.word()] : []
    const f = {
      kind: newRegister(isList ? 'list' : 'note', stamp),
      colour: newRegister(['default', 'red', 'teal', 'yellow'][i % 4], stamp),
      notebook: newRegister(null, stamp),
      binned: newRegister(false, stamp)
    }
    const u = { pinned: newRegister(i % 100 === 0, stamp), archived: newRegister(false, stamp), tags: newRegister(tags, stamp) }
    notesById.set(`note-${i}`, newNoteRecord({
      id: `note-${i}`,
      owner: ME,
      role: 'owner',
      created: stamp,
      edited: stamp,
      f,
      u,
      pf: {},
      pu: {},
      state: new Uint8Array([0, 0]),
      acked: emptyStateVector(),
      dirty: 0,
      preview: {
        title,
        text,
        items,
        files: [],
        search: normaliseForSearch([title, text, items.map(item => item.text).join(' '), tags.join(' ')].join(' '))
      },
      people: [],
      bytes: 0,
      known: true
    }))
  }
}

/**
 * `count` notes as the program's benchmark pushes them to the service and a synced store holds
 * them: "Note i" with one line of text, every tenth tagged, each with its document.
 * @param {number} count
 */
function makeSyncedNotes (count) {
  for (let i = 0; i < count; i++) {
    const stamp = 1_700_000_000_000 + i
    const title = `Note ${i}`
    const text = `Line one of note ${i}, with a few words to search.`
    const doc = new Y.Doc()
    doc.getText('title').insert(0, title)
    const paragraph = new Y.XmlElement('paragraph')
    paragraph.insert(0, [new Y.XmlText(text)])
    doc.getXmlFragment('body').insert(0, [paragraph])
    const state = Y.encodeStateAsUpdate(doc)
    doc.destroy()
    const tags = i % 10 === 0 ? ['tenth'] : []
    const id = crypto.randomUUID()
    notesById.set(id, newNoteRecord({
      id,
      owner: ME,
      role: 'owner',
      created: stamp,
      edited: stamp,
      f: { kind: newRegister('note', stamp), colour: newRegister('default', stamp), notebook: newRegister(null, stamp), binned: newRegister(false, stamp) },
      u: { pinned: newRegister(false, stamp), archived: newRegister(false, stamp), tags: newRegister(tags, stamp) },
      pf: {},
      pu: {},
      state,
      acked: Y.encodeStateVectorFromUpdate(state),
      dirty: 0,
      preview: { title, text, items: [], files: [], search: normaliseForSearch([title, text, '', tags.join(' ')].join(' ')) },
      people: [],
      bytes: state.length,
      known: true
    }))
  }
}

/** A main area in the page, as the shell builds it. */
function freshMain () {
  const main = el('main', { class: 'main' })
  document.getElementById('app').replaceChildren(el('div', { class: 'body' }, main))
  return main
}

/** Set by `scriptOnly`: no layout is forced after a build. */
let layoutToo = true

/** Milliseconds of `build`, and of `build` with the layout it causes. */
function timed (build, main) {
  const started = performance.now()
  build()
  const built = performance.now()
  if (!layoutToo) return { scriptMs: built - started }
  void main.scrollHeight
  return { scriptMs: built - started, withLayoutMs: performance.now() - started }
}

/** The baseline: plain card elements with the same texts, in the same order, in the same grid. */
function plainCards () {
  const main = freshMain()
  const notes = queryNotes({ kind: 'notes' }, '')
  return timed(() => {
    const cards = el('div', { class: 'cards grid' })
    for (const note of notes) {
      const preview = note.preview
      cards.append(el('article', { class: 'card' },
        el('div', { class: 'card-in' },
          el('div', { class: 'card-title' }, preview.title),
          preview.text !== '' && el('div', { class: 'card-text' }, preview.text.slice(0, 700)),
          preview.items.length > 0 && el('ul', { class: 'card-items' }, preview.items.filter(item => !item.checked).map(item => el('li', {}, item.text))))))
    }
    main.append(cards)
  }, main)
}

const SVG_NS = 'http://www.w3.org/2000/svg'

/** An icon drawn by hand: the same two elements and attributes the kit draws. */
function handIcon (d) {
  const svg = document.createElementNS(SVG_NS, 'svg')
  for (const [key, value] of [['viewBox', '0 0 24 24'], ['width', '20'], ['height', '20'], ['aria-hidden', 'true'], ['class', 'icon']]) svg.setAttribute(key, value)
  const path = document.createElementNS(SVG_NS, 'path')
  for (const [key, value] of [['d', d], ['fill', 'none'], ['stroke', 'currentColor'], ['stroke-width', '2'], ['stroke-linecap', 'round'], ['stroke-linejoin', 'round']]) path.setAttribute(key, value)
  svg.appendChild(path)
  return svg
}

/** A button with an icon, by hand. */
function handButton (className, title, d) {
  const button = document.createElement('button')
  button.type = 'button'
  button.className = className
  button.title = title
  button.setAttribute('aria-label', title)
  button.appendChild(handIcon(d))
  return button
}

/** @param {string} className @param {string} [text] */
function handElement (tag, className, text) {
  const element = document.createElement(tag)
  if (className) element.className = className
  if (text !== undefined) element.textContent = text
  return element
}

/**
 * The second baseline: cards with the same elements as the real ones (pin, title, text or
 * items, tag chips, three action buttons with their icons), built by hand with no signatures,
 * caches, marks or listeners.
 */
function sameCards () {
  const main = freshMain()
  const notes = queryNotes({ kind: 'notes' }, '')
  const d = 'M12 5h.01M12 12h.01M12 19h.01'
  return timed(() => {
    const cards = handElement('div', 'cards grid')
    for (const note of notes) {
      const preview = note.preview
      const card = handElement('article', 'card')
      card.tabIndex = 0
      card.dataset.colour = String(fieldValue(note.f, 'colour'))
      card.dataset.id = note.id
      card.appendChild(handButton('ibtn card-pin sm', 'Pin', d))
      const inner = card.appendChild(handElement('div', 'card-in'))
      inner.appendChild(handElement('div', 'card-title', preview.title))
      if (preview.text !== '') inner.appendChild(handElement('div', 'card-text', preview.text.slice(0, 700)))
      if (preview.items.length > 0) {
        const list = inner.appendChild(handElement('ul', 'card-items'))
        for (const item of preview.items) {
          if (item.checked) continue
          const row = list.appendChild(handElement('li'))
          const box = row.appendChild(handElement('input'))
          box.type = 'checkbox'
          row.appendChild(handElement('span', '', item.text))
        }
        inner.appendChild(handElement('div', 'card-more muted small', '1 ticked item'))
      }
      const tags = fieldValue(note.u, 'tags', [])
      if (tags.length > 0) {
        const chips = inner.appendChild(handElement('div', 'card-chips'))
        for (const tag of tags) {
          const chip = chips.appendChild(handElement('a', 'chip', tag))
          chip.href = '#/tag/' + encodeURIComponent(tag)
        }
      }
      const actions = card.appendChild(handElement('div', 'card-actions'))
      for (const title of ['Colour', 'Archive', 'More']) actions.appendChild(handButton('ibtn sm', title, d))
      cards.appendChild(card)
    }
    main.append(cards)
  }, main)
}

/** The candidate: the real main area, first with empty caches, then after one note changed. */
function views () {
  ui.main = freshMain()
  ui.viewTitle = el('h1', { class: 'view-title' })
  const first = timed(renderMain, ui.main)
  const cards = ui.main.querySelectorAll('article.card').length
  // Several one-note changes, each to another note, the median kept: one run alone is too often
  // caught by a collection of the first render's garbage.
  const changes = []
  for (const id of ['note-5009', 'note-7003', 'note-2007', 'note-9001', 'note-5001']) {
    const note = notesById.get(id)
    setSharedField(note, 'colour', fieldValue(note.f, 'colour') === 'red' ? 'teal' : 'red')
    changes.push(timed(renderMain, ui.main))
  }
  const byScript = [...changes].sort((a, b) => a.scriptMs - b.scriptMs)
  const changed = byScript[Math.floor(byScript.length / 2)]
  const containers = ui.main.querySelectorAll('.cards')
  const top = containers[containers.length - 1]?.querySelector('article.card')?.dataset.id
  const again = timed(renderMain, ui.main)
  return { first, changed, again, cards, changedOnTop: top === 'note-5001' }
}

/** The first render alone, with no layout forced after it, for the profiler. */
function renderOnly () {
  ui.main = freshMain()
  ui.viewTitle = el('h1', { class: 'view-title' })
  const started = performance.now()
  renderMain()
  return { scriptMs: performance.now() - started, cards: ui.main.querySelectorAll('article.card').length }
}

/**
 * The script time alone of one of the builds (`plainCards`, `sameCards` or `renderOnly`), for
 * engines whose layout of 10,000 cards takes minutes.
 * @param {string} what
 */
function scriptOnly (what) {
  layoutToo = false
  const result = window.bench[what]()
  return { scriptMs: result.scriptMs }
}

/** The name of the store the boot-path pages share, under one browser profile. */
const STORED = 'stored'

/**
 * Writes `count` synced notes into the page origin's store for `bootPath`, replacing any there.
 * @param {number} count
 */
async function fillStore (count) {
  setCurrentUser({ sub: ME, name: 'Bench', email: 'bench@example.com', email_verified: true })
  await openStore(STORED)
  makeSyncedNotes(count)
  await putNotes([...notesById.values()])
  notesById.clear()
  return { notes: count }
}

/**
 * What boot does with a stored store up to the first frame of the Notes view: open it, load it,
 * query and render the main area, the layout; milliseconds of each step.
 */
async function bootPath () {
  setCurrentUser({ sub: ME, name: 'Bench', email: 'bench@example.com', email_verified: true })
  const t0 = performance.now()
  await openStore(STORED)
  const t1 = performance.now()
  await loadAll()
  const t2 = performance.now()
  ui.main = freshMain()
  ui.viewTitle = el('h1', { class: 'view-title' })
  renderMain()
  const t3 = performance.now()
  void ui.main.scrollHeight
  const t4 = performance.now()
  return { open: t1 - t0, loadAll: t2 - t1, render: t3 - t2, layout: t4 - t3, notes: notesById.size, cards: ui.main.querySelectorAll('article.card').length }
}

/**
 * The keystrokes of "note 12" into the search of a rendered main area, each with its layout;
 * milliseconds of each, and the cards listed at the end. Runs after `bootPath`.
 */
function searchKeys () {
  const times = []
  for (const text of ['n', 'no', 'not', 'note', 'note ', 'note 1', 'note 12']) {
    const started = performance.now()
    ui.searchText = text
    renderMain()
    void ui.main.scrollHeight
    times.push(performance.now() - started)
  }
  const found = ui.main.querySelector('.hint')?.textContent
  ui.searchText = ''
  renderMain()
  return { times, found }
}

window.bench = {
  fillStore,
  bootPath,
  searchKeys,
  async setUp () {
    setCurrentUser({ sub: ME, name: 'Bench', email: 'bench@example.com', email_verified: true })
    // The one changed note is saved like any other; the store must be open for that.
    await openStore(ME + '-' + crypto.randomUUID())
    makeNotes()
  },
  plainCards,
  sameCards,
  views,
  renderOnly,
  scriptOnly,
  /** @param {'grid' | 'list'} layout */
  setLayout (layout) { ui.layout = layout }
}
// The pieces themselves, for timing them one by one in a console or a driven browser.
window.benchParts = { noteCard, queryNotes, renderMain, notesById }
window.benchReady = true
