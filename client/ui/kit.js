// The small kit every screen is built with: elements, icons, toasts, dialogs, menus and the
// display forms of times and names. Styles live in the stylesheet; this module sets classes only.

const SVG_NS = 'http://www.w3.org/2000/svg'

/** Time of a toast on screen unless the caller asks for another. */
export const TOAST_LIFETIME = 5000
/** The lifetime of a toast that stays until it is closed: a lasting failure, a running task. */
export const TOAST_LASTING = Infinity
/** Room kept free between a menu and the window's edges, in CSS pixels. */
const MENU_MARGIN = 8
/** Distance between a menu and its anchor, in CSS pixels. */
const MENU_GAP = 4
/** Delay before a prompt's input takes the focus, once the dialog has settled. */
const PROMPT_FOCUS_DELAY = 30
/** Pause between emptying the status line and writing it, so that the same words are read again. */
const ANNOUNCE_DELAY = 100

/**
 * @typedef {{ label: string, icon?: string, run: () => void, danger?: boolean, checked?: boolean }} MenuItem
 * @typedef {{ label: string, run: () => void }} ToastAction
 * @typedef {{ title?: string, body: Node|Node[], actions?: Node[], wide?: boolean, cls?: string, onClose?: () => void }} DialogOptions
 * @typedef {{ el: HTMLDialogElement, close: () => void }} DialogHandle
 * @typedef {{ el: HTMLElement, say: (message: string) => void, close: () => void }} ToastHandle
 */

