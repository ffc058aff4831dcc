// The panel's title field: one line, kept in step with the document's `title` text, written by
// the smallest changed range so that title edits on two devices merge character by character.

import { el } from '../ui/kit.js'

const isHighSurrogate = unit => unit >= 0xD800 && unit <= 0xDBFF
const isLowSurrogate = unit => unit >= 0xDC00 && unit <= 0xDFFF

/**
 * Makes the title text equal to `value` by deleting and inserting only the range between the
 * longest common prefix and suffix, so title edits on two devices merge character by character.
 * The range never starts or ends inside a surrogate pair: Yjs turns a half pair into U+FFFD.
 * @param {import('yjs').Doc} doc
 * @param {import('yjs').Text} text the document's `title`
 * @param {string} value
 * @param {unknown} [origin] the transaction's origin
 */
export function setTitleText (doc, text, value, origin = null) {
  const old = text.toString()
  if (old === value) return
  const shorter = Math.min(old.length, value.length)
  let prefix = 0
  while (prefix < shorter && old.charCodeAt(prefix) === value.charCodeAt(prefix)) prefix++
  if (prefix > 0 && isHighSurrogate(old.charCodeAt(prefix - 1))) prefix--
  let suffix = 0
  while (
    suffix < old.length - prefix && suffix < value.length - prefix &&
    old.charCodeAt(old.length - 1 - suffix) === value.charCodeAt(value.length - 1 - suffix)
  ) suffix++
  if (suffix > 0 && isLowSurrogate(old.charCodeAt(old.length - suffix))) suffix--
  const deleted = old.length - prefix - suffix
  const inserted = value.length - prefix - suffix
  doc.transact(() => {
    if (deleted > 0) text.delete(prefix, deleted)
    if (inserted > 0) text.insert(prefix, value.slice(prefix, value.length - suffix))
  }, origin)
}

/** Sizes a growing text box to its content, so it never shows a scroll bar. */
export function sizeToContent (field) {
  field.style.height = 'auto'
  field.style.height = `${field.scrollHeight}px`
}

/**
 * The title field of an open note, with the observer that shows changes made elsewhere (another
 * device, a version put back). Enter moves to the body through `onEnter`.
 * @param {import('yjs').Doc} doc
 * @param {boolean} readOnly
 * @param {() => void} onEnter
 * @returns {{ field: HTMLTextAreaElement, stop: () => void }}
 */
export function titleField (doc, readOnly, onEnter) {
  const titleText = doc.getText('title')
  // The field's own writes are told apart by their origin: every other change of the title, here
  // (a version put back) or elsewhere, is shown, or the next key would write the old title back.
  const ownWrite = Symbol('title field')
  const field = /** @type {HTMLTextAreaElement} */ (el('textarea', {
    class: 'ed-title',
    placeholder: 'Title',
    rows: 1,
    'aria-label': 'Title',
    spellcheck: 'true',
    readonly: readOnly,
    value: titleText.toString(),
    oninput: () => {
      const value = field.value.replace(/\n/g, ' ')
      setTitleText(doc, titleText, value, ownWrite)
      // A pasted line break is shown as the space it was stored as.
      if (value !== field.value) {
        const { selectionStart, selectionEnd } = field
        field.value = value
        field.setSelectionRange(selectionStart, selectionEnd)
      }
      sizeToContent(field)
    },
    onkeydown: event => {
      if (event.key === 'Enter') {
        event.preventDefault()
        onEnter()
      }
    }
  }))
  const observer = (event, transaction) => {
    if (transaction.origin === ownWrite) return
    const stored = titleText.toString()
    if (field.value === stored) return
    const start = field.selectionStart ?? 0
    field.value = stored
    const caret = Math.min(start, stored.length)
    field.setSelectionRange(caret, caret)
    sizeToContent(field)
  }
  titleText.observe(observer)
  return { field, stop: () => titleText.unobserve(observer) }
}
