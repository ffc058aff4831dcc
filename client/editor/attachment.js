// A file inside a note's body: an atom block that refers to its bytes by attachment id. The
// bytes live in the attachment store; the body only holds what the chip and the export show.

import { Node } from '@tiptap/core'
import { el } from '../ui/kit.js'
import { fileUrl, isImage, sizeText } from '../store/files.js'

/**
 * @typedef {object} AttachmentAttrs
 * @property {string} id the attachment's id, the key of its record
 * @property {string} name the file name shown
 * @property {string} mime the MIME type
 * @property {number|string} size bytes; a decimal text when a checklist note appended it
 * @property {*} [width] reserved: kept and written, never set or read here
 */

/**
 * A size as a number for display: a size stored as text is read as decimal, and anything that
 * is not a finite number counts as 0.
 * @param {*} size
 */
export function sizeNumber (size) {
  const number = typeof size === 'number' ? size : Number(size)
  return Number.isFinite(number) ? number : 0
}

/**
 * The on-screen form of one attachment. It has no update step: ProseMirror builds a new view
 * whenever the node's attributes change, and that new view asks for the image's bytes again.
 * @param {{ node: import('@tiptap/pm/model').Node }} props
 */
function attachmentView ({ node }) {
  const attrs = node.attrs
  const image = isImage(attrs.mime)
  const dom = el('div', { class: 'att ' + (image ? 'att-img' : 'att-file'), contenteditable: 'false' })
  if (image) {
    const img = /** @type {HTMLImageElement} */ (el('img', { alt: String(attrs.name ?? ''), loading: 'lazy' }))
    dom.append(img)
    fileUrl(String(attrs.id)).then(
      url => {
        if (url) img.src = url
        else dom.classList.add('att-missing')
      },
      // A failed lookup reads as bytes not here; the node stays in the body.
      () => dom.classList.add('att-missing')
    )
  } else {
    const name = attrs.name === '' || attrs.name == null ? 'File' : String(attrs.name)
    const chip = el('button', { type: 'button', class: 'att-chip' }, name, ' · ', sizeText(sizeNumber(attrs.size)))
    chip.addEventListener('click', () => {
      dom.dispatchEvent(new CustomEvent('open-attachment', { bubbles: true, detail: { ...attrs } }))
    })
    dom.append(chip)
  }
  return { dom }
}

/** The "attachment" node: a file in the body, shown as an image or a file chip. */
export const attachmentNode = Node.create({
  name: 'attachment',
  group: 'block',
  atom: true,
  draggable: true,
  selectable: true,

  addAttributes () {
    // Each is read from the element's attribute of the same name, digits becoming numbers and
    // "true"/"false" booleans; a missing one takes its default.
    return {
      id: { default: '' },
      name: { default: '' },
      mime: { default: '' },
      size: { default: 0 },
      width: { default: null }
    }
  },

  parseHTML () {
    return [{ tag: 'div[data-attachment]' }, { tag: 'figure[data-attachment]' }]
  },

  renderHTML ({ node }) {
    const { id, name, mime, size, width } = node.attrs
    /** @type {Record<string, *>} */
    const attributes = { id, name, mime, size }
    if (width !== null && width !== undefined) attributes.width = width
    attributes['data-attachment'] = ''
    attributes['data-src'] = 'att:' + id
    return ['div', attributes]
  },

  addNodeView () {
    return attachmentView
  }
})