/** One stroked path per icon, drawn in a 24 by 24 box; dots are 0.01-long strokes. */
export const iconPaths = Object.freeze({
  // top bar and sidebar
  menu: 'M4 6h16M4 12h16M4 18h16',
  search: 'M10.5 17a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13zM15.5 15.5L20 20',
  sync: 'M20 12a8 8 0 0 1-14.3 4.9M4 12a8 8 0 0 1 14.3-4.9M18.5 3v4.1h-4M5.5 21v-4.1h4',
  cloudOk: 'M7 19h10.5a3.5 3.5 0 0 0 .4-7A6 6 0 0 0 6.3 10.1 4.5 4.5 0 0 0 7 19zM9.5 14l2 2 3.5-3.5',
  cloudOff: 'M7 19h10.5a3.5 3.5 0 0 0 .4-7A6 6 0 0 0 6.3 10.1 4.5 4.5 0 0 0 7 19zM3 3l18 18',
  grid: 'M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h6v6h-6z',
  rows: 'M4 5h16v5H4zM4 14h16v5H4z',
  bulb: 'M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3z',
  bell: 'M6 16v-5a6 6 0 0 1 12 0v5l2 2H4zM10 21h4',
  book: 'M5 4.5A1.5 1.5 0 0 1 6.5 3H19v15H6.5A1.5 1.5 0 0 0 5 19.5zM5 19.5A1.5 1.5 0 0 0 6.5 21H19v-3',
  people: 'M9 11a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7zM2.5 20a6.5 6.5 0 0 1 13 0M16 4.2a3.5 3.5 0 0 1 0 6.6M18 14a6.5 6.5 0 0 1 3.5 6',
  tag: 'M3 4v7.5l9.5 9.5 8.5-8.5L11.5 3H4a1 1 0 0 0-1 1zM7.5 7.5h.01',
  archive: 'M3 4h18v4H3zM5 8v12h14V8M10 12h4',
  bin: 'M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3',
  plus: 'M12 5v14M5 12h14',
  edit: 'M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4',
  settings: 'M4 6h9M17 6h3M15 4v4M4 12h3M11 12h9M9 10v4M4 18h11M19 18h1M17 16v4',
  signout: 'M10 20H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h4M15 16l4-4-4-4M19 12H9',
  // cards, menus and dialogs
  close: 'M6 6l12 12M18 6L6 18',
  more: 'M12 5h.01M12 12h.01M12 19h.01',
  pin: 'M9 4h6l-1 6 3 3v2H7v-2l3-3zM12 15v6',
  unarchive: 'M3 4h18v4H3zM5 8v12h14V8M12 18v-7M9.5 13.5L12 11l2.5 2.5',
  restore: 'M4 12a8 8 0 1 0 2.3-5.7L4 8.5M4 4v4.5h4.5',
  palette: 'M12 3a9 9 0 0 0 0 18c1.1 0 1.7-.8 1.7-1.7 0-.5-.2-.9-.5-1.2-.3-.3-.5-.7-.5-1.2 0-.9.8-1.7 1.7-1.7H16a5 5 0 0 0 5-5c0-4-4-7.2-9-7.2zM7.5 11.5h.01M10 7.5h.01M14.5 7.5h.01M17 11h.01',
  note: 'M4 4h16v10l-6 6H4zM14 20v-6h6M8 9h8M8 13h4',
  checks: 'M3 7l2 2 4-4M3 17l2 2 4-4M13 7h8M13 17h8',
  copy: 'M9 9h11v11H9zM5 15H4V4h11v1',
  history: 'M3 12a9 9 0 1 0 2.6-6.4L3 8M3 3.5V8h4.5M12 7v5l3 2',
  download: 'M12 4v11M7 10l5 5 5-5M5 20h14',
  upload: 'M12 16V5M7 10l5-5 5 5M5 20h14',
  eye: 'M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12zM12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z',
  clock: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 7v5l3 2',
  check: 'M4 12l5 5L20 6',
  image: 'M4 4h16v16H4zM4 16l5-5 4 4 2-2 5 5M15 9h.01',
  file: 'M6 3h8l5 5v13H6zM14 3v5h5',
  mail: 'M3 5h18v14H3zM3 6l9 7 9-7',
  folder: 'M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z',
  sun: 'M12 16a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4',
  // editor and its toolbar
  undo: 'M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3',
  redo: 'M15 14l5-5-5-5M20 9H10a6 6 0 0 0 0 12h3',
  h1: 'M4 6v12M12 6v12M4 12h8M17 10l3-2v10',
  h2: 'M4 6v12M12 6v12M4 12h8M16 10.5a2.2 2.2 0 0 1 4.4 0c0 2-4.4 3.5-4.4 7.5h4.4',
  bold: 'M7 5h6a3.5 3.5 0 0 1 0 7H7zM7 12h7a3.5 3.5 0 0 1 0 7H7z',
  italic: 'M10 5h8M6 19h8M14 5l-4 14',
  underline: 'M7 4v7a5 5 0 0 0 10 0V4M5 20h14',
  strike: 'M4 12h16M16.5 7.5C16 5.5 14.3 4.5 12 4.5c-2.8 0-4.5 1.4-4.5 3.5 0 1.6 1 2.7 3 3.5M8 16.5c.5 2 2.2 3 4.5 3 2.8 0 4.5-1.3 4.5-3.5 0-.8-.2-1.4-.6-2',
  highlight: 'M14 4l6 6-8 8H6v-6zM3 21h8',
  bullets: 'M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01',
  numbers: 'M10 6h10M10 12h10M10 18h10M4 5l1.5-1v5M4 14.5a1.3 1.3 0 0 1 2.5.5c0 1-2.5 2-2.5 3.5h2.5',
  quote: 'M5 11h4V6H5zM9 11c0 4-2 6-4 7M15 11h4V6h-4zM19 11c0 4-2 6-4 7',
  code: 'M8 7l-5 5 5 5M16 7l5 5-5 5M14 4l-4 16',
  table: 'M3 4h18v16H3zM3 10h18M3 15h18M10 10v10',
  rule: 'M3 12h18',
  link: 'M10 14a4.5 4.5 0 0 0 6.4 0l3-3a4.5 4.5 0 0 0-6.4-6.4l-1 1M14 10a4.5 4.5 0 0 0-6.4 0l-3 3a4.5 4.5 0 0 0 6.4 6.4l1-1',
  attach: 'M20 11.5l-8 8a5 5 0 0 1-7-7l8.5-8.5a3.3 3.3 0 0 1 4.7 4.7L9.7 17.2a1.7 1.7 0 0 1-2.4-2.4L15 7',
  drag: 'M9 6h.01M9 12h.01M9 18h.01M15 6h.01M15 12h.01M15 18h.01',
  next: 'M9 6l6 6-6 6',
  down: 'M6 9l6 6 6-6',
  // in the table for completeness
  list: 'M4 6h16M4 12h16M4 18h10',
  share: 'M18 8a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM6 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM18 22a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM8.6 13.5l6.8 4M15.4 6.5l-6.8 4',
  back: 'M19 12H5M11 6l-6 6 6 6',
  indent: 'M4 5h16M11 10h9M11 14h9M4 19h16M4 9l3 3-3 3',
  outdent: 'M4 5h16M11 10h9M11 14h9M4 19h16M7 9l-3 3 3 3'
})

// Keys that would turn a value into markup; el refuses them whatever the value.
const MARKUP_KEYS = new Set(['innerhtml', 'outerhtml', 'srcdoc'])
const PROPERTY_KEYS = new Set(['value', 'checked', 'selected'])

