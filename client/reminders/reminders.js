// Reminders: the box that sets one on a note, the page timers for those due within the next day,
// and the showing of a due one as a notification and a toast. The service announces the same
// occurrences over the live channel; the fired map makes sure each is shown once per device,
// whichever path reaches it first.

import { notifyUser } from '../platform/shell.js'
import { FIRED_KEY } from '../keys.js'
import {
  canEdit, emitChange, fieldValue, noteTitle, notesById, onStoreChange, setSharedField
} from '../store/index.js'
import { registerDoors } from '../ui/doors.js'
import { cut, isolated } from '../sync/names.js'
import { closeMenu, el, icon, menu, newId, toast, when } from '../ui/kit.js'

/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */
/** @typedef {{ at: string, repeat: string }} Reminder */

/** Reminders up to this long past are still planned, and fire at once. */
export const GRACE = 60_000
/** Only reminders due within this long get a page timer (25 hours). */
export const HORIZON = 90_000_000
/** Planning waits this long after the last store change. */
export const DEBOUNCE = 500
/** Planning runs again this often, for reminders that come within the horizon. */
export const REPLAN_PERIOD = 3_600_000
/** Fired entries older than this are dropped whenever another is written (7 days). */
export const FIRED_RETENTION = 604_800_000
/** How long the toast of a fired reminder stays. */
export const REMINDER_TOAST_TIME = 15_000

/** The repeat choices, stored value and label, in the order the box offers them. */
export const REPEATS = Object.freeze([
  ['none', "Doesn't repeat"],
  ['daily', 'Daily'],
  ['weekly', 'Weekly'],
  ['monthly', 'Monthly'],
  ['yearly', 'Yearly']
])
const REPEAT_VALUES = new Set(REPEATS.map(([value]) => value))

// A reminder's time is stored as ISO text with a four-digit year, and the service's clock runs
// from 1970 to 9999: a time outside those years cannot be kept, only mistyped.
const FIRST_REMINDER_MS = 0
const LAST_REMINDER_MS = Date.UTC(9999, 11, 31, 23, 59, 59, 999)
const OUT_OF_YEARS = 'A reminder can only be set for a date in the years 1970 to 9999.'

const NOTIFICATION_BODY = 'Reminder from Tessik Notes'
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/** @type {Map<string, ReturnType<typeof setTimeout>>} */
const reminderTimers = new Map()
/** Timers that redraw a note when its reminder's time passes, so its chip shows it as past. */
/** @type {Map<string, ReturnType<typeof setTimeout>>} */
const passTimers = new Map()
/** @type {ReturnType<typeof setTimeout> | undefined} */
let rescheduleTimer
/** @type {ReturnType<typeof setTimeout> | undefined} */
let dayTimer
let started = false

/**
 * The name of one occurrence of a reminder: the note and its due time in milliseconds. Not the
 * `at` text itself, which anyone the note is shared with writes and could make as long as a
 * register holds; two spellings of one moment are one occurrence.
 * @param {string} noteId
 * @param {string} at the reminder's time as stored
 */
export const reminderKey = (noteId, at) => noteId + '@' + Date.parse(at)

/** Most entries the fired map keeps, and most characters of its stored text. */
export const MAX_FIRED = 5000
export const MAX_FIRED_CHARS = 400_000
/** The longest note id an occurrence is kept for (the app's ids are 36 characters). */
const MAX_NOTE_ID = 128

/**
 * The due time of a note's reminder in milliseconds, or null when it has none or its time cannot
 * be read: such a reminder is never planned, since it would otherwise fire at once everywhere.
 * @param {NoteRecord} note
 * @returns {{ at: string, time: number } | null}
 */
function dueOf (note) {
  const reminder = /** @type {any} */ (fieldValue(note.f, 'reminder', null))
  if (reminder === null || typeof reminder !== 'object' || typeof reminder.at !== 'string') return null
  const time = Date.parse(reminder.at)
  return Number.isFinite(time) ? { at: reminder.at, time } : null
}

/**
 * The fired map, read afresh each time so other pages of the origin share it; anything
 * unreadable counts as empty. An entry written before occurrences were keyed by their time in
 * milliseconds ("id@2025-06-04T09:00:00.000Z") reads as that time's key, or is dropped when its
 * time cannot be read.
 * @returns {Record<string, number>}
 */
