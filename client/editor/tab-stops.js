// What Tab can reach inside an element, for the panel that keeps Tab inside itself and for the
// checklist entries that use Tab to indent and give Ctrl+Tab the move instead.

/**
 * The elements Tab stops at inside `root`, in document order: enabled, shown, not taken out of
 * the order with a negative tabindex.
 * @param {ParentNode} root
 * @returns {HTMLElement[]}
 */
export function tabStops (root) {
  const candidates = root.querySelectorAll(
    'button, [href], input, textarea, select, [contenteditable="true"], [tabindex]'
  )
  return /** @type {HTMLElement[]} */ ([...candidates]).filter(element => {
    if (element.tabIndex < 0 || element.hasAttribute('disabled') || element.hidden) return false
    return element.getClientRects().length > 0
  })
}

/**
 * Moves the focus from `from` to the next (or previous) stop inside `root`, round the ends, as
 * Tab and Shift+Tab would.
 * @param {ParentNode} root
 * @param {HTMLElement} from
 * @param {boolean} back
 */
export function focusNextStop (root, from, back) {
  const stops = tabStops(root)
  if (stops.length === 0) return
  const at = stops.indexOf(from)
  const next = at < 0 ? 0 : (at + (back ? stops.length - 1 : 1)) % stops.length
  stops[next].focus()
}