/** @type {HTMLElement|null} */
let toastContainer = null
/** @type {HTMLElement|null} the live region, the spoken line inside the toast container */
let statusLine = null
/** @type {ReturnType<typeof setTimeout> | undefined} */
let statusTimer
/** @type {HTMLElement|null} */
let openMenuElement = null
/** @type {HTMLElement|null} the button the open menu belongs to */
let openMenuAnchor = null
/** @type {() => HTMLElement | null} that button, or its twin when a redraw rebuilt it */
let openMenuAnchorNow = () => openMenuAnchor
/** Ends the open menu's outside-press watch. */
let endMenuWatch = () => {}
/** Counter behind the ids that tie a dialog to its heading. */
let lastId = 0

/**
 * A page-unique element id.
 * @param {string} prefix
 */
export const newId = prefix => `${prefix}-${++lastId}`

/**
 * Applies one attribute-map entry to an element, by the first rule that matches.
 * @param {Element} node
 * @param {string} key
 * @param {any} value
 */
function applyAttribute (node, key, value) {
  if (value === null || value === undefined || value === false) return
  if (MARKUP_KEYS.has(key.toLowerCase())) throw new TypeError(`el: "${key}" would write markup and is refused`)
  if (key === 'class') {
    node.setAttribute('class', String(value))
  } else if (key.startsWith('on') && typeof value === 'function') {
    node.addEventListener(key.slice(2).toLowerCase(), value)
  } else if (PROPERTY_KEYS.has(key)) {
    node[key] = value
  } else if (value === true) {
    node.setAttribute(key, '')
  } else if (key in node && !key.includes('-') && typeof value !== 'string') {
    node[key] = value
  } else {
    node.setAttribute(key, String(value))
  }
}

/**
 * Appends children: null, undefined and false are skipped, lists are flattened in order,
 * texts and numbers become text nodes (the empty text too), nodes are appended as they are.
 * @param {Node} parent
 * @param {any[]} children
 */
function appendChildren (parent, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue
    if (Array.isArray(child)) appendChildren(parent, child)
    else if (typeof child === 'string' || typeof child === 'number') parent.appendChild(document.createTextNode(String(child)))
    else parent.appendChild(child)
  }
}

/**
 * Makes an element. Attribute values never become markup; children texts become text nodes.
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {Record<string, any>} [attrs]
 * @param {...any} children
 * @returns {HTMLElementTagNameMap[K]}
 */
export function el (tag, attrs = {}, ...children) {
  const node = document.createElement(tag)
  for (const [key, value] of Object.entries(attrs ?? {})) applyAttribute(node, key, value)
  appendChildren(node, children)
  return node
}

/**
 * Replaces all children of an element.
 * @template {Element} T
 * @param {T} node
 * @param {...any} children
 * @returns {T}
 */
export function clear (node, ...children) {
  node.replaceChildren()
  appendChildren(node, children)
  return node
}

/**
 * A new inline SVG icon in the text colour; an unknown name draws "note".
 * @param {string} name
 * @param {number} [size]
 * @returns {SVGSVGElement}
 */
export function icon (name, size = 20) {
  const svg = document.createElementNS(SVG_NS, 'svg')
  svg.setAttribute('viewBox', '0 0 24 24')
  svg.setAttribute('width', String(size))
  svg.setAttribute('height', String(size))
  svg.setAttribute('aria-hidden', 'true')
  svg.setAttribute('class', 'icon')
  const path = document.createElementNS(SVG_NS, 'path')
  path.setAttribute('d', Object.hasOwn(iconPaths, name) ? iconPaths[name] : iconPaths.note)
  path.setAttribute('fill', 'none')
  path.setAttribute('stroke', 'currentColor')
  path.setAttribute('stroke-width', '2')
  path.setAttribute('stroke-linecap', 'round')
  path.setAttribute('stroke-linejoin', 'round')
  svg.appendChild(path)
  return /** @type {SVGSVGElement} */ (svg)
}

/**
 * A round icon button titled for pointer and screen-reader users alike.
 * @param {string} name icon name
 * @param {string} title
 * @param {((event: MouseEvent) => void)|null} onClick
 * @param {Record<string, any>} [options] `class` is appended to "ibtn "; the rest are attributes
 * @returns {HTMLButtonElement}
 */
export function iconBtn (name, title, onClick, options = {}) {
  const { class: extra, ...rest } = options ?? {}
  return /** @type {HTMLButtonElement} */ (el('button', {
    type: 'button', class: 'ibtn ' + (extra ?? ''), title, 'aria-label': title, onclick: onClick, ...rest
  }, icon(name, 20)))
}

/**
 * The attributes of a button that opens a pop-up: a menu of entries, or a panel (a dialog).
 * @param {'menu' | 'dialog'} [kind]
 */
export const opensMenu = (kind = 'menu') => ({ 'aria-haspopup': kind, 'aria-expanded': 'false' })

