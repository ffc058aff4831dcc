// The page's one schema of a note's body, built from the shared extension list on first use.

import { getSchema } from '@tiptap/core'
import { editorExtensions } from './extensions.js'
import { guardSchema } from './limits.js'

export { editorExtensions, LINK_SCHEMES } from './extensions.js'

/** @type {{ extensions: import('@tiptap/core').AnyExtension[], schema: import('@tiptap/pm/model').Schema } | undefined} */
let kept

/**
 * The page's one pair of extension list and schema, made on first use and kept for the page's
 * life. Callers must not change the list.
 * @returns {{ extensions: import('@tiptap/core').AnyExtension[], schema: import('@tiptap/pm/model').Schema }}
 */
export function editorSchema () {
  if (!kept) {
    const extensions = editorExtensions()
    const schema = getSchema(extensions)
    guardSchema(schema)
    kept = { extensions, schema }
  }
  return kept
}
