// Names and sentences from other people (titles, file names, the service's words) as the sync
// status shows them: cut so the status stays readable, and a name holding right-to-left text
// or direction controls isolated, so it cannot turn the rest of the sentence around.

/** Most characters of one name in a sentence. */
export const MAX_NAME = 80
/** Most characters of the service's sentence. */
export const MAX_SENTENCE = 300

const BIDI = /[\u0590-\u08ff\u200e\u200f\u202a-\u202e\u2066-\u2069\ufb1d-\ufdff\ufe70-\ufefc]/

/** `text` cut to `max` characters with "…", never between the halves of a surrogate pair. */
export function cut (text, max) {
  const value = String(text ?? '')
  if (value.length <= max) return value
  let kept = value.slice(0, max - 1)
  if (/[\ud800-\udbff]$/.test(kept)) kept = kept.slice(0, -1)
  return kept + '…'
}

/** A name in quotes, cut, and isolated when it holds anything that sets a direction. */
export function quoted (name) {
  const text = cut(name, MAX_NAME)
  return BIDI.test(text) ? `"\u2068${text}\u2069"` : `"${text}"`
}

/** The service's sentence, cut. */
export const sentence = text => cut(text, MAX_SENTENCE)