/** @param {Element} box */
function isModal (box) {
  try {
    return box.matches(':modal')
  } catch {
    return box.hasAttribute('open')
  }
}

/**
 * Lifts the toasts above everything on the page. An open modal dialog makes the rest of the page
 * inert, so the container lives inside the topmost one (else in the body); and it is a manual
 * popover, shown again to stand on top of the top layer, above the dialog and its backdrop.
 */
function raiseToasts ({ always = true } = {}) {
  const box = toastContainer
  if (box === null) return
  let home = document.body
  for (const candidate of document.querySelectorAll('dialog[open]')) if (isModal(candidate)) home = /** @type {HTMLElement} */ (candidate)
  const moving = box.parentNode !== home
  if (moving) home.appendChild(box)
  if (typeof box.showPopover !== 'function') return
  // Hiding the region and showing it again makes it new to a screen reader, which then may miss
  // what is said at that moment: only done when a dialog came over it.
  const shown = box.matches(':popover-open')
  if (shown && !moving && !always) return
  if (shown) box.hidePopover()
  box.showPopover()
}

/**
 * Puts the live region that toasts and `announce` speak through on the page, before anything is
 * said, so that a screen reader knows it and reads the first message too. Called once the page
 * starts; later calls reuse it.
 *
 * The region is a block of its own holding nothing but the words said, inside the toast
 * container: WebKitGTK gives a status region laid out as a flex box no text on the
 * accessibility bus, and the toasts need that layout. Each toast's message is said through it.
 * @returns {HTMLElement} the toast container
 */
export function liveRegion () {
  if (toastContainer === null) {
    statusLine = el('div', { class: 'sr-only', role: 'status', 'aria-live': 'polite' })
    toastContainer = el('div', { class: 'toasts', popover: 'manual' }, statusLine)
    raiseToasts()
  } else if (!toastContainer.isConnected) {
    raiseToasts()
  }
  return toastContainer
}

/** What is waiting to be said, in order, each with what said it. @type {{ from: object | null, message: string }[]} */
let unsaid = []

/**
 * Says a short message to screen-reader users, politely, without showing anything: a count of
 * search results, a change of the sync state, a moved checklist entry. Toasts that come
 * together are said together rather than one over the other; a newer message from the same
 * source (a toast's progress, the next move of an entry) takes the place of the older one.
 * @param {string} message
 * @param {object | null} [from] what says it: a toast, or none for the page's own messages
 */
export function announce (message, from = null) {
  liveRegion()
  raiseToasts({ always: false })
  const line = /** @type {HTMLElement} */ (statusLine)
  clearTimeout(statusTimer)
  line.replaceChildren()
  unsaid = unsaid.filter(entry => entry.from !== from)
  unsaid.push({ from, message })
  statusTimer = setTimeout(() => {
    // A new paragraph each time: WebKitGTK tells a screen reader of an added object in a live
    // region, not of a changed text.
    // In the region's own document, not the global one, which a torn-down test page lacks.
    const said = line.ownerDocument.createElement('p')
    said.textContent = unsaid.map(entry => entry.message).join(' ')
    line.replaceChildren(said)
    unsaid = []
  }, ANNOUNCE_DELAY)
}

/**
 * Shows a message at the bottom of the window, above any open dialog, gone after its lifetime
 * (never, for TOAST_LASTING) or when closed. The handle changes its text or closes it.
 * @param {string} message
 * @param {ToastAction|null} [action]
 * @param {number} [lifetime] milliseconds
 * @returns {ToastHandle}
 */
export function toast (message, action = null, lifetime = TOAST_LIFETIME) {
  const container = liveRegion()
  const text = el('span', {}, message)
  const item = el('div', { class: 'toast' }, text)
  /** @type {HTMLElement | null} what had the focus before it came into the toast */
  let cameFrom = null
  const close = () => {
    const hadFocus = item.contains(document.activeElement)
    item.remove()
    // The keyboard goes on from where it came into the toast, not from the top of the page.
    if (hadFocus && cameFrom !== null && cameFrom.isConnected) cameFrom.focus({ preventScroll: true })
  }
  item.addEventListener('focusin', event => {
    const from = /** @type {HTMLElement | null} */ (event.relatedTarget)
    if (from !== null && !item.contains(from)) cameFrom = from
  })
  if (action) {
    item.appendChild(el('button', {
      type: 'button', class: 'toast-act', onclick: () => { action.run(); close() }
    }, action.label))
  }
  item.appendChild(el('button', {
    type: 'button', class: 'ibtn sm', 'aria-label': 'Close', onclick: close
  }, icon('close', 16)))
  // Placed before the toast goes in, so that the toast itself is what the page sees added.
  raiseToasts({ always: false })
  container.appendChild(item)
  announce(message, item)
  // A timer given Infinity would fire at once.
  if (Number.isFinite(lifetime)) {
    let timer = setTimeout(close, lifetime)
    if (action) holdWhileUsed(item, () => clearTimeout(timer), () => { timer = setTimeout(close, lifetime) })
  }
  return { el: item, say: next => { text.textContent = next; announce(next, item) }, close }
}

