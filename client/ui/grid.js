// A list of note cards that keeps only the cards near the viewport in the page. Every card is
// placed by a layout computed here, from card heights measured once they were drawn and
// estimated until then, and only as far down as the view has reached; the container keeps the
// height of the whole list (estimated for the part not laid out yet), so the main area scrolls
// as if every card were there. A list of 30,000 notes thus costs about what a list of one screen
// costs: the engine lays out and paints a few dozen cards, not all of them.
//
// The grid fills columns of at least `--card-col` pixels, `--card-gap` apart, each card going
// to the column that ends highest (leftmost on a tie). A card's top is then never above the
// top of the card before it, so measuring cards in list order never moves a card placed
// before them; the rows layout is the same with one column.

import { el } from './kit.js'

/**
 * @typedef {object} ListEntry
 * @property {string} id the note id
 * @property {() => HTMLElement} card the card element, built or taken from a cache when asked
 * @property {(width: number) => number} estimate the card's height before it was measured
 */

/**
 * @typedef {object} CardList
 * @property {HTMLElement} container
 * @property {ListEntry[]} entries
 * @property {number[]} tops
 * @property {number[]} lefts
 * @property {number} width the column width of the last layout
 * @property {Set<HTMLElement>} shown the cards in the page, as of the last placement
 * @property {LayoutState | null} done what the last layout worked out, to go on from
 * @property {number} dirtyFrom the first entry whose height changed since the last layout
 * @property {number} dirtyTo the last such entry
 */

/**
 * @typedef {object} LayoutState
 * @property {ListEntry[]} entries the entries laid out
 * @property {number} count
 * @property {number} gap
 * @property {number} width
 * @property {number[]} heights the height each entry was laid out with
 * @property {number[][]} checkpoints the column bottoms before every CHECKPOINT-th entry
 * @property {number[]} bottoms the column bottoms after the last entry laid out
 * @property {number} laidOut how many entries, from the first, have their place worked out;
 *   every entry after them starts lower than the layout was asked to reach
 * @property {number} measured `measureCount` as of that layout, with this list's own
 *   measures since marked in `dirtyFrom`
 */

/** How far beyond the viewport, in viewport heights, cards are kept in the page. */
const OVERSCAN = 1.5
/** Layouts redone in one placement when measured heights differ from the estimates. */
const MAX_PASSES = 4
/** Every how many entries a layout keeps its column bottoms, to go on from there next time. */
const CHECKPOINT = 64

/**
 * @typedef {object} Measure
 * @property {HTMLElement} element the card that was measured
 * @property {number} width the column width it was measured at
 * @property {number} height
 * @property {number} generation the font generation it was measured under
 */

/** @type {Map<string, Measure>} the last measured height of each note's card */
const measures = new Map()
/** Bumped when the page's fonts change, which changes every card's height. */
let generation = 0
/** Bumped whenever a measured height changes or is forgotten. */
let measureCount = 0
/** How many of the page's fonts had loaded as of the last placement. */
let fontsLoaded = 0

/**
 * Whether a font loaded since the last placement. Its cards take their new heights in the first
 * layout after it, which may come before the fonts' own event and before the resize observer.
 */
function fontsCame () {
  let loaded = 0
  document.fonts?.forEach?.(face => { if (face.status === 'loaded') loaded++ })
  if (loaded === fontsLoaded) return false
  fontsLoaded = loaded
  return true
}

/** @type {Set<CardList>} the lists in the page */
const lists = new Set()
/** @type {WeakMap<HTMLElement, CardList>} */
const listOf = new WeakMap()
/** @type {HTMLElement | null} the scrolling area the lists are in */
let scroller = null
/** Set while the page is being printed: every card is then in the page, in flow. */
let printing = false

/** @type {ResizeObserver | null} */
let resizes = null

