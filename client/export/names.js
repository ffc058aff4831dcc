// Names and paths inside an export zip. Every name comes from a title, a notebook or a file that
// someone else may have chosen, so none may climb out of its folder, be empty or collide with
// another on a file system that ignores case or normalisation.

/** Longest name kept, in UTF-16 code units. */
export const NAME_LIMIT = 80

// Characters no common file system takes in a name, and the control characters.
// eslint-disable-next-line no-control-regex
const FORBIDDEN_RUN = /[\\/:*?"<>|\u0000-\u001f]+/g
const WHITE_RUN = /\s+/g
// Marks that turn the direction of text, which make a name read other than it is ("txt.exe").
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g
// Names Windows keeps for devices, with any extension: "NUL.md" opens no file there.
const DEVICE_NAME = /^(CON|PRN|AUX|NUL|COM[0-9¹²³]|LPT[0-9¹²³])(?=\s*(\.|$))/i
// Names at the root of an export, which no notebook folder may take.
export const ROOT_NAMES = Object.freeze(['notes.json', 'Evernote'])
// Windows drops trailing dots and blanks, and a name of dots alone means a folder above.
const LEADING_DOTS = /^[. ]+/
const EXTENSION = /\.[A-Za-z0-9_]+$/

/**
 * The text without the dots and blanks that end it, found walking back from the end: a pattern
 * anchored at the end tries every place of a long run of them, in time of the run's square.
 * @param {string} text
 */
function withoutTrailingDots (text) {
  let end = text.length
  while (end > 0 && (text[end - 1] === '.' || text[end - 1] === ' ')) end--
  return text.slice(0, end)
}

/**
 * A text made fit to be one name in the zip: bidi controls dropped, forbidden characters and
 * white space become single blanks, the ends are trimmed of blanks and dots (a leading dot hides
 * a file), a device name gets "_" after it, and at most 80 code units stay, cut between whole
 * characters. Nothing left gives "Untitled".
 * @param {unknown} text
 * @returns {string}
 */
export function safeName (text) {
  let name = withoutTrailingDots(String(text ?? '').normalize('NFC')
    .replace(BIDI_CONTROLS, '')
    .replace(FORBIDDEN_RUN, ' ')
    .replace(WHITE_RUN, ' ')
    .trim())
    .replace(LEADING_DOTS, '')
    .replace(DEVICE_NAME, '$1_')
  if (name.length > NAME_LIMIT) {
    let end = NAME_LIMIT
    // Never keep the first half of a surrogate pair alone.
    const last = name.charCodeAt(end - 1)
    if (last >= 0xd800 && last <= 0xdbff) end--
    name = withoutTrailingDots(name.slice(0, end))
  }
  return name === '' ? 'Untitled' : name
}

/**
 * A notebook's folder: its safe name, unless that is a name of the export's root, whose entry
 * the folder would hide when the zip is unpacked.
 * @param {string} notebook
 */
export function folderName (notebook) {
  const name = safeName(notebook)
  if (!ROOT_NAMES.some(root => pathKey(root) === pathKey(name))) return name
  const used = new Set(ROOT_NAMES.map(pathKey))
  return uniquePath(name, used)
}

/** The form two paths are compared in: case and normalisation do not tell names apart. */
const pathKey = path => path.normalize('NFC').toLowerCase()

/**
 * The path itself when no path of this export took it yet, else the first free one of
 * "name (2).ext", "name (3).ext", …; the chosen path is then taken. `used` is the export's own.
 * @param {string} path
 * @param {Set<string>} used
 * @returns {string}
 */
export function uniquePath (path, used) {
  let chosen = path
  if (used.has(pathKey(chosen))) {
    const match = EXTENSION.exec(path)
    const stem = match ? path.slice(0, match.index) : path
    const extension = match ? match[0] : ''
    for (let n = 2; used.has(pathKey(chosen)); n++) chosen = `${stem} (${n})${extension}`
  }
  used.add(pathKey(chosen))
  return chosen
}

/**
 * A relative zip path as a link target: each segment percent-encoded, "(" and ")" too, so that
 * "#", "%" and brackets in a name neither cut the address nor end a Markdown link.
 * @param {string} path
 * @returns {string}
 */
export function encodePath (path) {
  return path.split('/')
    .map(segment => encodeURIComponent(segment).replace(/\(/g, '%28').replace(/\)/g, '%29'))
    .join('/')
}
