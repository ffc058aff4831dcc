// Names and sentences from other people (titles, file names, the service's words) as the sync
// status shows them: cut so the status stays readable, and a name holding right-to-left text
// or direction controls isolated, so it cannot turn the rest of the sentence around.

/** Most characters of one name in a sentence. */
export const MAX_NAME = 80
/** Most characters of the service's sentence. */
export const MAX_SENTENCE = 300

// Anything that sets a direction: right-to-left letters and the direction controls.
const BIDI = /[\u0590-\u08ff\u200e\u200f\u202a-\u202e\u2066-\u2069\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u
const BIDI_CONTROLS = /[\u202a-\u202e\u2066-\u2069]/g
const PDF = '\u202c'
const PDI = '\u2069'

/** `text` cut to `max` characters with "…", never between the halves of a surrogate pair. */
export function cut (text, max) {
  const value = String(text ?? '')
  if (value.length <= max) return value
  let kept = value.slice(0, max - 1)
  if (/[\ud800-\udbff]$/.test(kept)) kept = kept.slice(0, -1)
  return kept + '…'
}

/**
 * Someone else's text with every direction embedding, override and isolate it opens closed at
 * its end, and every closer that has nothing of its own to close dropped: it would close what
 * is around the text (the isolate we put it in, an element's own isolation in some engines).
 * @param {unknown} value
 */
export function closeBidi (value) {
  /** @type {string[]} the closers of what is open, innermost last */
  const open = []
  const text = String(value ?? '').replace(BIDI_CONTROLS, control => {
    if (control === PDI) {
      // Closes the innermost open isolate and everything opened inside it.
      const at = open.lastIndexOf(PDI)
      if (at < 0) return ''
      open.length = at
      return control
    }
    if (control === PDF) {
      // Closes an embedding or override, never across an isolate.
      if (open.at(-1) !== PDF) return ''
      open.pop()
      return control
    }
    open.push(control >= '\u2066' ? PDI : PDF)
    return control
  })
  return text + open.reverse().join('')
}

/**
 * Someone else's text set in one of our sentences: isolated (first strong character, U+2068
 * to U+2069) when it holds anything that sets a direction, with what it opens closed inside,
 * so that it cannot turn the rest of the sentence around.
 * @param {unknown} value
 */
export function isolated (value) {
  const text = String(value ?? '')
  return BIDI.test(text) ? `\u2068${closeBidi(text)}\u2069` : text
}

/** A name in quotes, cut, and isolated. */
export const quoted = name => `"${isolated(cut(name, MAX_NAME))}"`

/** The service's sentence, cut and isolated: it is someone else's text in our status too. */
export const sentence = text => isolated(cut(text, MAX_SENTENCE))