/**
 * Keeps a toast with an action on screen while the pointer is over it or the focus is in it:
 * its button must not go away under the hand that reaches for it. Its lifetime starts again
 * once both have left.
 * @param {HTMLElement} item
 * @param {() => void} hold
 * @param {() => void} release
 */
function holdWhileUsed (item, hold, release) {
  let pointer = false
  let focus = false
  const update = (/** @type {boolean} */ wasHeld) => {
    const held = pointer || focus
    if (held && !wasHeld) hold()
    else if (!held && wasHeld) release()
  }
  const set = (/** @type {'pointer' | 'focus'} */ what, /** @type {boolean} */ value) => {
    const wasHeld = pointer || focus
    if (what === 'pointer') pointer = value
    else focus = value
    update(wasHeld)
  }
  item.addEventListener('pointerenter', () => set('pointer', true))
  item.addEventListener('pointerleave', () => set('pointer', false))
  item.addEventListener('focusin', () => set('focus', true))
  item.addEventListener('focusout', event => set('focus', item.contains(/** @type {Node | null} */ (event.relatedTarget))))
}

/**
 * A select box that comes on the page with a new dialog or pop-up gets an empty list of choices,
 * and no chosen one, on WebKitGTK's accessibility bus for as long as it stays; put in place
 * again once that is shown, it lists them. The one with the focus is left where it is.
 * @param {Element} root
 */
function settleChoiceBoxes (root) {
  if (typeof requestAnimationFrame !== 'function' || root.querySelector('select') === null) return
  // After the frame that first draws it, by which the engine has made the objects around it.
  requestAnimationFrame(() => setTimeout(() => {
    if (!root.isConnected) return
    for (const box of root.querySelectorAll('select')) {
      if (box.contains(document.activeElement) || box.parentNode === null) continue
      box.parentNode.insertBefore(box, box.nextSibling)
    }
  }, 0))
}

/**
 * Opens a modal dialog on the native dialog element. It is removed from the page when it
 * closes, whichever way, and then `onClose` runs once.
 * @param {DialogOptions} options
 * @returns {DialogHandle}
 */
export function dialog ({ title, body, actions, wide = false, cls = '', onClose } = /** @type {any} */ ({})) {
  const box = /** @type {HTMLDialogElement} */ (el('dialog', { class: 'dlg ' + (wide ? 'wide ' : '') + (cls ?? '') }))
  const opener = /** @type {HTMLElement | null} */ (document.activeElement)
  let closed = false
  const close = () => {
    if (closed) return
    closed = true
    if (box.open) box.close()
    box.remove()
    // Toasts shown over this dialog move to the one below it, or back to the page.
    if (toastContainer !== null && box.contains(toastContainer)) raiseToasts()
    // Removing the dialog drops the focus to the page; the keyboard goes on from its opener.
    const focused = document.activeElement
    if ((focused === null || focused === document.body) && opener !== null && opener !== document.body &&
      opener.isConnected && typeof opener.focus === 'function') opener.focus({ preventScroll: true })
    if (onClose) onClose()
  }
  if (title) {
    // A screen reader announces the dialog by the heading it shows.
    const heading = el('h2', { id: newId('dlg-title') }, title)
    box.setAttribute('aria-labelledby', heading.id)
    box.appendChild(el('div', { class: 'dlg-head' }, heading, iconBtn('close', 'Close', close)))
  }
  box.appendChild(el('div', { class: 'dlg-body' }, body))
  if (Array.isArray(actions) && actions.length > 0) box.appendChild(el('div', { class: 'dlg-actions' }, actions))
  // Escape closes the native dialog itself; the close event does the rest.
  box.addEventListener('close', close)
  // The dialog box has no padding of its own, so a click on it is a click on the backdrop.
  box.addEventListener('click', event => { if (event.target === box) close() })
  document.body.appendChild(box)
  box.showModal()
  settleChoiceBoxes(box)
  // The new dialog went on top of the top layer and made the page behind it inert: the live
  // region moves into it now, before anything is said there, and toasts stay above it.
  if (toastContainer !== null) raiseToasts()
  return { el: box, close }
}

/**
 * Asks a yes-or-no question; resolves true only when the confirming button is pressed.
 * @param {string} message
 * @param {string} [label] the confirming button's text
 * @param {boolean} [danger]
 * @returns {Promise<boolean>}
 */