/** The observer that places a list again when one of its cards or its width changes size. */
function resizeObserver () {
  if (resizes === null && typeof ResizeObserver === 'function') {
    resizes = new ResizeObserver(entries => {
      /** @type {Set<CardList>} */
      const changed = new Set()
      for (const entry of entries) {
        const target = /** @type {HTMLElement} */ (entry.target)
        const list = listOf.get(target)
        if (list !== undefined) {
          // The container: a new width changes every column.
          if (Math.abs(columnsOf(list).width - list.width) > 0.5) changed.add(list)
          continue
        }
        const id = target.dataset.id
        const measure = id === undefined ? undefined : measures.get(id)
        const height = target.offsetHeight
        if (measure === undefined || measure.element !== target || height === 0 || height === measure.height) continue
        measure.height = height
        const owner = [...lists].find(candidate => candidate.shown.has(target))
        if (owner !== undefined) {
          measuredAt(owner, Math.max(0, indexOfEntry(owner, id, Number(target.getAttribute('aria-posinset')) - 1)))
          changed.add(owner)
        } else {
          measureCount++
        }
      }
      if (changed.size > 0) placeLists([...changed])
    })
  }
  return resizes
}

/**
 * Starts watching the scrolling area: scrolling, fonts and printing place the lists again.
 * @param {HTMLElement} main
 */
function watch (main) {
  if (scroller === main) return
  scroller = main
  main.addEventListener('scroll', () => placeLists([...lists]), { passive: true })
  // A focused card keeps its neighbours in the page, so Tab always finds the next one.
  main.addEventListener('focusin', event => {
    const card = /** @type {Element} */ (event.target).closest?.('article.card')
    const list = card?.parentElement == null ? undefined : listOf.get(/** @type {HTMLElement} */ (card.parentElement))
    if (list !== undefined) placeLists([list])
  })
  document.fonts?.addEventListener?.('loadingdone', () => {
    generation++
    placeLists([...lists])
  })
  window.addEventListener('beforeprint', () => {
    printing = true
    placeLists([...lists])
  })
  window.addEventListener('afterprint', () => {
    printing = false
    placeLists([...lists])
  })
}

/**
 * A new, empty list of cards.
 * @param {string} className the container's classes
 * @param {string} label what assistive technology calls the list
 * @returns {CardList}
 */
export function cardList (className, label) {
  const container = el('div', { class: className, role: 'feed', 'aria-label': label })
  /** @type {CardList} */
  const list = { container, entries: [], tops: [], lefts: [], width: 0, shown: new Set(), done: null, dirtyFrom: Infinity, dirtyTo: -1 }
  listOf.set(container, list)
  return list
}

/**
 * Gives a list its cards, in order; they are placed by `placeLists` once the container is in
 * the page.
 * @param {CardList} list
 * @param {ListEntry[]} entries
 */
export function setEntries (list, entries) {
  list.entries = entries
}

/** @param {CardList} list */
function columnsOf (list) {
  const style = getComputedStyle(list.container)
  const min = parseFloat(style.getPropertyValue('--card-col')) || 240
  const gap = parseFloat(style.getPropertyValue('--card-gap')) || 16
  const fixed = parseInt(style.getPropertyValue('--card-cols'), 10)
  const full = list.container.clientWidth || scroller?.clientWidth || window.innerWidth || 1024
  const count = list.container.classList.contains('grid')
    ? (fixed > 0 ? fixed : Math.max(1, Math.floor((full + gap) / (min + gap))))
    : 1
  const width = Math.max(1, (full - gap * (count - 1)) / count)
  return { count, gap, width }
}

/**
 * The height a card is taken to have in a column of `width` pixels.
 * @param {ListEntry} entry
 * @param {number} width
 */
function heightOf (entry, width) {
  const measure = measures.get(entry.id)
  // A height measured at another width or in other fonts is still a better guess than none.
  if (measure !== undefined) return measure.height
  // Every scroll lays out the whole list: each guess is made once per entry and width.
  let guess = guesses.get(entry)
  if (guess === undefined || guess.width !== width) {
    guess = { width, height: entry.estimate(width) }
    guesses.set(entry, guess)
  }
  return guess.height
}

/** @type {WeakMap<ListEntry, { width: number, height: number }>} */
const guesses = new WeakMap()

/**
 * Notes that the entry at `index` of `list` has a new measured height. The list goes on from
 * there next time; any other list checks the heights it laid out with.
 * @param {CardList} list
 * @param {number} index
 */
function measuredAt (list, index) {
  const current = list.done !== null && list.done.measured === measureCount
  measureCount++
  if (current && list.done !== null) list.done.measured = measureCount
  list.dirtyFrom = Math.min(list.dirtyFrom, index)
  list.dirtyTo = Math.max(list.dirtyTo, index)
}

/**
 * The index of the entry of note `id` in `list`; `at` is where it was drawn.
 * @param {CardList} list
 * @param {string} id
 * @param {number} at
 */
