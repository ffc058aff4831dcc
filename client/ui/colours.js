// The twelve note colours. The id is what the note's shared field "colour" holds; the stylesheet
// paints each through "--c-" and the id, so the light and dark values here are its source.

/**
 * @typedef {object} NoteColour
 * @property {string} id
 * @property {string} label shown as the swatch's title
 * @property {string} light
 * @property {string} dark
 */

/** @param {string} id @param {string} label @param {string} light @param {string} dark @returns {NoteColour} */
const noteColour = (id, label, light, dark) => ({ id, label, light, dark })

/** The note colours in swatch order; a note without the field counts as "default". */
/** @type {readonly NoteColour[]} */
export const colourPalette = Object.freeze([
  noteColour('default', 'No colour', '#fff', '#1a2036'),
  noteColour('red', 'Coral', '#faafa8', '#77172e'),
  noteColour('orange', 'Peach', '#f39f76', '#692b17'),
  noteColour('yellow', 'Sand', '#fff8b8', '#7c4a03'),
  noteColour('green', 'Mint', '#e2f6d3', '#264d3b'),
  noteColour('teal', 'Sage', '#b4ddd3', '#0c625d'),
  noteColour('blue', 'Fog', '#d4e4ed', '#256377'),
  noteColour('darkblue', 'Storm', '#aeccdc', '#284255'),
  noteColour('purple', 'Dusk', '#d3bfdb', '#472e5b'),
  noteColour('pink', 'Blossom', '#f6e2dd', '#6c394f'),
  noteColour('brown', 'Clay', '#e9e3d4', '#4b443a'),
  noteColour('grey', 'Chalk', '#efeff1', '#232427')
].map(colour => Object.freeze(colour)))

/**
 * The colour id a note is painted with: its field when it names a palette colour, else "default".
 * @param {unknown} value the note's colour field
 * @returns {string}
 */
export function colourId (value) {
  return colourPalette.some(colour => colour.id === value) ? /** @type {string} */ (value) : 'default'
}