export function confirmBox (message, label = 'OK', danger = false) {
  return new Promise(resolve => {
    let answer = false
    // Without a heading, the question itself names the dialog.
    const question = el('p', { id: newId('dlg-question') }, message)
    const handle = dialog({
      body: question,
      actions: [
        el('button', { type: 'button', class: 'btn ghost', onclick: () => handle.close() }, 'Cancel'),
        el('button', {
          type: 'button', class: 'btn ' + (danger ? 'danger' : ''), onclick: () => { answer = true; handle.close() }
        }, label)
      ],
      onClose: () => resolve(answer)
    })
    handle.el.setAttribute('aria-labelledby', question.id)
  })
}

/**
 * Asks for one line of text. Resolves the trimmed text on confirm (possibly empty) and
 * undefined on cancel, so callers can tell "cleared" from "never mind".
 * @param {string} title
 * @param {string} [initial]
 * @param {string} [label] the confirming button's text
 * @param {string} [placeholder]
 * @returns {Promise<string|undefined>}
 */
export function promptBox (title, initial = '', label = 'Save', placeholder = '') {
  return new Promise(resolve => {
    /** @type {string|undefined} */
    let answer
    const input = /** @type {HTMLInputElement} */ (el('input', { class: 'input', value: initial, placeholder, 'aria-label': title }))
    const confirm = () => { answer = input.value.trim(); handle.close() }
    const form = el('form', { onsubmit: event => { event.preventDefault(); confirm() } }, input)
    const handle = dialog({
      title,
      body: form,
      actions: [
        el('button', { type: 'button', class: 'btn ghost', onclick: () => handle.close() }, 'Cancel'),
        el('button', { type: 'button', class: 'btn', onclick: confirm }, label)
      ],
      onClose: () => resolve(answer)
    })
    setTimeout(() => { input.focus(); input.select() }, PROMPT_FOCUS_DELAY)
  })
}

/**
 * Removes the open menu, if any. When the focus was in it (an entry pressed, a box saved), it
 * goes back to the menu's button, so the keyboard goes on from there and a dialog the entry
 * opens gives it back there; a press elsewhere keeps the focus where that press puts it.
 * @param {{ returnFocus?: boolean }} [options]
 */
export function closeMenu ({ returnFocus = true } = {}) {
  endMenuWatch()
  endMenuWatch = () => {}
  const box = openMenuElement
  const anchor = openMenuAnchorNow()
  openMenuElement = null
  openMenuAnchor = null
  openMenuAnchorNow = () => null
  if (box === null) return
  const hadFocus = box.contains(document.activeElement)
  box.remove()
  anchor?.setAttribute('aria-expanded', 'false')
  if (returnFocus && hadFocus && anchor !== null && anchor.isConnected) anchor.focus({ preventScroll: true })
}

/**
 * A menu's button, or, once a redraw has rebuilt what holds it (a colour chosen with the arrow
 * keys redraws the note's card), the button of the same label in the new one: the keyboard
 * goes back there rather than to nothing.
 * @param {HTMLElement} anchor
 * @returns {() => HTMLElement}
 */
function anchorFinder (anchor) {
  const holder = anchor.closest('[data-id]')?.getAttribute('data-id')
  const label = anchor.getAttribute('aria-label')
  return () => {
    if (anchor.isConnected || holder === undefined || label === null) return anchor
    for (const box of document.querySelectorAll(`[data-id="${CSS.escape(holder)}"]`)) {
      const twin = [...box.querySelectorAll('button')].find(button => button.getAttribute('aria-label') === label)
      if (twin !== undefined) return /** @type {HTMLElement} */ (twin)
    }
    return anchor
  }
}

/**
 * Places a fixed menu under its anchor, shifted left or opened above so that it stays
 * MENU_MARGIN pixels inside the window. Placed again, it keeps the side it opened on while it
 * fits there, so that a box whose list changes as one types does not jump over its anchor.
 * @param {HTMLElement} box
 * @param {Element} anchor
 * @param {'below' | 'above' | null} [side] the side it was placed on before
 * @returns {'below' | 'above'} the side it is placed on now
 */