export function readFired () {
  let value
  try {
    value = JSON.parse(localStorage.getItem(FIRED_KEY) ?? '{}')
  } catch {
    return {}
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return {}
  /** @type {Record<string, number>} */
  const fired = {}
  for (const [key, time] of Object.entries(value)) {
    if (typeof time !== 'number' || !Number.isFinite(time)) continue
    const at = key.indexOf('@')
    if (at <= 0 || at > MAX_NOTE_ID) continue
    const rest = key.slice(at + 1)
    const name = /^-?\d{1,16}$/.test(rest) ? key : reminderKey(key.slice(0, at), rest)
    if (name.endsWith('@NaN')) continue
    fired[name] = Math.max(time, fired[name] ?? -Infinity)
  }
  for (const [key, time] of shownHere) if (!Object.hasOwn(fired, key)) fired[key] = time
  return fired
}

/**
 * The occurrence's due time of a fired entry; an occurrence further past than the grace can
 * never fire again, so its entry is the first to go when the map is full.
 * @param {string} key
 */
const dueOfKey = key => Number(key.slice(key.indexOf('@') + 1))

/**
 * The occurrences this page has shown that can still fire: the stored map may be cut to its
 * bounds, and an entry cut from it must not show again while the page lives.
 * @type {Map<string, number>}
 */
const shownHere = new Map()

/** An entry's stored text: its quoted key, a colon, a time of 13 digits and a comma. */
const charsOf = (/** @type {string} */ key) => key.length + 17

/**
 * Records the occurrences as shown now in `fired` (as read before), drops entries older than the
 * retention, keeps the map within its bounds and writes it back once. An entry that can still
 * fire is never cut to make room for another: one that does not fit beside them is not recorded
 * and is answered, to be shown once there is room. So what shows is always in the stored map,
 * and shows neither twice after a reload nor never.
 * @param {Record<string, number>} fired
 * @param {string[]} keys
 * @returns {Set<string>} the keys that did not fit
 */
function writeFired (fired, keys) {
  const now = Date.now()
  const live = (/** @type {string} */ key) => dueOfKey(key) >= now - GRACE
  for (const key of shownHere.keys()) if (!live(key)) shownHere.delete(key)
  let liveCount = 0
  let liveChars = 2
  for (const key of Object.keys(fired)) {
    if (!live(key)) continue
    liveCount++
    liveChars += charsOf(key)
  }
  const left = new Set()
  for (const key of keys) {
    if (live(key)) {
      if (liveCount >= MAX_FIRED || liveChars + charsOf(key) > MAX_FIRED_CHARS) {
        left.add(key)
        continue
      }
      liveCount++
      liveChars += charsOf(key)
    }
    fired[key] = now
    shownHere.set(key, now)
  }
  let entries = Object.entries(fired).filter(([, time]) => typeof time === 'number' && time >= now - FIRED_RETENTION)
  let size = entries.reduce((sum, [key]) => sum + charsOf(key), 2)
  if (entries.length > MAX_FIRED || size > MAX_FIRED_CHARS) {
    // Those that can no longer fire go first, the oldest shown first; then, only in a map
    // written past its bounds elsewhere, the oldest shown.
    entries.sort((a, b) => Number(live(a[0])) - Number(live(b[0])) || a[1] - b[1])
    let first = Math.max(0, entries.length - MAX_FIRED)
    for (let i = 0; i < first; i++) size -= charsOf(entries[i][0])
    while (first < entries.length && size > MAX_FIRED_CHARS) size -= charsOf(entries[first++][0])
    entries = entries.slice(first)
  }
  try {
    localStorage.setItem(FIRED_KEY, JSON.stringify(Object.fromEntries(entries)))
  } catch {
    // The occurrence still shows; it may show again after a reload.
  }
  return left
}

/**
 * Records the occurrence as shown now and drops entries older than the retention.
 * @param {string} key
 */
export const markFired = key => writeFired(readFired(), [key])

/** @typedef {{ noteId: string, at: string, title: string }} Occurrence */

/**
 * Shows one occurrence unless it was shown already on this device.
 * @param {string} noteId
 * @param {string} at
 * @param {string} title
 */
export const fireReminder = (noteId, at, title) => fireReminders([{ noteId, at, title }])

/**
 * Occurrences due that the fired map had no room for beside those that can still fire: shown,
 * in order, as soon as the earliest of those can fire no more.
 * @type {Map<string, Occurrence>}
 */
const waiting = new Map()
/** @type {ReturnType<typeof setTimeout> | undefined} */
let roomTimer
/** The shortest wait before waiting occurrences are tried again. */
const ROOM_RETRY = 1000

/** Whether a waiting occurrence is still its note's reminder here (or of a note not here). */
function stillDue ({ noteId, at }) {
  const note = notesById.get(noteId)
  if (note === undefined) return true
  const due = dueOf(note)
  return due !== null && fieldValue(note.f, 'binned') !== true && reminderKey(noteId, due.at) === reminderKey(noteId, at)
}

/** Sets the timer that shows the waiting occurrences when the fired map has room. */
function waitForRoom () {
  if (roomTimer !== undefined || waiting.size === 0) return
  const now = Date.now()
  let earliest = Infinity
  for (const key of Object.keys(readFired())) {
    const due = dueOfKey(key)
    if (due >= now - GRACE && due < earliest) earliest = due
  }
  const wait = Number.isFinite(earliest) ? earliest + GRACE + 1 - now : 0
  roomTimer = setTimeout(() => {
    roomTimer = undefined
    const due = [...waiting.values()].filter(stillDue)
    waiting.clear()
    fireReminders(due)
  }, Math.max(ROOM_RETRY, wait))
}


/**
 * Shows the occurrences not shown yet on this device as one batch: the fired map is read and
 * written once whatever their number, and only a few of them get a notification and a toast of
 * their own, those of notes one can edit first; the rest are told in one summary. Those the map
 * has no room for wait for it, and show then.
 * @param {Occurrence[]} occurrences
 */
export function fireReminders (occurrences) {
  const fired = readFired()
  /** @type {Map<string, Occurrence>} */
  const fresh = new Map()
  for (const occurrence of occurrences) {
    const key = reminderKey(occurrence.noteId, occurrence.at)
    if (!Object.hasOwn(fired, key) && !fresh.has(key) && !waiting.has(key)) fresh.set(key, occurrence)
  }
  if (fresh.size === 0) return
  // Someone else's reminder on a note one only views never takes the place of one's own.
  const editable = ({ noteId }) => {
    const note = notesById.get(noteId)
    return note !== undefined && canEdit(note)
  }
  const list = [...fresh.entries()]
  const ordered = [...list.filter(([, occurrence]) => editable(occurrence)), ...list.filter(([, occurrence]) => !editable(occurrence))]
  const left = writeFired(fired, ordered.map(([key]) => key))
  for (const key of left) waiting.set(key, /** @type {Occurrence} */ (fresh.get(key)))
  waitForRoom()
  showFired(ordered.filter(([key]) => !left.has(key)).map(([, occurrence]) => occurrence))
}

/** At most this many occurrences show one by one within one toast time; the rest are summed up. */
export const FEW = 3
/** The summary's notification tag, one for all. */
const SUMMARY_TAG = 'reminder-more'

/** The occurrences shown since the current burst began, and its summary line while shown. */
let burst = { start: -Infinity, shown: 0, more: 0, /** @type {HTMLElement | null} */ line: null }

/** @param {number} count */
export const summaryLine = count => count === 1
  ? '1 more reminder is due.'
  : `${count.toLocaleString('en-GB')} more reminders are due.`

/**
 * Shows occurrences that are due now, already recorded as fired: each of the first few of a burst
 * with its notification and toast, the rest as one summary notification (with the count of the
 * batch that first overflowed) and one toast whose count grows while it is shown.
 * @param {Occurrence[]} list
 */
function showFired (list) {
  const now = Date.now()
  if (now - burst.start >= REMINDER_TOAST_TIME) burst = { start: now, shown: 0, more: 0, line: null }
  const room = Math.max(0, FEW - burst.shown)
  for (const { noteId, at, title: whole } of list.slice(0, room)) {
    // Anyone the note is shared with writes its title.
    const title = cut(whole, MAX_SHOWN_TITLE)
    // The notification's title is the title alone; in the toast it is set in our sentence.
    notifyUser(title || 'Reminder', NOTIFICATION_BODY, 'reminder-' + reminderKey(noteId, at), noteId).catch(() => {})
    toast('Reminder: ' + (isolated(title) || 'a note'), {
      label: 'Open',
      run: () => { location.hash = '#/note/' + noteId }
    }, REMINDER_TOAST_TIME)
  }
  burst.shown += Math.min(room, list.length)
  if (list.length <= room) return
  // One summary notification a burst: the toast, while shown, counts on.
  if (burst.more === 0) notifyUser(summaryLine(list.length - room), NOTIFICATION_BODY, SUMMARY_TAG, '').catch(() => {})
  burst.more += list.length - room
  const line = summaryLine(burst.more)
  if (burst.line?.isConnected) {
    burst.line.textContent = line
    return
  }
  burst.line = el('span', {}, line)
  toast(/** @type {any} */ (burst.line), {
    label: 'Show',
    run: () => { location.hash = '#/reminders' }
  }, REMINDER_TOAST_TIME)
}

/** Most characters of a title a notification and a toast show. */
const MAX_SHOWN_TITLE = 200

/**
 * How far ahead of this device's clock an announced time may be, for clocks that differ: one
 * further ahead is not due, and shown now it would count as fired and not show when it is.
 */
export const AHEAD = 5 * 60_000

/** Announcements arriving within this long after one that was shown join one batch. */
export const GATHER = 100
/** @type {Occurrence[] | null} the announcements waiting for the batch, null when none is open */
let gathering = null

function endGathering () {
  const waiting = gathering ?? []
  gathering = null
  if (waiting.length === 0) return
  gathering = []
  setTimeout(endGathering, GATHER)
  fireReminders(waiting)
}

/**
 * The live channel's due reminder. A frame without a note or a readable time is dropped, and so
 * is one further past than the planner's grace: a reminder saved in the past, or announced late,
 * fires on no device. The first of a burst shows at once; those that follow within GATHER go
 * together.
 * @param {import('../sync/handlers.js').LiveMessage} message
 */
export function fromServer (message) {
  const { note, at, title } = message ?? /** @type {any} */ ({})
  if (typeof note !== 'string' || note === '' || note.length > MAX_NOTE_ID || typeof at !== 'string' || at === '') return
  const time = Date.parse(at)
  if (!Number.isFinite(time) || time < Date.now() - GRACE || time > Date.now() + AHEAD) return
  const occurrence = { noteId: note, at, title: typeof title === 'string' ? title : '' }
  if (gathering !== null) {
    gathering.push(occurrence)
    return
  }
  gathering = []
  setTimeout(endGathering, GATHER)
  fireReminders([occurrence])
}

/**
 * Replaces every timer with those the notes in memory ask for now. Occurrences due at the same
 * time share one timer, and fire as one batch; so do the chips that turn past together.
 */
export function schedule () {
  for (const timer of reminderTimers.values()) clearTimeout(timer)
  for (const timer of passTimers.values()) clearTimeout(timer)
  reminderTimers.clear()
  passTimers.clear()
  clearTimeout(dayTimer)
  dayTimer = nextDayTimer()
  const now = Date.now()
  const horizon = now + HORIZON
  const fired = readFired()
  /** @type {Map<number, { id: string, at: string, key: string }[]>} due ones by firing time */
  const firing = new Map()
  /** @type {Map<number, string[]>} notes by the time their reminder turns past */
  const passing = new Map()
  for (const note of notesById.values()) {
    const due = dueOf(note)
    if (due === null || due.time > horizon) continue
    if (due.time > now) groupInto(passing, due.time, note.id)
    if (fieldValue(note.f, 'binned') === true || due.time < now - GRACE) continue
    const key = reminderKey(note.id, due.at)
    if (Object.hasOwn(fired, key)) continue
    groupInto(firing, Math.max(now, due.time), { id: note.id, at: due.at, key })
  }
  for (const [time, group] of firing) {
    const timer = setTimeout(() => {
      for (const { key } of group) reminderTimers.delete(key)
      fireReminders(group.map(({ id, at }) => {
        const held = notesById.get(id)
        return { noteId: id, at, title: held === undefined ? '' : noteTitle(held) }
      }))
    }, time - now)
    for (const { key } of group) reminderTimers.set(key, timer)
  }
  for (const [time, ids] of passing) {
    const timer = passTimer(ids, time)
    for (const id of ids) passTimers.set(id, timer)
  }
}

/**
 * @template T
 * @param {Map<number, T[]>} groups
 * @param {number} time
 * @param {T} item
 */
function groupInto (groups, time, item) {
  const group = groups.get(time)
  if (group === undefined) groups.set(time, [item])
  else group.push(item)
}

/**
 * A timer that announces the notes as changed once `time` is past (a time is past when it lies
 * before now, so a millisecond after it), so that what shows their reminder redraws it as past.
 * @param {string[]} noteIds
 * @param {number} time
 */
function passTimer (noteIds, time) {
  return setTimeout(() => {
    if (Date.now() <= time) {
      const timer = passTimer(noteIds, time)
      for (const id of noteIds) passTimers.set(id, timer)
      return
    }
    for (const id of noteIds) {
      passTimers.delete(id)
      if (notesById.has(id)) emitChange({ note: id })
    }
  }, Math.max(0, time + 1 - Date.now()))
}

/**
 * A timer that announces every note with a reminder once the local day turns, so that what
 * shows a reminder's day ("Today", "Tomorrow", the year) reads the new one.
 */
function nextDayTimer () {
  const now = new Date()
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime()
  return setTimeout(() => {
    for (const note of notesById.values()) {
      if (dueOf(note) !== null) emitChange({ note: note.id })
    }
    schedule()
  }, midnight + 1 - now.getTime())
}

function replanSoon () {
  clearTimeout(rescheduleTimer)
  rescheduleTimer = setTimeout(schedule, DEBOUNCE)
}

/**
 * Starts planning for the page's life: after store changes, hourly, and when the machine may
 * have slept (timers do not count sleeping time). Runs once per page.
 */
export function startReminders () {
  if (started) return
  started = true
  // A map written before its bounds (or its keys in milliseconds) is made small once.
  try {
    if (localStorage.getItem(FIRED_KEY) !== null) writeFired(readFired(), [])
  } catch {}
  onStoreChange(replanSoon)
  schedule()
  setInterval(schedule, REPLAN_PERIOD)
  globalThis.addEventListener?.('online', () => schedule())
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') schedule()
  })
  // A web page's worker asks the page to open a note whose notification was clicked.
  globalThis.navigator?.serviceWorker?.addEventListener('message', event => {
    const data = event.data
    if (data !== null && typeof data === 'object' && data.t === 'open' && typeof data.note === 'string' && UUID.test(data.note)) {
      location.hash = '#/note/' + data.note
    }
  })
}