const indexOfEntry = (list, id, at) => (list.entries[at]?.id === id ? at : list.entries.findIndex(entry => entry.id === id))

/**
 * Computes where the cards of the list go, down to `bound` pixels from the list's top and at
 * least up to entry `atLeast`; the entries after that are laid out when a scroll reaches them,
 * so a search or a redraw of 30,000 notes places a screenful, not all of them. Returns the list's
 * height: exact once every entry is laid out, else estimated for the rest from those laid out.
 * Goes on from the last layout up to the first entry that is another one or has another height
 * since, so a redraw or a scroll that changes nothing near the top of a long list does not lay
 * out all of it again.
 * @param {CardList} list
 * @param {{ count: number, gap: number, width: number }} columns
 * @param {number} [bound]
 * @param {number} [atLeast]
 */
function layout (list, { count, gap, width }, bound = Infinity, atLeast = -1) {
  const entries = list.entries
  const done = list.done
  const same = done !== null && done.count === count && done.gap === gap && done.width === width
  let from = 0
  // From here on the entries are those of the last layout (and as many): once the columns end
  // where they ended there, the rest of that layout holds as it is.
  let tail = entries.length
  if (same) {
    const before = done.entries
    const end = Math.min(before.length, entries.length, list.dirtyFrom, done.laidOut)
    const ownMeasuresOnly = done.measured === measureCount
    if (ownMeasuresOnly) {
      while (from < end && before[from] === entries[from]) from++
      if (before === entries) tail = Math.max(0, list.dirtyTo + 1)
      else if (before.length === entries.length) while (tail > list.dirtyTo + 1 && before[tail - 1] === entries[tail - 1]) tail--
    } else {
      // Heights measured in another list (a note seen in another view) may be among them.
      while (from < end && before[from] === entries[from] && heightOf(entries[from], width) === done.heights[from]) from++
    }
  }
  // The last checkpoint at or before the first entry to lay out, among those the last layout kept.
  const checkpoint = Math.floor((from - 1) / CHECKPOINT)
  const resumed = done !== null && from > 0
  const previous = done === null ? [] : done.checkpoints
  const checkpoints = resumed ? previous.slice(0, checkpoint + 1) : []
  const heights = same || resumed ? /** @type {LayoutState} */ (done).heights : []
  let bottoms = resumed ? [...checkpoints[checkpoint]] : new Array(count).fill(0)
  const start = resumed ? checkpoint * CHECKPOINT : 0
  const tops = list.tops
  const lefts = list.lefts
  if (!same || tail === entries.length) {
    tops.length = entries.length
    lefts.length = entries.length
    heights.length = entries.length
  }
  let laidOut = entries.length
  let copied = false
  for (let index = start; index < entries.length; index++) {
    if (index % CHECKPOINT === 0) {
      const at = index / CHECKPOINT
      if (!copied && same && index > start && index >= tail && previous[at] !== undefined && previous[at].every((bottom, k) => bottom === bottoms[k])) {
        // The tops, lefts and heights from here are still the last layout's, as far as it went.
        const last = /** @type {LayoutState} */ (done)
        for (let k = at; k < previous.length; k++) checkpoints[k] = previous[k]
        bottoms = [...last.bottoms]
        copied = true
        index = last.laidOut - 1
        continue
      }
      checkpoints[at] = [...bottoms]
    }
    if (index > atLeast && lowest(bottoms) >= bound) {
      laidOut = index
      break
    }
    let column = 0
    for (let k = 1; k < count; k++) if (bottoms[k] < bottoms[column]) column = k
    const height = heightOf(entries[index], width)
    tops[index] = bottoms[column]
    lefts[index] = column * (width + gap)
    heights[index] = height
    bottoms[column] += height + gap
  }
  list.width = width
  list.done = { entries, count, gap, width, heights, checkpoints, bottoms, laidOut, measured: measureCount }
  list.dirtyFrom = Infinity
  list.dirtyTo = -1
  if (entries.length === 0) return 0
  if (laidOut === entries.length) return Math.max(...bottoms) - gap
  // The column bottoms add up to the heights and gaps of the entries laid out.
  const slot = laidOut > 0 ? bottoms.reduce((sum, bottom) => sum + bottom, 0) / laidOut : heightOf(entries[0], width) + gap
  return Math.max(...bottoms) + Math.ceil((entries.length - laidOut) / count) * slot - gap
}

