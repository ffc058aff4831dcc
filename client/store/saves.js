// Note saves: a note is written 250 ms after its last change, once per pause rather than once
// per keystroke. Notebooks and attachments are written at once by their own writers. Writes that
// fall due together share one transaction: a sync acknowledges or pulls hundreds of notes at a
// time, and committing each on its own costs more than copying them all.

import { putNote, putNotes } from './db.js'
import { notesById } from './model.js'
import { reportIgnored } from './report.js'

/** The pause after a note's last change before it is written. */
export const SAVE_DELAY = 250

/**
 * Pending saves by note id, in insertion order.
 * @type {Map<string, ReturnType<typeof setTimeout>>}
 */
export const saveTimers = new Map()

/** @typedef {import('./records.js').NoteRecord} NoteRecord */

/** The object each pending save was scheduled for, by note id. */
const scheduledNotes = new Map()

/** Writes begun by a fired timer and not finished yet; `flushSaves` waits for them. */
const timerWrites = new Set()

/** Notes whose timers fired while a timer write was in flight; they go in the next one. */
let firedNotes = new Map()
let timerWriting = false

/**
 * Schedules the write of `note` 250 ms after the last call for its id. The write happens only if
 * the map still holds this very object, so a deleted or reloaded note is not written back.
 * @param {NoteRecord} note
 */
export function scheduleSave (note) {
  const id = note.id
  clearTimeout(saveTimers.get(id))
  const timer = setTimeout(() => {
    if (saveTimers.get(id) === timer) {
      saveTimers.delete(id)
      scheduledNotes.delete(id)
    }
    if (notesById.get(id) !== note) return
    firedNotes.set(id, note)
    if (!timerWriting) startTimerWrites()
  }, SAVE_DELAY)
  saveTimers.set(id, timer)
  scheduledNotes.set(id, note)
}

/** Writes fired notes, as many as have gathered, one transaction at a time until none is left. */
function startTimerWrites () {
  timerWriting = true
  const write = (async () => {
    try {
      while (firedNotes.size > 0) {
        // Checked again at the write: a note deleted while it waited must not come back.
        const group = [...firedNotes].filter(([id, note]) => notesById.get(id) === note).map(([, note]) => note)
        firedNotes = new Map()
        await putNotes(group).catch(() => writeEachIgnoringFailures(group))
      }
    } finally {
      timerWriting = false
    }
  })()
  timerWrites.add(write)
  write.finally(() => timerWrites.delete(write))
}

/**
 * After a failed group write: each note on its own, so one that cannot be stored keeps no other
 * from the disk. A failure is reported and dropped, as for any delayed save.
 * @param {NoteRecord[]} notes
 */
async function writeEachIgnoringFailures (notes) {
  for (const note of notes) {
    if (notesById.get(note.id) !== note) continue
    await putNote(note).catch(reportIgnored('Saving a note'))
  }
}

/**
 * Writes now every note whose save is pending, each as the map holds it now, and waits for the
 * writes of timers that have already fired. Rejects at the first failed write; that note stays
 * pending (timer cancelled) for the next flush, notes before it are written, and notes after it
 * keep a running timer.
 * @returns {Promise<void>}
 */
export async function flushSaves () {
  const visited = new Set()
  for (;;) {
    // Ids scheduled while a round was written go in another round, as a walk over the map would.
    const due = [...saveTimers].filter(([id]) => !visited.has(id))
    if (due.length === 0) break
    for (const [id, timer] of due) {
      visited.add(id)
      clearTimeout(timer)
    }
    const records = due.map(([id]) => notesById.get(id)).filter(record => record !== undefined)
    // A fired save still waiting for its turn would write the very same object after this write
    // does; this write already carries everything it holds.
    for (const record of records) {
      if (firedNotes.get(record.id) === record) firedNotes.delete(record.id)
    }
    try {
      await putNotes(records)
    } catch {
      // One record spoilt the shared transaction and nothing was written: write them one by one
      // to find it, so the others still reach the disk.
      await flushEach(due)
    }
    // A change made while the write was in flight has set a new timer under the id; that entry
    // stays, so a later flush still finds it.
    for (const [id, timer] of due) forgetIfUnchanged(id, timer)
  }
  // A write whose timer already fired is not in the map any more, but callers (the sync cursor,
  // sign-out) rely on every earlier change being on disk once this resolves.
  while (timerWrites.size > 0) await Promise.all([...timerWrites])
}

/** @param {string} id @param {ReturnType<typeof setTimeout>} timer */
function forgetIfUnchanged (id, timer) {
  if (saveTimers.get(id) !== timer) return
  saveTimers.delete(id)
  scheduledNotes.delete(id)
}

/**
 * The flush in order, one write at a time, stopping at the first that fails; the entries after
 * it get their save timers back, since the flush had cancelled them.
 * @param {Array<[string, ReturnType<typeof setTimeout>]>} due
 */
async function flushEach (due) {
  for (let index = 0; index < due.length; index++) {
    const [id, timer] = due[index]
    const record = notesById.get(id)
    try {
      if (record !== undefined) await putNote(record)
    } catch (error) {
      for (const [laterId, laterTimer] of due.slice(index + 1)) {
        if (saveTimers.get(laterId) === laterTimer) scheduleSave(scheduledNotes.get(laterId))
      }
      throw error
    }
    forgetIfUnchanged(id, timer)
  }
}

/** Drops every pending save without writing it; for when the database goes away. */
export function cancelSaves () {
  for (const timer of saveTimers.values()) clearTimeout(timer)
  saveTimers.clear()
  scheduledNotes.clear()
  firedNotes = new Map()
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