/**
 * A local time as a date-and-time field writes it, to the minute.
 * @param {Date} date
 */
export function localInputValue (date) {
  const pad = (n, size = 2) => String(n).padStart(size, '0')
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
    `T${pad(date.getHours())}:${pad(date.getMinutes())}`
}

/**
 * Reads a date-and-time field's value as local time; null when it is empty or not a real time.
 * @param {string} value
 * @returns {Date | null}
 */
export function readLocalInput (value) {
  const match = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/.exec(value)
  if (match === null) return null
  const [year, month, day, hours, minutes, seconds] = match.slice(1, 7).map(part => Number(part ?? 0))
  const milliseconds = Number((match[7] ?? '').padEnd(3, '0'))
  const date = new Date(year, month - 1, day, hours, minutes, seconds, milliseconds)
  const real = date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day &&
    hours < 24 && minutes < 60 && seconds < 60
  return real ? date : null
}

/**
 * The quick picks still ahead of `now`, in local calendar time.
 * @param {Date} now
 * @returns {{ label: string, at: Date }[]}
 */
export function quickPicks (now) {
  const y = now.getFullYear()
  const m = now.getMonth()
  const d = now.getDate()
  const toMonday = (8 - now.getDay()) % 7 || 7
  return [
    { label: 'Later today', at: new Date(y, m, d, 20) },
    { label: 'Tomorrow', at: new Date(y, m, d + 1, 8) },
    { label: 'Next week', at: new Date(y, m, d + toMonday, 8) }
  ].filter(pick => pick.at.getTime() > now.getTime())
}

