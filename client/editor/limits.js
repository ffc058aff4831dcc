// What a body may ask of the editor. A note's document comes from anyone it is shared with, so a
// table cell's spans and widths are clamped before the editor lays a table out: a colspan of a
// billion alone makes the table map allocate gigabytes. The bounds are the page's own for
// colspan and rowspan; a column wider than a screen many times over is no use either.

/**
 * How deeply a body's elements may nest for the editor to show it; the service refuses more.
 * WebKitGTK draws nothing of a page nested past about 500 elements and then types into whatever
 * it can draw, and a level of the body can take two or three elements of the page (a table, a
 * task item), so the bound keeps well under that.
 */
export const MAX_BODY_DEPTH = 256

/**
 * How many blocks (paragraphs, list items, cells and the like) a body may hold for the editor to
 * open it; the service refuses more. Laying out a document of a million empty paragraphs froze the
 * page for most of a minute, so a body is bounded in breadth as it is in depth. On a quiet
 * eight-core machine the program opens 6,000 empty paragraphs in 0.56 s, 10,000 in 0.72 s and
 * 12,000 in 1.0 s (bench/panel/program.py): the bound keeps the longest well under 2 s, with
 * room for a slower machine (a load of 50 made every opening about five times as long).
 */
export const MAX_BODY_BLOCKS = 10_000

/**
 * How many runs of text (each stretch of one formatting, a text node of the editor's) a body may
 * hold for the editor to open it; the service refuses more. Bold and plain words in turn make a
 * run each, and one paragraph of 400,000 of them froze the program for three minutes. Measured in
 * the program (bench/panel/program.py --runs) on a machine under a load of 25 to 38, where the
 * bound's 10,000 empty paragraphs opened in 4.8 s (0.72 s on a quiet one): one paragraph of
 * 20,000 runs opened in 3.1 s and 10,000 paragraphs holding 20,000 runs between them in 6.5 s,
 * so about 0.5 s and 1.0 s on a quiet machine; 50,000 runs took 5.0 s alone.
 */
export const MAX_BODY_RUNS = 20_000

/**
 * The elements and runs of text the editor's nodes make in a note's body, as the editor and the
 * service count them: every node but text is an element (a list's items and the paragraph in
 * each, a line break, a cell), and every text node a run of one formatting.
 * @param {{ descendants: (visit: (node: import('@tiptap/pm/model').Node) => void) => void }} content a
 *   document node or a fragment
 */
export function countBody (content) {
  const counts = { blocks: 0, runs: 0 }
  content.descendants(node => {
    if (node.isText) counts.runs++
    else counts.blocks++
  })
  return counts
}
// A checklist's bound lives with the store, so that the menus below the editor measure by it too.
export { MAX_CHECKLIST_ITEMS } from '../store/limits.js'

/** Spans and widths a table cell is shown with, at most. */
export const MAX_COLSPAN = 1000
export const MAX_ROWSPAN = 65534
export const MAX_COLWIDTH = 10000

/** The cell node types whose attributes are clamped. */
const CELL_TYPES = ['tableCell', 'tableHeader']

/** @param {unknown} value @param {number} max */
const spanOf = (value, max) => {
  const number = Number(value)
  return Number.isFinite(number) ? Math.min(max, Math.max(1, Math.floor(number))) : 1
}

/**
 * A cell's attributes with spans of 1 to their bound and a width list of at most one entry per
 * spanned column, each a whole number of pixels up to the bound (0 for none); other values kept.
 * @param {Record<string, any>} attrs
 * @returns {Record<string, any>}
 */
export function clampCellAttrs (attrs) {
  const colspan = spanOf(attrs.colspan, MAX_COLSPAN)
  const rowspan = spanOf(attrs.rowspan, MAX_ROWSPAN)
  const widths = attrs.colwidth
  const colwidth = Array.isArray(widths)
    ? widths.slice(0, colspan).map(width => {
      const number = Number(width)
      return Number.isFinite(number) && number > 0 ? Math.min(MAX_COLWIDTH, Math.round(number)) : 0
    })
    : null
  const same = colspan === attrs.colspan && rowspan === attrs.rowspan &&
    (colwidth === null ? widths == null : Array.isArray(widths) && colwidth.length === widths.length &&
      colwidth.every((width, index) => width === widths[index]))
  return same ? attrs : { ...attrs, colspan, rowspan, colwidth }
}

/** Schemas already guarded. */
const guarded = new WeakSet()

/**
 * Makes every table cell that `schema` builds (from the document, from HTML or from JSON) take
 * clamped attributes. Every node is made through its type's attribute step, so that one step is
 * wrapped; guarding a schema twice changes nothing.
 * @param {import('@tiptap/pm/model').Schema} schema
 */
export function guardSchema (schema) {
  if (guarded.has(schema)) return
  guarded.add(schema)
  for (const name of CELL_TYPES) {
    const type = /** @type {any} */ (schema.nodes[name])
    if (type === undefined) continue
    const computeAttrs = type.computeAttrs.bind(type)
    type.computeAttrs = attrs => clampCellAttrs(computeAttrs(attrs))
  }
}

// The service's request limits live with the store, which sync measures against too.
export { MAX_NOTE_BYTES, MAX_SYNC_BODY } from '../store/limits.js'

/** The largest value of one field (a note's tags, say) the service stores, as JSON text. */
export const MAX_REGISTER_BYTES = 65_536

// The attachment store fits the names it is given; the bound is kept here with the others.
export { MAX_FILE_NAME, fitFileName } from '../store/files.js'
