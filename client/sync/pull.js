// Pull: pages of what changed on the service since the cursor, merged into the store. The
// engine never merges documents itself; registers go through `mergeFields` and updates
// through `applyRemoteUpdates`.

import {
  applyRemoteUpdates, deleteNotebookRecord, emitChange, flushSaves, mergeFields,
  notebooksById, notesById, storeOrThrow
} from '../store/index.js'
import { ApiError, apiRequest } from './api.js'
import { deletedHere } from './deletions.js'
import { syncHandlers } from './handlers.js'
import { fetchWholeNote, mergeServerNotebook, reportIgnored } from './merge.js'
import { mergeNoteSafely, retryFailedNotes, storeRetries } from './problems.js'
import { leaveKeepingUnsent } from './refusals.js'
import { listOf } from './replies.js'

export { mergeServerNote, mergeServerNotebook, refetchNote } from './merge.js'

/** Most pages one run pulls; the rest waits for the next run. */
export const PULL_PAGE_LIMIT = 50
/** The kv entry holding the pull cursor. */
export const CURSOR_KEY = 'cursor'

/** The pull cursor as the service handed it out, as text. */
let syncCursor = '0'

/** @returns {string} */
export const currentCursor = () => syncCursor

/** @param {unknown} cursor the stored value, or undefined when there is none */
export function setCursor (cursor) {
  syncCursor = cursor === undefined || cursor === null ? '0' : String(cursor)
}

/** Whole notes asked for ahead of the merge that needs them, within one page. */
export const WHOLE_NOTES_AHEAD = 4

/** The promise itself, with its failure marked as seen: it may be dropped when the run ends early. */
function quietly (promise) {
  promise.catch(() => {})
  return promise
}

/**
 * The whole notes a page needs, fetched a few at a time ahead of the merge, which takes them in
 * page order: waiting for each in turn would leave the service idle while the page is merged.
 * @param {string[]} ids in the order they are taken
 * @returns {(id: string) => Promise<object>}
 */
function wholeNotesAhead (ids) {
  const waiting = [...ids]
  const asked = new Map()
  const askMore = () => {
    while (asked.size < WHOLE_NOTES_AHEAD && waiting.length > 0) {
      const id = /** @type {string} */ (waiting.shift())
      asked.set(id, quietly(fetchWholeNote(id)))
    }
  }
  askMore()
  return id => {
    const reply = asked.get(id) ?? fetchWholeNote(id)
    asked.delete(id)
    askMore()
    return reply
  }
}

/**
 * Stores the cursor in a transaction that also spans the notes: transactions with overlapping
 * scopes run in order, so it commits only after every note write begun before it, including
 * those of delayed saves whose timers fired before the flush (the flush does not wait for them).
 * The page's notebooks are written in the same transaction.
 * @param {string} cursor
 * @param {import('../store/records.js').NotebookRecord[]} notebooks
 */
async function storeCursor (cursor, notebooks) {
  const tx = storeOrThrow().transaction(['notes', 'notebooks', 'kv'], 'readwrite')
  const writes = []
  try {
    // The page's notebooks commit with its cursor or not at all.
    for (const notebook of notebooks) writes.push(tx.objectStore('notebooks').put(notebook))
    writes.push(tx.objectStore('kv').put(cursor, CURSOR_KEY))
  } catch (error) {
    tx.abort()
    await Promise.allSettled([...writes, tx.done])
    throw error
  }
  await Promise.all([...writes, tx.done])
}

/**
 * Whether a whole note's fetch failed because this user does not have the note (any more): the
 * page's `gone`, or a later one, says so, and nothing is lost by passing over it.
 * @param {unknown} error
 */
const notHeldThere = error => error instanceof ApiError && (error.status === 403 || error.status === 404)

/** Calls the invitations handler; its failure is the handler's own and does not end the run. */
function announceInvites () {
  try {
    Promise.resolve(syncHandlers.invites()).catch(reportIgnored('Loading invitations'))
  } catch (error) {
    reportIgnored('Loading invitations')(error)
  }
}

/**
 * Merges a notebook entry; one that cannot be read is skipped, as a note would be.
 * @returns {import('../store/records.js').NotebookRecord | undefined}
 */
function mergeNotebookSafely (entry) {
  try {
    return mergeServerNotebook(entry)
  } catch (error) {
    reportIgnored('Merging a notebook')(error)
    return undefined
  }
}

/** One pull page, asked for from `cursor`. */
const requestPage = cursor => apiRequest('GET', '/api/sync?since=' + encodeURIComponent(cursor))

/**
 * Pulls at most 50 pages. Each page's cursor is stored only after the notes it changed are
 * written, so the stored cursor never runs ahead of the store. The next page is asked for as soon
 * as this one names its cursor, so the service builds it while this one is merged and written;
 * its reply is used only once this page is stored, and dropped when the run fails before.
 */
export async function pullChanges () {
  // Marked as seen: it fails unwatched while the notes kept for another try are fetched.
  let nextPage = quietly(requestPage(syncCursor))
  await retryFailedNotes()
  for (let page = 0; page < PULL_PAGE_LIMIT; page++) {
    const reply = await nextPage
    const notebooks = listOf(reply, 'notebooks')
    const notes = listOf(reply, 'notes')
    const gone = listOf(reply, 'gone')
    const goneNotebooks = listOf(reply, 'goneNotebooks')
    // A page without a cursor keeps the one it was asked with rather than storing nonsense.
    const cursor = typeof reply.cursor === 'string' || typeof reply.cursor === 'number' ? String(reply.cursor) : syncCursor
    const more = reply.more === true
    if (more && page + 1 < PULL_PAGE_LIMIT) nextPage = quietly(requestPage(cursor))
    const merged = notebooks.map(entry => mergeNotebookSafely(entry)).filter(record => record !== undefined)
    // Only a note not held here and not sent whole is fetched whole; no merge of this page can
    // change which those are, since every entry names another note.
    const wholeNote = wholeNotesAhead(notes
      .filter(entry => entry != null && entry.full !== true && !notesById.has(entry.id) && !deletedHere(entry.id))
      .map(entry => entry.id))
    for (const entry of notes) {
      // A note deleted here stays deleted, also when this page was made before the deletion.
      if (entry != null && deletedHere(entry.id)) continue
      if (await mergeNoteSafely(entry)) continue
      // Any other failure ends the run before this page's cursor is stored, so the note is
      // fetched again; passing over it would leave it missing here until its next change.
      const whole = await wholeNote(entry.id).catch(error => {
        if (notHeldThere(error)) return undefined
        throw error
      })
      if (whole === undefined) continue
      await mergeNoteSafely({ ...whole, id: entry.id }, true)
    }
    for (const id of gone) {
      const note = notesById.get(id)
      // What it holds that the service never had stays.
      if (note !== undefined) await leaveKeepingUnsent(note)
    }
    for (const id of goneNotebooks) {
      notebooksById.delete(id)
      await deleteNotebookRecord(id)
      emitChange({ all: true })
    }
    if (reply.invites) announceInvites()
    await flushSaves()
    await storeRetries()
    await storeCursor(cursor, merged.filter(record => notebooksById.get(record.id) === record))
    // Moved on only once stored: after a failed write the page is pulled again.
    syncCursor = cursor
    if (!more) return
  }
}