/**
 * Writes the note's reminder (null removes it) and closes the box.
 * @param {NoteRecord} note
 * @param {Reminder | null} value
 */
function commit (note, value) {
  setSharedField(notesById.get(note.id) ?? note, 'reminder', value)
  closeMenu()
  if (value === null) return
  enableNotificationsOnce()
  toast('Reminder set for ' + when(value.at))
}

let notificationsAsked = false

/** The first call after the page loads turns notifications on quietly; later calls do nothing. */
export function enableNotificationsOnce () {
  if (notificationsAsked) return
  notificationsAsked = true
  import('./notifications.js')
    .then(module => module.enableNotifications(false))
    .catch(error => console.warn('Tessik Notes: turning on notifications failed.', error))
}

/**
 * Opens the "Remind me" box under `anchor`. Only those who can edit the note get it: the
 * reminder is a shared field, and the service drops a viewer's change.
 * @param {HTMLElement} anchor
 * @param {NoteRecord} note
 */
export function reminderMenu (anchor, note) {
  const current = notesById.get(note.id) ?? note
  if (!canEdit(current)) return
  const reminder = /** @type {any} */ (fieldValue(current.f, 'reminder', null))
  const has = reminder != null
  const repeat = has && REPEAT_VALUES.has(reminder.repeat) ? reminder.repeat : 'none'
  const now = new Date()
  const picks = quickPicks(now).map(pick => el('button', {
    type: 'button',
    class: 'menu-item',
    onclick: () => commit(current, { at: pick.at.toISOString(), repeat })
  }, icon('clock', 18), el('span', {}, pick.label), el('span', { class: 'muted small' }, when(pick.at.getTime()))))

  const currentTime = has && typeof reminder.at === 'string' ? Date.parse(reminder.at) : NaN
  const initial = Number.isFinite(currentTime)
    ? new Date(currentTime)
    : new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 8)
  const problem = el('p', { class: 'bad small', id: newId('reminder-problem'), role: 'alert', hidden: true })
  const input = /** @type {HTMLInputElement} */ (el('input', {
    class: 'input',
    type: 'datetime-local',
    'aria-label': 'Date and time',
    value: localInputValue(initial),
    min: '1970-01-01T00:00',
    max: '9999-12-31T23:59',
    oninput: () => showProblem('')
  }))
  /** @param {string} text the reason the time is refused; empty clears it */
  function showProblem (text) {
    problem.textContent = text
    problem.hidden = text === ''
    if (text === '') {
      input.removeAttribute('aria-invalid')
      input.removeAttribute('aria-describedby')
    } else {
      input.setAttribute('aria-invalid', 'true')
      input.setAttribute('aria-describedby', problem.id)
    }
  }
  const select = /** @type {HTMLSelectElement} */ (el('select', { class: 'input', 'aria-label': 'Repeat' },
    REPEATS.map(([value, label]) => el('option', { value, selected: value === repeat }, label))))
  select.value = repeat

  const save = () => {
    const date = readLocalInput(input.value)
    if (date === null) {
      toast('Pick a date and time.')
      return
    }
    const time = date.getTime()
    if (time < FIRST_REMINDER_MS || time > LAST_REMINDER_MS) {
      showProblem(OUT_OF_YEARS)
      input.focus()
      return
    }
    commit(current, { at: date.toISOString(), repeat: REPEAT_VALUES.has(select.value) ? select.value : 'none' })
  }

  return menu(anchor, el('div', { class: 'reminder-box' },
    el('div', { class: 'menu-title' }, 'Remind me'),
    picks,
    el('hr'),
    el('label', { class: 'field' }, 'Pick a date and time', input),
    problem,
    el('label', { class: 'field' }, 'Repeat', select),
    el('div', { class: 'row-end' },
      has && el('button', { type: 'button', class: 'btn ghost', onclick: () => commit(current, null) }, 'Remove'),
      el('button', { type: 'button', class: 'btn', onclick: save }, 'Save'))))
}

registerDoors({ reminderMenu })