/** @param {number[]} bottoms */
function lowest (bottoms) {
  let low = bottoms[0]
  for (let k = 1; k < bottoms.length; k++) if (bottoms[k] < low) low = bottoms[k]
  return low
}

/** Whether the list's height is in part an estimate: some of its entries are not laid out. @param {CardList} list */
const partlyLaidOut = list => list.done !== null && list.done.laidOut < list.done.entries.length

/**
 * The part of the list that belongs in the page, in pixels from the list's top: OVERSCAN
 * viewports above and below the visible part.
 * @param {number} offset the container's top in the scrolling area's content
 */
function windowOf (offset) {
  const view = scroller?.clientHeight || window.innerHeight || 800
  const scrollTop = scroller?.scrollTop ?? 0
  return { top: scrollTop - offset - view * OVERSCAN, bottom: scrollTop - offset + view * (1 + OVERSCAN) }
}

/**
 * The indices of the cards that stay in the page wherever the view is: the focused card with
 * its neighbours, so Tab always finds the next one, and a card being dragged, or the engine
 * would end the drag.
 * @param {CardList} list
 */
function keptIndices (list) {
  const count = list.entries.length
  const kept = []
  const focused = document.activeElement?.closest?.('article.card')
  if (focused != null && list.shown.has(/** @type {HTMLElement} */ (focused))) {
    const at = list.entries.findIndex(entry => entry.id === /** @type {HTMLElement} */ (focused).dataset.id)
    for (const index of [at - 1, at, at + 1]) if (index >= 0 && index < count) kept.push(index)
  }
  const dragged = list.container.querySelector(':scope > .card.dragging')
  if (dragged !== null) {
    const at = list.entries.findIndex(entry => entry.id === /** @type {HTMLElement} */ (dragged).dataset.id)
    if (at !== -1) kept.push(at)
  }
  return kept
}

/**
 * The indices of the cards that belong in the page: those within the window, and the kept ones.
 * @param {CardList} list
 * @param {{ top: number, bottom: number }} area
 * @param {number[]} kept
 */
function wanted (list, area, kept) {
  const count = list.entries.length
  if (printing) return Array.from({ length: count }, (_, index) => index)
  /** @type {Set<number>} */
  const indices = new Set()
  const laidOut = list.done === null ? count : Math.min(count, list.done.laidOut)
  for (let index = 0; index < laidOut; index++) {
    const start = list.tops[index]
    if (start >= area.bottom) break
    if (start + heightOf(list.entries[index], list.width) > area.top) indices.add(index)
  }
  for (const index of kept) indices.add(index)
  return [...indices].sort((a, b) => a - b)
}

/**
 * The first card in view and how far below the top of the view it is, to keep it there across a
 * new layout. It is looked for in every list in the page, not only those placed: a list placed
 * alone (its card measured anew once the fonts came) moves the lists below it.
 * @param {CardList[]} placed
 */
function anchorOf (placed) {
  const scrollTop = scroller?.scrollTop ?? 0
  for (const list of new Set([...lists, ...placed])) {
    for (const card of list.container.children) {
      const element = /** @type {HTMLElement} */ (card)
      const top = element.offsetTop + list.container.offsetTop
      if (top + element.offsetHeight > scrollTop) return { element, list, onScreen: top - scrollTop }
    }
  }
  return null
}

/**
 * Places the cards of the lists: lays them out, puts the cards near the viewport in the page in
 * list order with their position in the list, measures the new ones and lays out again while
 * a measured height differs from the one used. Unless `anchored` is false, the first card in
 * view stays where it was on the screen.
 * @param {CardList[]} targets
 * @param {{ anchored?: boolean }} [how]
 */
export function placeLists (targets, { anchored = true } = {}) {
  if (targets.length === 0) return
  // New fonts change the cards' heights, not their notes: every list is measured again, and
  // what is on screen stays where it is, also in a redraw.
  const fonts = fontsCame()
  if (fonts) generation++
  const placed = fonts ? [...new Set([...lists, ...targets])] : targets
  const anchor = scroller === null || !(anchored || fonts) ? null : anchorOf(placed)
  // Scrolled to the very end (End, or the scroll bar dragged down) of a list whose height was
  // partly an estimate: it is laid out to its end and the view stays at the end.
  const atEnd = scroller !== null && scroller.scrollTop > 0 &&
    scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1 && placed.some(partlyLaidOut)
  for (const list of placed) placeList(list, atEnd)
  if (atEnd && scroller !== null) {
    scroller.scrollTop = scroller.scrollHeight
    return
  }
  // Set, not moved by the difference: the engine's own scroll anchoring may have moved it already.
  if (anchor !== null && anchor.element.parentElement === anchor.list.container && scroller !== null) {
    const scrollTop = anchor.element.offsetTop + anchor.list.container.offsetTop - anchor.onScreen
    if (scroller.scrollTop !== scrollTop) scroller.scrollTop = scrollTop
  }
}

