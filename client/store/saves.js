// Note saves: a note is written 250 ms after its last change, once per pause rather than once
// per keystroke. Notebooks and attachments are written at once by their own writers.

import { putNote } from './db.js'
import { notesById } from './model.js'
import { reportIgnored } from './report.js'

/** The pause after a note's last change before it is written. */
export const SAVE_DELAY = 250

/**
 * Pending saves by note id, in insertion order.
 * @type {Map<string, ReturnType<typeof setTimeout>>}
 */
export const saveTimers = new Map()

/** Writes begun by a fired timer and not finished yet; `flushSaves` waits for them. */
const timerWrites = new Set()

/**
 * Schedules the write of `note` 250 ms after the last call for its id. The timer writes only if
 * the map still holds this very object, so a deleted or reloaded note is not written back.
 * @param {import('./records.js').NoteRecord} note
 */
export function scheduleSave (note) {
  const id = note.id
  clearTimeout(saveTimers.get(id))
  const timer = setTimeout(() => {
    if (saveTimers.get(id) === timer) saveTimers.delete(id)
    if (notesById.get(id) !== note) return
    const write = putNote(note).catch(reportIgnored('Saving a note'))
    timerWrites.add(write)
    write.finally(() => timerWrites.delete(write))
  }, SAVE_DELAY)
  saveTimers.set(id, timer)
}

/**
 * Writes now every note whose save is pending, each as the map holds it now, and waits for the
 * writes of timers that have already fired. Rejects at the first failed write; that note stays pending (timer cancelled) for the next flush, and notes
 * not reached yet keep their timers.
 * @returns {Promise<void>}
 */
export async function flushSaves () {
  for (const [id, timer] of saveTimers) {
    clearTimeout(timer)
    const record = notesById.get(id)
    if (record !== undefined) await putNote(record)
    // A change made while the write was in flight has set a new timer under the id; that entry
    // stays, so a later flush still finds it.
    if (saveTimers.get(id) === timer) saveTimers.delete(id)
  }
  // A write whose timer already fired is not in the map any more, but callers (the sync cursor,
  // sign-out) rely on every earlier change being on disk once this resolves.
  while (timerWrites.size > 0) await Promise.all([...timerWrites])
}

/** Drops every pending save without writing it; for when the database goes away. */
export function cancelSaves () {
  for (const timer of saveTimers.values()) clearTimeout(timer)
  saveTimers.clear()
}

let watchingPage = false

/**
 * Flushes pending saves when the page is hidden or torn down, so edits made in the last pause
 * before the window is hidden or the program quits reach the database. Installed once per page.
 */
export function watchPageHide () {
  if (watchingPage) return
  const doc = globalThis.document
  const win = globalThis.window
  if (doc == null || win == null) return
  watchingPage = true
  const flushNow = () => {
    flushSaves().catch(reportIgnored('Writing pending notes as the page was hidden'))
  }
  doc.addEventListener('visibilitychange', () => {
    if (doc.visibilityState === 'hidden') flushNow()
  })
  win.addEventListener('pagehide', flushNow)
}