function placeMenu (box, anchor, side = null) {
  const at = anchor.getBoundingClientRect()
  const width = box.offsetWidth
  const height = box.offsetHeight
  let left = Math.min(at.left, window.innerWidth - width - MENU_MARGIN)
  const fitsBelow = at.bottom + MENU_GAP + height <= window.innerHeight - MENU_MARGIN
  const fitsAbove = at.top - MENU_GAP - height >= MENU_MARGIN
  const above = side === 'above' ? (fitsAbove || !fitsBelow) : (!fitsBelow && (fitsAbove || at.top > window.innerHeight - at.bottom))
  let top = above ? Math.max(MENU_MARGIN, at.top - height - MENU_GAP) : at.bottom + MENU_GAP
  // Where it fits on neither side, it stays inside the window; its own scroll shows the rest.
  if (!above) top = Math.max(MENU_MARGIN, Math.min(top, window.innerHeight - MENU_MARGIN - height))
  left = Math.max(MENU_MARGIN, left)
  box.style.left = `${left}px`
  box.style.top = `${top}px`
  return above ? 'above' : 'below'
}

/**
 * Makes a group of controls one Tab stop: the arrow keys of its axis, Home and End move the focus
 * among them, and Tab comes back to the one that had it last. The controls are looked up on
 * every key, so the group may change while it is shown.
 * A radio group passes `choose`, run on the control the keys moved to: there moving is choosing.
 * @param {HTMLElement} group
 * @param {string} selector the controls of the group
 * @param {{ axis?: 'horizontal' | 'vertical' | 'both', choose?: (control: HTMLElement) => void }} [options]
 */
export function rovingFocus (group, selector, { axis = 'both', choose } = {}) {
  const members = () => /** @type {HTMLElement[]} */ ([...group.querySelectorAll(selector)])
  const settle = current => { for (const member of members()) member.tabIndex = member === current ? 0 : -1 }
  const all = members()
  settle(all.find(member => member.getAttribute('aria-checked') === 'true') ?? all[0])
  const forward = [axis !== 'vertical' && 'ArrowRight', axis !== 'horizontal' && 'ArrowDown'].filter(Boolean)
  const backward = [axis !== 'vertical' && 'ArrowLeft', axis !== 'horizontal' && 'ArrowUp'].filter(Boolean)
  group.addEventListener('focusin', event => {
    const target = /** @type {Element} */ (event.target).closest?.(selector)
    if (target && group.contains(target)) settle(target)
  })
  group.addEventListener('keydown', event => {
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return
    const from = /** @type {Element} */ (event.target).closest?.(selector)
    if (!from || !group.contains(from)) return
    const list = members().filter(member => !member.hidden && !member.hasAttribute('disabled'))
    if (list.length === 0) return
    const at = list.indexOf(/** @type {HTMLElement} */ (from))
    let to
    if (event.key === 'Home') to = 0
    else if (event.key === 'End') to = list.length - 1
    else if (forward.includes(event.key)) to = (at + 1) % list.length
    else if (backward.includes(event.key)) to = (at - 1 + list.length) % list.length
    else return
    event.preventDefault()
    list[to].focus()
    if (choose !== undefined && to !== at) choose(list[to])
  })
}

/** What Tab can reach inside an element, in order. */
function tabStopsOf (root) {
  return /** @type {HTMLElement[]} */ ([...root.querySelectorAll('button, input, select, textarea, [href], [tabindex]')])
    .filter(node => node.tabIndex >= 0 && !node.hasAttribute('disabled') && node.getClientRects().length > 0)
}

/**
 * Opens the one pop-up menu under an anchor. The content is a custom panel element or a list
 * of items, with "-" for a separator line. A list is a menu of menu items, walked with the arrow
 * keys; a panel holds form controls, which a menu may not, so it is a non-modal dialog named by
 * its title (its "menu-title", else the panel's own label).
 * @param {HTMLElement} anchor
 * @param {Element|(MenuItem|'-')[]} content
 * @returns {HTMLElement}
 */