/**
 * @param {CardList} list
 * @param {boolean} whole lay out every entry, whatever is in view
 */
function placeList (list, whole) {
  const columns = columnsOf(list)
  const container = list.container
  const observer = resizeObserver()
  const kept = keptIndices(list)
  const last = kept.length === 0 ? -1 : Math.max(...kept)
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const area = windowOf(container.offsetTop)
    const height = layout(list, columns, printing || whole ? Infinity : area.bottom, last)
    container.style.height = printing ? '' : `${height}px`
    const indices = wanted(list, windowOf(container.offsetTop), kept)
    const cards = indices.map(index => list.entries[index].card())
    const total = String(list.entries.length)
    for (let k = 0; k < cards.length; k++) {
      const card = cards[k]
      const index = indices[k]
      setStyle(card, 'top', printing ? '' : `${list.tops[index]}px`)
      setStyle(card, 'left', printing ? '' : `${list.lefts[index]}px`)
      setStyle(card, 'width', printing ? '' : `${columns.width}px`)
      setAttribute(card, 'aria-posinset', String(index + 1))
      setAttribute(card, 'aria-setsize', total)
    }
    patchChildren(container, cards)
    for (const card of list.shown) if (card.parentElement !== container) observer?.unobserve(card)
    list.shown = new Set(cards)
    if (printing) return
    let changed = false
    for (let k = 0; k < cards.length; k++) {
      const card = cards[k]
      const entry = list.entries[indices[k]]
      const measure = measures.get(entry.id)
      if (measure !== undefined && measure.element === card && measure.width === columns.width && measure.generation === generation) continue
      const measured = card.offsetHeight
      // Nothing is laid out while the area is not shown: keep the guess.
      if (measured === 0) continue
      const used = heightOf(entry, columns.width)
      measures.set(entry.id, { element: card, width: columns.width, height: measured, generation })
      observer?.observe(card)
      if (measured !== used) measuredAt(list, indices[k])
      if (Math.abs(measured - used) > 0.5) changed = true
    }
    if (!changed) break
  }
  observer?.observe(container)
}

/**
 * Makes the lists of the scrolling area `main` the ones placed on its scrolls, and places them.
 * @param {HTMLElement} main
 * @param {CardList[]} current the lists now in the page
 */
export function showLists (main, current) {
  watch(main)
  for (const list of lists) if (!current.includes(list)) resizes?.unobserve(list.container)
  lists.clear()
  for (const list of current) lists.add(list)
  // A redraw keeps the scroll position as it is; what moved is what the notes changed.
  placeLists(current, { anchored: false })
}

/** Forgets the heights of cards whose notes are gone. @param {(id: string) => boolean} keep */
export function forgetMeasures (keep) {
  for (const id of measures.keys()) if (!keep(id)) measures.delete(id)
  measureCount++
}

/** @param {HTMLElement} element @param {'top' | 'left' | 'width'} name @param {string} value */
function setStyle (element, name, value) {
  if (element.style[name] !== value) element.style[name] = value
}

/** @param {Element} element @param {string} name @param {string} value */
function setAttribute (element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value)
}

/**
 * Puts `nodes` into `parent` in order. Nodes no longer wanted are removed first and those
 * that stay keep their places, so a window that moves over a list never moves a card it keeps:
 * moving a node takes the keyboard's focus from it.
 * @param {Element} parent
 * @param {Node[]} nodes
 */
export function patchChildren (parent, nodes) {
  const wantedNodes = new Set(nodes)
  for (let child = parent.firstChild; child !== null;) {
    const next = child.nextSibling
    if (!wantedNodes.has(child)) child.remove()
    child = next
  }
  let current = parent.firstChild
  for (const node of nodes) {
    if (current === node) current = current.nextSibling
    else parent.insertBefore(node, current)
  }
}
