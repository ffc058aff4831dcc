// The sync engine: one run at a time writes pending saves, pushes, pulls and uploads
// attachments; triggers during a run make it go round once more. Its status is announced to
// listeners every time it is set.

import {
  getAllFiles, getFile, getKv, newAttachmentRecord, noteTitle, notesById, putFile, flushSaves, setLocalChangeHook
} from '../store/index.js'
import { setFileSyncHooks } from '../store/files.js'
import { ApiError, apiRequest, fetchFile, isNoReply, isOnline, setOnline } from './api.js'
import { syncDoors } from './handlers.js'
import { connectLive } from './live.js'
import { CURSOR_KEY, pullChanges, setCursor } from './pull.js'
import { sendDeletions } from './deletions.js'
import { quoted, sentence } from './names.js'
import { pushChanges } from './push.js'
import { failsItemAlone, isMissingList, refusedForGood } from './replies.js'

export { mergeServerNote, mergeServerNotebook, refetchNote } from './merge.js'
export { pullChanges } from './pull.js'
export { prunePending, pushBatches, pushChanges } from './push.js'

/** The pause after a local change before a run. */
export const LOCAL_CHANGE_DELAY = 700
/** The wait before a failed run is tried again. */
export const RETRY_DELAY = 15000
/** A run is asked for this often, whatever else happens. */
export const SYNC_INTERVAL = 120000

/** @typedef {'syncing' | 'synced' | 'offline' | 'error'} SyncState */

/** @type {{ state: SyncState, detail: string }} */
let status = { state: 'syncing', detail: '' }
/** @type {Set<{ listener: (state: SyncState, detail: string) => void }>} */
const statusListeners = new Set()
let syncRunning = false
let syncAgain = false
/** @type {ReturnType<typeof setTimeout> | undefined} */
let syncTimer

/**
 * Adds a status listener and calls it at once with the current state and detail.
 * @param {(state: SyncState, detail: string) => void} listener
 * @returns {() => void} removes the listener
 */
export function onSyncStatus (listener) {
  const entry = { listener }
  statusListeners.add(entry)
  callListener(entry, status)
  return () => {
    statusListeners.delete(entry)
  }
}

/** A listener that throws is reported and does not stop the others, nor the run. */
function callListener (entry, current) {
  try {
    entry.listener(current.state, current.detail)
  } catch (error) {
    if (typeof globalThis.reportError === 'function') globalThis.reportError(error)
    else console.error('Tessik Notes sync: a status listener failed.', error)
  }
}

/**
 * Sets the status and tells every listener, also when it did not change.
 * @param {SyncState} state
 * @param {string} [detail] "signed-out" or an error message with "error", else empty
 */
export function setSyncStatus (state, detail = '') {
  status = { state, detail }
  for (const entry of [...statusListeners]) callListener(entry, status)
}

/** The current status. */
export const syncStatus = () => ({ ...status })

/**
 * Starts a run after `ms`, replacing any run scheduled before: the latest call decides.
 * @param {number} ms
 */
export function scheduleSync (ms) {
  clearTimeout(syncTimer)
  syncTimer = setTimeout(() => {
    syncTimer = undefined
    syncNow()
  }, ms)
}

const browserOffline = () => globalThis.navigator?.onLine === false

/**
 * What a failed run reports: signed out for a 401, offline when no reply came (or the reply
 * was not the service's), else the failure's message.
 * @param {unknown} error
 * @returns {{ state: SyncState, detail: string }}
 */
export function classifyFailure (error) {
  if (error instanceof ApiError && error.status === 401) return { state: 'error', detail: 'signed-out' }
  if (!isOnline() || isNoReply(error) || isMissingList(error)) return { state: 'offline', detail: '' }
  const message = error instanceof Error ? error.message : String(error)
  return { state: 'error', detail: sentence(message) }
}

/**
 * Single items that did not get through in the run in progress (a note, a notebook, an
 * attachment, a deletion), by item: the rest of the run goes on without them, and the run ends
 * with them as its status, each named once. `retry` marks a failure that asking again soon may
 * mend (a busy service), against a refusal that asking again would only meet again.
 * @type {Map<string, { text: string, retry: boolean }>}
 */
const itemFailures = new Map()

/**
 * Records that one item failed in this run; a second failure of the same item keeps the first.
 * @param {string} key names the item, such as "note:<id>" or "file:<id>"
 * @param {string} text the sentence the status shows
 * @param {boolean} [retry] whether a run 15000 ms later may get it through
 */
export function itemFailed (key, text, retry = false) {
  const known = itemFailures.get(key)
  if (known === undefined) itemFailures.set(key, { text, retry })
  else known.retry ||= retry
}

