// Tags are each user's own: they live in the per-user field "tags" of a note, a list of texts in
// the order they were added. This module holds the list rules and the Tags dialog.

import { allTags, fieldValue, notesById, setUserField } from '../store/index.js'
import { clear, confirmBox, dialog, el, icon, iconBtn, promptBox } from './kit.js'
import { whenWholeStore } from './whole.js'

/** A tag holds at most this many characters. */
export const TAG_LIMIT = 60

/**
 * The tags of a note, always a list.
 * @param {import('../store/records.js').NoteRecord} note
 * @returns {string[]}
 */
export function noteTags (note) {
  const tags = fieldValue(note.u, 'tags', [])
  return Array.isArray(tags) ? tags : []
}

/**
 * A typed tag made storable: trimmed and cut to its first 60 characters. Counted in code points
 * so that a cut never splits a character in two.
 * @param {string} text
 * @returns {string}
 */
export function cutTag (text) {
  const trimmed = text.trim()
  if (trimmed.length <= TAG_LIMIT) return trimmed
  return Array.from(trimmed).slice(0, TAG_LIMIT).join('')
}

/**
 * The list with `from` replaced by `to`, duplicates removed, first occurrence kept.
 * @param {string[]} tags
 * @param {string} from
 * @param {string} to
 * @returns {string[]}
 */
export function renamedTags (tags, from, to) {
  return [...new Set(tags.map(tag => (tag === from ? to : tag)))]
}

/**
 * Rewrites the tag on every note in memory, binned ones included.
 * @param {string} from
 * @param {(tags: string[]) => string[]} rewrite
 */
function rewriteEverywhere (from, rewrite) {
  for (const note of notesById.values()) {
    const tags = noteTags(note)
    if (tags.includes(from)) setUserField(note, 'tags', rewrite(tags))
  }
}

/**
 * Renames a tag on every note that has it; renaming onto an existing tag merges the two.
 * @param {string} from
 * @param {string} to
 */
export function renameTag (from, to) {
  rewriteEverywhere(from, tags => renamedTags(tags, from, to))
}

/**
 * Takes a tag off every note that has it; the notes stay.
 * @param {string} tag
 */
export function deleteTag (tag) {
  rewriteEverywhere(tag, tags => tags.filter(other => other !== tag))
}

/**
 * Opens the Tags dialog: one row per tag with Rename and Delete.
 */
export function editTags () {
  const list = el('div', { class: 'tag-edit' })
  const fill = () => clear(list, allTags().map(tagRow))

  /** @param {string} tag */
  function tagRow (tag) {
    const rename = async () => {
      const answer = await promptBox('Rename tag', tag)
      if (!answer) return
      const next = cutTag(answer)
      if (next === '' || next === tag) return
      await whenWholeStore()
      renameTag(tag, next)
      fill()
    }
    const remove = async () => {
      const yes = await confirmBox(
        `Delete the tag "${tag}"? The notes stay; they just lose the tag.`, 'Delete', true)
      if (!yes) return
      await whenWholeStore()
      deleteTag(tag)
      fill()
    }
    return el('div', { class: 'row' },
      icon('tag', 18),
      el('span', { class: 'grow' }, tag),
      iconBtn('edit', 'Rename', rename),
      iconBtn('bin', 'Delete tag', remove))
  }

  fill()
  return dialog({ title: 'Tags', body: list })
}