export function menu (anchor, content) {
  closeMenu()
  const panel = content instanceof Element
  const box = el('div', { class: 'menu', role: panel ? 'dialog' : 'menu' })
  if (panel) {
    const title = content.querySelector('.menu-title')
    if (title !== null) {
      if (!title.id) title.id = newId('menu-title')
      box.setAttribute('aria-labelledby', title.id)
    } else if (content.hasAttribute('aria-label')) {
      box.setAttribute('aria-label', /** @type {string} */ (content.getAttribute('aria-label')))
    }
    box.appendChild(content)
  } else {
    // A list is named by the button it belongs to ("More", "Notebook options").
    const name = anchor.getAttribute('aria-label') || anchor.textContent?.trim()
    if (name) box.setAttribute('aria-label', name)
    for (const entry of content) {
      if (entry === '-') {
        box.appendChild(el('hr'))
        continue
      }
      box.appendChild(el('button', {
        type: 'button',
        role: 'menuitem',
        class: 'menu-item' + (entry.danger ? ' danger' : ''),
        onclick: () => { closeMenu(); entry.run() }
      }, entry.icon ? icon(entry.icon, 18) : el('span', { class: 'menu-gap' }), el('span', {}, entry.label),
      entry.checked && icon('check', 16)))
    }
    rovingFocus(box, '[role="menuitem"]', { axis: 'vertical' })
  }
  document.body.appendChild(box)
  if (panel) settleChoiceBoxes(box)
  let side = placeMenu(box, anchor)
  openMenuElement = box
  openMenuAnchor = anchor
  const anchorNow = anchorFinder(anchor)
  openMenuAnchorNow = anchorNow
  // The button says what it opens and that it is open; callers also say the first before any
  // press, with `opensMenu`.
  if (!anchor.hasAttribute('aria-haspopup')) anchor.setAttribute('aria-haspopup', panel ? 'dialog' : 'menu')
  anchor.setAttribute('aria-expanded', 'true')
  // A menu whose content changes after it opened (the tags box fills and filters its list) is
  // placed again for its new size.
  const resizes = typeof ResizeObserver === 'function'
    ? new ResizeObserver(() => { if (box.isConnected) side = placeMenu(box, anchorNow(), side) })
    : null
  resizes?.observe(box)

  const onPress = event => { if (!box.contains(/** @type {Node} */ (event.target))) closeMenu({ returnFocus: false }) }
  let settled = false
  // Wait a turn so that the press which opened the menu (and the focus it gives its own
  // button) does not close it.
  const timer = setTimeout(() => {
    settled = true
    document.addEventListener('pointerdown', onPress, true)
  }, 0)
  endMenuWatch = () => {
    clearTimeout(timer)
    document.removeEventListener('pointerdown', onPress, true)
    resizes?.disconnect()
  }
  box.addEventListener('keydown', event => {
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey) {
      // The menu stands in the Tab order where its anchor is: Tab past its last stop goes on
      // from the anchor, Shift+Tab before its first comes back to the anchor.
      const stops = tabStopsOf(box)
      const edge = event.shiftKey ? stops[0] : stops[stops.length - 1]
      if (stops.length > 0 && document.activeElement !== edge) return
      const to = anchorNow()
      closeMenu()
      if (!to.isConnected) return
      to.focus()
      if (event.shiftKey) event.preventDefault()
      return
    }
    if (event.key !== 'Escape') return
    // Stop here, so that a panel listening on the document keeps itself open.
    event.stopPropagation()
    event.preventDefault()
    const to = anchorNow()
    closeMenu()
    if (to.isConnected) to.focus()
  })
  // A menu left behind the focus would still cover the page: it closes when the focus leaves it.
  box.addEventListener('focusout', event => {
    const to = /** @type {Node | null} */ (event.relatedTarget)
    if (settled && to !== null && !box.contains(to) && openMenuElement === box) closeMenu()
  })
  const first = tabStopsOf(box)[0] ?? /** @type {HTMLElement|null} */ (box.querySelector('button, input'))
  if (first) first.focus()
  return box
}

const clockFormat = new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
const dayFormat = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' })
const dayYearFormat = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: 'numeric' })
const DAY_MS = 86400000

/** @param {Date} a @param {Date} b */
const sameDay = (a, b) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()

/**
 * The display text of a moment: "Today, 14:30", "Tomorrow, 09:00", "5 Mar, 14:30" or
 * "5 Mar 2027, 14:30". An unreadable moment gives the empty text rather than breaking a screen.
 * @param {number|string} moment milliseconds since the epoch or ISO 8601 text
 * @returns {string}
 */
export function when (moment) {
  const date = new Date(moment)
  if (Number.isNaN(date.getTime())) return ''
  const now = new Date()
  const clock = clockFormat.format(date)
  if (sameDay(date, now)) return 'Today, ' + clock
  if (sameDay(date, new Date(now.getTime() + DAY_MS))) return 'Tomorrow, ' + clock
  const day = date.getFullYear() === now.getFullYear() ? dayFormat.format(date) : dayYearFormat.format(date)
  return day + ', ' + clock
}

/**
 * The one or two letters of a round avatar: the first letters of the first two words of the
 * name, else of the fallback, else "?".
 * @param {string|null|undefined} name
 * @param {string|null|undefined} [fallback]
 * @returns {string}
 */
export function initials (name, fallback = '') {
  const text = [name, fallback].find(value => typeof value === 'string' && value.trim() !== '') ?? '?'
  return text.trim().split(/\s+/).slice(0, 2).map(word => word[0].toUpperCase()).join('')
}

/** The whole kit as one object, for modules that load it lazily. */
export const ui = Object.freeze({
  el, clear, icon, iconBtn, toast, dialog, confirmBox, promptBox, menu, closeMenu, when, initials
})
