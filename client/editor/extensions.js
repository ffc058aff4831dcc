// The one node and mark set of a note's body. The rich-text editor, the export and the importers
// all build on `editorExtensions`, so the three can never disagree on what a body may hold.

import { Extension } from '@tiptap/core'
import { Link } from '@tiptap/extension-link'
import StarterKit from '@tiptap/starter-kit'
import Highlight from '@tiptap/extension-highlight'
import { TaskItem, TaskList } from '@tiptap/extension-list'
import { TableKit } from '@tiptap/extension-table'
import { attachmentNode } from './attachment.js'
import { guardSchema } from './limits.js'

/**
 * The schemes a link may use; any other scheme is refused when links are read from HTML or set,
 * and is written with an empty href. Addresses without a scheme are allowed. These are the link
 * extension's own defaults, listed here so the rule is visible.
 */
export const LINK_SCHEMES = Object.freeze([
  'http', 'https', 'ftp', 'ftps', 'mailto', 'tel', 'callto', 'sms', 'cid', 'xmpp'
])

/** The drop cursor's colour and width in pixels. */
const DROP_CURSOR = { color: '#266BD9', width: 2 }

/** Attributes every link is stored and written with. */
export const LINK_ATTRIBUTES = Object.freeze({ rel: 'noopener noreferrer nofollow', target: '_blank' })

/** An attribute of a link that is always the same, whatever the document or HTML holds. */
const fixedAttribute = (name, value) => ({
  default: value,
  parseHTML: () => value,
  renderHTML: () => ({ [name]: value })
})

/**
 * Links as every body holds them. The document comes from anyone the note is shared with, so
 * none of its link attributes may change how the page lays the link out or where it opens: no
 * class (a peer could stretch a link over the whole page), and the fixed target and rel.
 */
const SafeLink = Link.extend({
  addAttributes () {
    const { class: _class, ...attributes } = /** @type {Record<string, any>} */ (this.parent?.() ?? {})
    return {
      ...attributes,
      target: fixedAttribute('target', LINK_ATTRIBUTES.target),
      rel: fixedAttribute('rel', LINK_ATTRIBUTES.rel)
    }
  }
})

/** Clamps the table cells of the editor's own schema before its first document is built. */
const BodyLimits = Extension.create({
  name: 'bodyLimits',
  onBeforeCreate () {
    guardSchema(this.editor.schema)
  }
})

/**
 * A new, unshared list of configured extensions for one editor or one export. The rich-text
 * editor appends Placeholder, Collaboration and CollaborationCaret after these.
 * @returns {import('@tiptap/core').AnyExtension[]}
 */
export function editorExtensions () {
  return [
    StarterKit.configure({
      // The collaboration binding's own undo takes this place, so undo never reverts others' edits.
      undoRedo: false,
      link: false,
      heading: { levels: [1, 2, 3] },
      dropcursor: { ...DROP_CURSOR }
    }),
    SafeLink.configure({
      openOnClick: false,
      autolink: true,
      defaultProtocol: 'https',
      HTMLAttributes: { ...LINK_ATTRIBUTES }
    }),
    Highlight.configure({ multicolor: false }),
    TaskList,
    TaskItem.configure({ nested: true }),
    TableKit.configure({ table: { resizable: false } }),
    attachmentNode,
    BodyLimits
  ]
}