/** The status a run ends with once everything it could do is done. */
function endOfRun () {
  const failures = [...itemFailures.values()]
  itemFailures.clear()
  if (failures.length === 0) {
    setSyncStatus('synced')
    return
  }
  const more = failures.length - 1
  setSyncStatus('error', more === 0 ? failures[0].text : `${failures[0].text} (and ${more} more couldn't be synced)`)
  if (failures.some(failure => failure.retry)) scheduleSync(RETRY_DELAY)
}

/**
 * Runs a sync, or marks one more pass when a run is in progress. Never rejects: a failure sets
 * the status and schedules a retry in 15000 ms.
 * @returns {Promise<void>}
 */
export async function syncNow () {
  if (syncRunning) {
    syncAgain = true
    return
  }
  syncRunning = true
  try {
    do {
      syncAgain = false
      if (browserOffline()) {
        setSyncStatus('offline')
        break
      }
      setSyncStatus('syncing')
      itemFailures.clear()
      await flushSaves()
      // Before the pull, which would otherwise hand back a note deleted here.
      for (const { id, text } of await sendDeletions()) itemFailed('deletion:' + id, text, true)
      await pushChanges()
      // What the service acknowledged is on disk before the pull, however that ends.
      await flushSaves()
      await pullChanges()
      await uploadPendingFiles()
      // A refusal that leaves something pending is no failure of the run, but the device is not
      // in step either: the status says which, and so does a note from the service that could
      // not be merged.
      endOfRun()
    } while (syncAgain)
  } catch (error) {
    itemFailures.clear()
    const failure = classifyFailure(error)
    if (failure.state === 'error' && failure.detail !== 'signed-out') {
      console.warn('Tessik Notes sync: the run failed.', error)
    }
    setSyncStatus(failure.state, failure.detail)
    scheduleSync(RETRY_DELAY)
  } finally {
    syncRunning = false
  }
}

/** The sentence naming an attachment and its note. */
const fileText = (file, note, reason) => `${quoted(file.name)} in ${quoted(noteTitle(note))} can't be uploaded. ${sentence(reason)}`

/**
 * Uploads every attachment the service lacks, once its note is known there. A refusal of the
 * file itself marks it failed for good, and the status names it for as long as its note is
 * held: nobody else can load it. A failure of one file alone (a busy service) leaves it for a
 * later run while the others go up; one that no request would get past (no reply, signed out)
 * ends the run without touching the record.
 */
export async function uploadPendingFiles () {
  const files = await getAllFiles()
  for (const file of files) {
    const note = notesById.get(file.noteId)
    if (note === undefined) continue
    if (file.failed) {
      itemFailed('file:' + file.id, fileText(file, note, file.failed))
      continue
    }
    if (file.uploaded || !file.blob || !note.known) continue
    let change
    try {
      const path = `/api/notes/${encodeURIComponent(file.noteId)}/files/${encodeURIComponent(file.id)}` +
        `?name=${encodeURIComponent(file.name)}`
      await apiRequest('PUT', path, file.blob, file.mime || 'application/octet-stream')
      change = { uploaded: true }
    } catch (error) {
      if (!refusedForGood(error)) {
        if (!failsItemAlone(error)) throw error
        itemFailed('file:' + file.id, fileText(file, note, error.message), true)
        continue
      }
      // A refusal of the file itself: it must never be sent again.
      change = { failed: error.message }
      itemFailed('file:' + file.id, fileText(file, note, error.message))
    }
    // Written over the record as it is now; one removed with its note meanwhile stays removed.
    const current = await getFile(file.id)
    if (current !== undefined) await putFile(newAttachmentRecord({ ...current, ...change }))
  }
}

let started = false

/**
 * Loads the cursor, connects the store's hooks and the page's triggers, opens the live channel
 * and performs the first run; afterwards a run is asked for every 120000 ms. Called once by boot,
 * which does not wait for it; a second call does nothing.
 * @returns {Promise<void>}
 */
export async function startSync () {
  if (started) return
  started = true
  try {
    setCursor(await getKv(CURSOR_KEY))
  } catch (error) {
    // Without the stored cursor everything is pulled again, which loses nothing.
    console.warn('Tessik Notes sync: the stored cursor could not be read.', error)
    setCursor(undefined)
  }
  setLocalChangeHook(() => scheduleSync(LOCAL_CHANGE_DELAY))
  setFileSyncHooks({ scheduleSync, fetchFile })
  const win = globalThis.window
  const doc = globalThis.document
  win?.addEventListener('online', () => {
    setOnline(true)
    scheduleSync(0)
    connectLive()
  })
  win?.addEventListener('offline', () => {
    setOnline(false)
    setSyncStatus('offline')
  })
  doc?.addEventListener('visibilitychange', () => {
    if (doc.visibilityState !== 'visible') return
    scheduleSync(0)
    connectLive()
  })
  connectLive()
  await syncNow()
  setInterval(() => scheduleSync(0), SYNC_INTERVAL)
}

// The live channel asks for runs, and push and merge name failed items, through these doors.
syncDoors.scheduleSync = scheduleSync
syncDoors.itemFailed = itemFailed
