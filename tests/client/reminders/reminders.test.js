// @vitest-environment happy-dom
// Reminders on a fixed clock in a time zone with summer time, against the real store on
// fake-indexeddb: the quick picks, the box, the planning window, the fired map shared by the
// local timers and the service's announcements, and the card's bell and chip. The desktop shell
// cannot run here: its bridge is a double that records every command.

import { vi } from 'vitest'

// Before any module reads the time zone (the kit makes its date formats when it loads).
vi.hoisted(() => { process.env.TZ = 'Europe/London' })

import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'

const ME = 'user-me'
const FIRED_KEY = 'tessik-notes-fired'
const MINUTE = 60_000
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR

/** @type {any} */ let store
/** @type {any} */ let reminders
/** @type {any} */ let card
/** @type {any} */ let views
/** @type {{ command: string, args: any }[]} */ let shellCalls

const notifies = () => shellCalls.filter(call => call.command === 'notify').map(call => call.args)
const toasts = () => [...document.querySelectorAll('.toast > span')].map(node => node.textContent)
/** Every toast shown since the test began, also those gone again. */
let shownToasts = []
const toastWatch = new MutationObserver(records => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (node instanceof HTMLElement && node.classList.contains('toast')) shownToasts.push(node.firstChild.textContent)
    }
  }
})

/** Fresh modules for each test: the planner keeps its timers and listeners in module state. */
async function freshModules () {
  vi.resetModules()
  store = await import('../../../client/store/index.js')
  reminders = await import('../../../client/reminders/reminders.js')
  card = await import('../../../client/ui/card.js')
  views = await import('../../../client/ui/views.js')
}

/** Starts the clock at a local time and opens an empty store. */
async function startAt (localTime) {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(localTime)
  await freshModules()
  store.setCurrentUser({ sub: ME, name: 'Me', email: 'me@example.com', email_verified: true })
  await store.openStore(`${ME}-${crypto.randomUUID()}`)
  await store.loadAll()
}

/** A note titled `title`, with `reminder` when given. */
function noteWith (title, reminder) {
  const note = store.createNote({ init: doc => doc.getText('title').insert(0, title) })
  if (reminder !== undefined) store.setSharedField(note, 'reminder', reminder)
  return note
}

/** Lets queued change notices run, then moves the clock. */
async function advance (ms) {
  await Promise.resolve()
  await vi.advanceTimersByTimeAsync(ms)
}

const iso = ms => new Date(ms).toISOString()

beforeEach(() => {
  shellCalls = []
  shownToasts = []
  toastWatch.observe(document.body, { childList: true, subtree: true })
  localStorage.clear()
  document.body.replaceChildren()
  location.hash = ''
  globalThis.__SHELL__ = {
    core: { invoke: async (command, args) => { shellCalls.push({ command, args }); return null } }
  }
})

afterEach(() => {
  toastWatch.disconnect()
  vi.useRealTimers()
  delete globalThis.__SHELL__
})

describe('the time zone of these tests', () => {
  it('has summer time', () => {
    expect(new Date(2025, 0, 15, 12).getTimezoneOffset()).toBe(0)
    expect(new Date(2025, 6, 15, 12).getTimezoneOffset()).toBe(-60)
  })
})

describe('quick picks', () => {
  beforeEach(async () => { await freshModules() })

  const picks = now => reminders.quickPicks(now).map(pick => [pick.label, pick.at.toISOString()])

  it.each([
    ['a summer morning', new Date(2025, 5, 4, 10), [
      ['Later today', '2025-06-04T19:00:00.000Z'], ['Tomorrow', '2025-06-05T07:00:00.000Z'], ['Next week', '2025-06-09T07:00:00.000Z']]],
    ['a moment before 20:00', new Date(2025, 5, 4, 19, 59, 59, 999), [
      ['Later today', '2025-06-04T19:00:00.000Z'], ['Tomorrow', '2025-06-05T07:00:00.000Z'], ['Next week', '2025-06-09T07:00:00.000Z']]],
    ['20:00 itself', new Date(2025, 5, 4, 20), [
      ['Tomorrow', '2025-06-05T07:00:00.000Z'], ['Next week', '2025-06-09T07:00:00.000Z']]],
    ['late evening', new Date(2025, 5, 4, 23, 30), [
      ['Tomorrow', '2025-06-05T07:00:00.000Z'], ['Next week', '2025-06-09T07:00:00.000Z']]],
    ['the day before clocks go forward', new Date(2025, 2, 29, 10), [
      ['Later today', '2025-03-29T20:00:00.000Z'], ['Tomorrow', '2025-03-30T07:00:00.000Z'], ['Next week', '2025-03-31T07:00:00.000Z']]],
    ['the day before clocks go back', new Date(2025, 9, 25, 10), [
      ['Later today', '2025-10-25T19:00:00.000Z'], ['Tomorrow', '2025-10-26T08:00:00.000Z'], ['Next week', '2025-10-27T08:00:00.000Z']]],
    ['the evening of the change back', new Date(2025, 9, 26, 21), [
      ['Tomorrow', '2025-10-27T08:00:00.000Z'], ['Next week', '2025-10-27T08:00:00.000Z']]]
  ])('on %s', (_name, now, expected) => {
    expect(picks(now)).toEqual(expected)
  })

  // 2 June 2025 is a Monday; every day of that week points at Monday 9 June, 08:00 summer time.
  it('"Next week" from a Monday is the Monday after', () => {
    const next = reminders.quickPicks(new Date(2025, 5, 9, 7)).find(pick => pick.label === 'Next week')
    expect(next.at.toISOString()).toBe('2025-06-16T07:00:00.000Z')
  })

  it.each([
    ['Monday', 2, 7], ['Tuesday', 3, 6], ['Wednesday', 4, 5], ['Thursday', 5, 4],
    ['Friday', 6, 3], ['Saturday', 7, 2], ['Sunday', 8, 1]
  ])('"Next week" from a %s is %i June plus %i days', (_day, date, days) => {
    const next = reminders.quickPicks(new Date(2025, 5, date, 21)).find(pick => pick.label === 'Next week')
    expect(date + days).toBe(9)
    expect(next.at.toISOString()).toBe('2025-06-09T07:00:00.000Z')
  })
})

describe('the date-and-time field', () => {
  beforeEach(async () => { await freshModules() })

  it('reads and writes local wall-clock time on both sides of a change of clocks', () => {
    for (const [value, utc] of [
      ['2025-03-30T00:30', '2025-03-30T00:30:00.000Z'],
      ['2025-03-30T08:00', '2025-03-30T07:00:00.000Z'],
      ['2025-10-26T08:00', '2025-10-26T08:00:00.000Z'],
      ['2025-07-01T09:15:30', '2025-07-01T08:15:30.000Z']
    ]) {
      const date = reminders.readLocalInput(value)
      expect(date.toISOString()).toBe(utc)
      expect(reminders.localInputValue(date)).toBe(value.slice(0, 16))
    }
  })

  it.each(['', 'tomorrow', '2025-02-30T10:00', '2025-13-01T10:00', '2025-06-01T24:00', '2025-06-01 10:00'])(
    'refuses %j', value => expect(reminders.readLocalInput(value)).toBeNull())
})

describe('the reminder box', () => {
  /** Opens the box on `note` and gives its parts. */
  function openBox (note) {
    const anchor = document.createElement('button')
    document.body.append(anchor)
    reminders.reminderMenu(anchor, note)
    const box = document.querySelector('.menu .reminder-box')
    const buttons = [...box.querySelectorAll('button')]
    return {
      box,
      input: box.querySelector('input[aria-label="Date and time"]'),
      select: box.querySelector('select[aria-label="Repeat"]'),
      button: label => buttons.find(button => button.textContent.startsWith(label)),
      labels: buttons.map(button => button.querySelector('span')?.textContent ?? button.textContent)
    }
  }
  const stored = note => store.fieldValue(store.notesById.get(note.id).f, 'reminder')

  it('offers the picks still ahead, a field, the repeats and Save; no Remove without a reminder', async () => {
    await startAt(new Date(2025, 5, 4, 21))
    const note = noteWith('Dentist')
    const box = openBox(note)
    expect(box.box.querySelector('.menu-title').textContent).toBe('Remind me')
    expect(box.labels).toEqual(['Tomorrow', 'Next week', 'Save'])
    expect(box.button('Tomorrow').querySelector('.muted.small').textContent).toBe('Tomorrow, 08:00')
    expect(box.input.value).toBe('2025-06-05T08:00')
    expect([...box.select.options].map(option => [option.value, option.textContent])).toEqual([
      ['none', "Doesn't repeat"], ['daily', 'Daily'], ['weekly', 'Weekly'], ['monthly', 'Monthly'], ['yearly', 'Yearly']])
    expect(box.select.value).toBe('none')
    expect([...box.box.querySelectorAll('label.field')].map(label => label.firstChild.textContent)).toEqual(['Pick a date and time', 'Repeat'])
  })

  it('a quick pick keeps the current repeat and tells when it is set', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const note = noteWith('Dentist', { at: '2025-06-20T09:00:00.000Z', repeat: 'weekly' })
    const box = openBox(note)
    expect(box.input.value).toBe('2025-06-20T10:00')
    expect(box.select.value).toBe('weekly')
    box.button('Tomorrow').click()
    expect(stored(note)).toEqual({ at: '2025-06-05T07:00:00.000Z', repeat: 'weekly' })
    expect(document.querySelector('.menu')).toBeNull()
    expect(toasts()).toEqual(['Reminder set for Tomorrow, 08:00'])
  })

  it('Save reads the field as local time with the chosen repeat; an empty field is refused and the box stays', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const note = noteWith('Dentist')
    const box = openBox(note)
    box.input.value = ''
    box.button('Save').click()
    expect(toasts()).toEqual(['Pick a date and time.'])
    expect(document.querySelector('.menu .reminder-box')).not.toBeNull()
    expect(stored(note)).toBeUndefined()

    box.input.value = '2025-06-10T09:30'
    box.select.value = 'daily'
    box.button('Save').click()
    expect(stored(note)).toEqual({ at: '2025-06-10T08:30:00.000Z', repeat: 'daily' })
    expect(document.querySelector('.menu')).toBeNull()
    // The first reminder of the page turns notifications on without a word on the desktop.
    await advance(0)
    await vi.dynamicImportSettled()
    expect(toasts()).toEqual(['Pick a date and time.', 'Reminder set for 10 Jun, 09:30'])
  })

  it('Remove stores null and tells nothing', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const note = noteWith('Dentist', { at: '2025-06-20T09:00:00.000Z', repeat: 'none' })
    openBox(note).button('Remove').click()
    expect(store.notesById.get(note.id).f.reminder.v).toBeNull()
    expect(toasts()).toEqual([])
  })

  it('does not open for a viewer', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const note = noteWith('Shared with me')
    note.role = 'viewer'
    reminders.reminderMenu(document.body.appendChild(document.createElement('button')), note)
    expect(document.querySelector('.menu')).toBeNull()
  })
})

describe('planning and firing', () => {
  const START = new Date(2025, 5, 4, 10)

  it('a time 30 seconds past fires within the debounce, once, with the title; "Open" opens the note', async () => {
    await startAt(START)
    reminders.startReminders()
    const note = noteWith('Call the garage', { at: iso(Date.now() - 30_000), repeat: 'none' })
    await advance(reminders.DEBOUNCE - 1)
    expect(notifies()).toEqual([])
    // The planning runs at the end of the debounce and starts a timer of no delay, which the
    // fake clock runs a millisecond later.
    await advance(2)
    expect(notifies()).toEqual([{ title: 'Call the garage', body: 'Reminder from Tessik Notes' }])
    expect(toasts()).toEqual(['Reminder: Call the garage'])
    const open = document.querySelector('.toast .toast-act')
    expect(open.textContent).toBe('Open')
    open.click()
    expect(location.hash).toBe('#/note/' + note.id)
    await advance(2 * HOUR)
    expect(notifies()).toHaveLength(1)
  })

  it('a time more than a minute past never fires', async () => {
    await startAt(START)
    reminders.startReminders()
    noteWith('Too late', { at: iso(Date.now() - 61_000), repeat: 'none' })
    await advance(3 * HOUR)
    expect(notifies()).toEqual([])
    expect(toasts()).toEqual([])
  })

  it('a time 26 hours ahead fires once it came within range at an hourly planning, with nothing else changing', async () => {
    await startAt(START)
    const due = Date.now() + 26 * HOUR
    noteWith('Far off', { at: iso(due), repeat: 'none' })
    await advance(reminders.DEBOUNCE)
    reminders.startReminders()
    // Nothing changes from here on: only the hourly planning can find it.
    await advance(due - Date.now() - 1)
    expect(notifies()).toEqual([])
    await advance(1)
    expect(notifies()).toEqual([{ title: 'Far off', body: 'Reminder from Tessik Notes' }])
  })

  it('binning cancels the timer at the next planning; restoring plans it again', async () => {
    await startAt(START)
    reminders.startReminders()
    const note = noteWith('Bin me', { at: iso(Date.now() + 10 * MINUTE), repeat: 'none' })
    await advance(reminders.DEBOUNCE)
    store.setSharedField(note, 'binned', true)
    await advance(20 * MINUTE)
    expect(notifies()).toEqual([])

    const later = noteWith('Bin and restore', { at: iso(Date.now() + 10 * MINUTE), repeat: 'none' })
    await advance(reminders.DEBOUNCE)
    store.setSharedField(later, 'binned', true)
    await advance(MINUTE)
    store.setSharedField(later, 'binned', false)
    await advance(10 * MINUTE)
    expect(notifies().map(args => args.title)).toEqual(['Bin and restore'])
  })

  it('a new time is a new occurrence, which fires again', async () => {
    await startAt(START)
    reminders.startReminders()
    const note = noteWith('Twice', { at: iso(Date.now() + MINUTE), repeat: 'daily' })
    await advance(2 * MINUTE)
    store.setSharedField(note, 'reminder', { at: iso(Date.now() + MINUTE), repeat: 'daily' })
    await advance(2 * MINUTE)
    expect(notifies().map(args => args.title)).toEqual(['Twice', 'Twice'])
  })

  it('a time that cannot be read is never planned, and the service\'s frame for it is dropped', async () => {
    await startAt(START)
    reminders.startReminders()
    const note = noteWith('Unreadable', { at: 'soon', repeat: 'none' })
    noteWith('Not a reminder at all', 'tomorrow')
    noteWith('No time', { repeat: 'weekly' })
    await advance(2 * HOUR)
    reminders.fromServer({ t: 'reminder', note: note.id, at: 'soon', title: 'Unreadable' })
    expect(notifies()).toEqual([])
    expect(localStorage.getItem(FIRED_KEY)).toBeNull()
  })
})

describe('the service\'s announcements and the local timers', () => {
  const START = new Date(2025, 5, 4, 10)

  it.each([
    ['the service first, then the local timer', true],
    ['the local timer first, then the service', false]
  ])('%s: one notification and one toast', async (_name, serviceFirst) => {
    await startAt(START)
    reminders.startReminders()
    const at = iso(Date.now() + 5 * MINUTE)
    const note = noteWith('Once only', { at, repeat: 'none' })
    await advance(reminders.DEBOUNCE)
    const frame = { t: 'reminder', note: note.id, at, title: 'Once only' }
    if (serviceFirst) reminders.fromServer(frame)
    await advance(5 * MINUTE)
    if (!serviceFirst) reminders.fromServer(frame)
    await Promise.resolve()
    expect(notifies()).toHaveLength(1)
    expect(shownToasts).toEqual(['Reminder: Once only'])
    expect(Object.keys(JSON.parse(localStorage.getItem(FIRED_KEY)))).toEqual([reminders.reminderKey(note.id, at)])
  })

  it.each([
    ['no note', { at: '2025-06-04T09:00:00.000Z', title: 'x' }],
    ['an empty note', { note: '', at: '2025-06-04T09:00:00.000Z', title: 'x' }],
    ['a note that is not text', { note: 7, at: '2025-06-04T09:00:00.000Z', title: 'x' }],
    ['no time', { note: 'n1', title: 'x' }],
    ['a time that is not text', { note: 'n1', at: 1749027600000, title: 'x' }],
    ['an unreadable time', { note: 'n1', at: 'at noon', title: 'x' }],
    ['a time of NaN', { note: 'n1', at: 'NaN', title: 'x' }],
    ['a time of 100,000 characters', { note: 'n1', at: '2025-06-04T09:00:00.000Z'.repeat(4000), title: 'x' }],
    // Shown now, it would count as fired, and never show when it falls due.
    ['a time an hour ahead', { note: 'n1', at: '2025-06-04T10:00:00.000Z', title: 'x' }],
    ['a time in 2099', { note: 'n1', at: '2099-01-01T00:00:00.000Z', title: 'x' }],
    ['the furthest time there is', { note: 'n1', at: '+275760-09-13T00:00:00.000Z', title: 'x' }]
  ])('drops a frame with %s', async (_name, fields) => {
    await startAt(START)
    reminders.fromServer({ t: 'reminder', ...fields })
    await advance(reminders.GATHER)
    expect(notifies()).toEqual([])
    expect(toasts()).toEqual([])
    expect(localStorage.getItem(FIRED_KEY)).toBeNull()
  })

  it.each([
    ['10,000 characters', 'T'.repeat(10000)],
    ['10,000 characters of emoji', '😀'.repeat(5000)],
    ['a right-to-left override', '\u202e' + 'x'.repeat(300)]
  ])('a title of %s is cut, so a toast stays readable', async (_name, title) => {
    await startAt(START)
    reminders.fromServer({ t: 'reminder', note: 'n1', at: '2025-06-04T09:00:00.000Z', title })
    const [shown] = notifies()
    expect(shown.title.length).toBeLessThanOrEqual(200)
    expect(title.startsWith(shown.title.slice(0, -1))).toBe(true)
    expect(/[\ud800-\udbff]$/.test(shown.title.slice(0, -1))).toBe(false)
    expect(toasts()[0].length).toBeLessThanOrEqual(220)
  })

  it('names a note whose title is missing or not text by the fallbacks, shown as text', async () => {
    await startAt(START)
    reminders.fromServer({ t: 'reminder', note: 'n1', at: '2025-06-04T09:00:00.000Z', title: { html: '<b>x</b>' } })
    reminders.fromServer({ t: 'reminder', note: 'n2', at: '2025-06-04T09:00:00.000Z' })
    reminders.fromServer({ t: 'reminder', note: 'n3', at: '2025-06-04T09:00:00.000Z', title: '<img src=x onerror=alert(1)>' })
    // The two after the first join the batch that follows it.
    await advance(reminders.GATHER)
    expect(notifies().map(args => args.title)).toEqual(['Reminder', 'Reminder', '<img src=x onerror=alert(1)>'])
    expect(toasts()).toEqual(['Reminder: a note', 'Reminder: a note', 'Reminder: <img src=x onerror=alert(1)>'])
    expect(document.querySelector('.toast img')).toBeNull()
  })
})

describe('a live announcement takes the planner\'s window', () => {
  const START = new Date(2025, 5, 4, 10)

  it.each([
    ['due now', true, 0],
    ['30 seconds past', true, -30_000],
    ['a minute past', true, -MINUTE],
    ['61 seconds past', false, -61_000],
    ['half an hour past, as a reminder saved in the past is announced', false, -30 * MINUTE],
    ['59 minutes past, as the service announces after a restart', false, -59 * MINUTE]
  ])('a frame %s shows: %s', async (_name, shows, offset) => {
    await startAt(START)
    reminders.startReminders()
    reminders.fromServer({ t: 'reminder', note: 'n1', at: iso(Date.now() + offset), title: 'Late' })
    await advance(reminders.GATHER)
    expect(notifies()).toHaveLength(shows ? 1 : 0)
    expect(toasts()).toHaveLength(shows ? 1 : 0)
    expect(localStorage.getItem(FIRED_KEY) !== null).toBe(shows)
  })
})

describe('reminders falling due together', () => {
  const START = new Date(2025, 5, 4, 10)
  const summary = count => ({ title: `${count.toLocaleString('en-GB')} more reminders are due.`, body: 'Reminder from Tessik Notes' })

  /** Notes due at `at`, the first `own` of them one's own, the rest shared with one as a viewer. */
  async function dueTogether (count, at, own = count) {
    const ids = []
    for (let index = 0; index < count; index++) {
      const note = noteWith((index < own ? 'Mine ' : 'Theirs ') + index, { at, repeat: 'none' })
      if (index >= own) note.role = 'viewer'
      ids.push(note.id)
    }
    await advance(0)
    return ids
  }

  it('a collaborator setting 3,000 shared notes to one time: one timer\'s batch, a few shown, one summary, each occurrence once', async () => {
    await startAt(START)
    const at = iso(Date.now() + MINUTE)
    await dueTogether(3000, at, 0)
    reminders.startReminders()
    await advance(MINUTE)
    expect(notifies()).toHaveLength(4)
    expect(notifies().at(-1)).toEqual(summary(2997))
    expect(toasts()).toHaveLength(4)
    expect(Object.keys(reminders.readFired())).toHaveLength(3000)
    // Their frames of the same occurrences, thousands of them, show nothing more.
    for (const note of store.notesById.values()) reminders.fromServer({ t: 'reminder', note: note.id, at, title: 'again' })
    await advance(reminders.GATHER * 3)
    expect(notifies()).toHaveLength(4)
  })

  it('more due together than the fired map keeps: each shows once, those without room once there is', async () => {
    await startAt(START)
    const at = iso(Date.now() + MINUTE)
    const count = reminders.MAX_FIRED + 50
    await dueTogether(count, at, 0)
    reminders.startReminders()
    await advance(MINUTE)
    expect(notifies()).toHaveLength(4)
    expect(notifies().at(-1)).toEqual(summary(reminders.MAX_FIRED - 3))
    // Everything shown is in the stored map, within its bound.
    expect(Object.keys(JSON.parse(localStorage.getItem(FIRED_KEY) ?? '{}'))).toHaveLength(reminders.MAX_FIRED)
    // The planner's next pass and the service's frames show nothing more meanwhile.
    reminders.schedule()
    for (const note of store.notesById.values()) reminders.fromServer({ t: 'reminder', note: note.id, at, title: 'again' })
    await advance(reminders.GATHER * 3)
    expect(notifies()).toHaveLength(4)
    // Once the first can fire no more, the rest show, once.
    await advance(reminders.GRACE)
    expect(notifies()).toHaveLength(8)
    expect(notifies().at(-1)).toEqual(summary(47))
    reminders.schedule()
    await advance(reminders.GRACE)
    expect(notifies()).toHaveLength(8)
  })

  it('fire as one batch: the fired map written once, a few shown one by one and one summary of the rest', async () => {
    await startAt(START)
    const at = iso(Date.now() + 10 * MINUTE)
    await dueTogether(300, at)
    reminders.startReminders()
    const setItem = vi.spyOn(localStorage, 'setItem')
    try {
      await advance(10 * MINUTE)
      expect(setItem.mock.calls.filter(([key]) => key === FIRED_KEY)).toHaveLength(1)
    } finally {
      setItem.mockRestore()
    }
    expect(Object.keys(reminders.readFired())).toHaveLength(300)
    expect(notifies()).toEqual([
      ...[0, 1, 2].map(index => ({ title: 'Mine ' + index, body: 'Reminder from Tessik Notes' })), summary(297)])
    expect(toasts()).toEqual(['Reminder: Mine 0', 'Reminder: Mine 1', 'Reminder: Mine 2', '297 more reminders are due.'])
    document.querySelectorAll('.toast .toast-act')[3].click()
    expect(location.hash).toBe('#/reminders')

    // The service's announcements of the same occurrences, one frame each, show nothing more.
    const setAgain = vi.spyOn(localStorage, 'setItem')
    try {
      for (const note of store.notesById.values()) reminders.fromServer({ t: 'reminder', note: note.id, at, title: 'again' })
      await advance(reminders.GATHER * 3)
      expect(setAgain.mock.calls.filter(([key]) => key === FIRED_KEY)).toHaveLength(0)
    } finally {
      setAgain.mockRestore()
    }
    expect(notifies()).toHaveLength(4)
  })

  it('announced one frame at a time, fire in batches; a summary that is still shown counts on', async () => {
    await startAt(START)
    const at = iso(Date.now())
    for (let index = 0; index < 500; index++) {
      reminders.fromServer({ t: 'reminder', note: 'n' + index, at, title: 'Frame ' + index })
      // Frames trickle in over a second and a half.
      if (index % 100 === 99) await advance(300)
    }
    await advance(reminders.GATHER)
    // The first shows at once, the next 99 come as one batch, which overflows.
    expect(notifies().map(args => args.title)).toEqual(['Frame 0', 'Frame 1', 'Frame 2', '97 more reminders are due.'])
    expect(toasts()).toEqual(['Reminder: Frame 0', 'Reminder: Frame 1', 'Reminder: Frame 2', '497 more reminders are due.'])
    expect(Object.keys(reminders.readFired())).toHaveLength(500)

    // Once the burst's toasts are gone, the next one shows on its own again.
    await advance(reminders.REMINDER_TOAST_TIME)
    reminders.fromServer({ t: 'reminder', note: 'later', at: iso(Date.now()), title: 'Later on' })
    expect(notifies().at(-1).title).toBe('Later on')
    expect(toasts()).toEqual(['Reminder: Later on'])
  })

  it('one\'s own notes come before those shared with one to view', async () => {
    await startAt(START)
    const at = iso(Date.now() + MINUTE)
    // Ten notes someone shared with one as a viewer, made first, then two of one's own.
    for (let index = 0; index < 10; index++) noteWith('Theirs ' + index, { at, repeat: 'none' }).role = 'viewer'
    await dueTogether(2, at)
    reminders.startReminders()
    await advance(MINUTE)
    expect(notifies().map(args => args.title)).toEqual(['Mine 0', 'Mine 1', 'Theirs 0', '9 more reminders are due.'])
  })
})

describe('the fired map', () => {
  it('prunes entries older than seven days when another is written, and drops entries that are not times', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const now = Date.now()
    localStorage.setItem(FIRED_KEY, JSON.stringify({
      'old@1': now - 7 * DAY - 1, 'edge@2': now - 7 * DAY, 'recent@3': now - DAY, 'odd@4': 'yesterday'
    }))
    reminders.markFired('new@5')
    expect(reminders.readFired()).toEqual({ 'edge@2': now - 7 * DAY, 'recent@3': now - DAY, 'new@5': now })
  })

  it.each(['not json', '[1, 2]', 'null', '42'])('reads %j as empty, and an occurrence still shows', async text => {
    await startAt(new Date(2025, 5, 4, 10))
    localStorage.setItem(FIRED_KEY, text)
    expect(reminders.readFired()).toEqual({})
    reminders.fireReminder('n1', '2025-06-04T09:00:00.000Z', 'Still shows')
    expect(notifies()).toHaveLength(1)
  })

  it('an unwritable map still shows the occurrence', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new Error('QuotaExceededError') })
    try {
      reminders.fireReminder('n1', '2025-06-04T09:00:00.000Z', 'Full storage')
    } finally {
      setItem.mockRestore()
    }
    expect(notifies()).toHaveLength(1)
    expect(toasts()).toEqual(['Reminder: Full storage'])
  })
})

describe('the fired map against what a collaborator writes', () => {
  const at = '2025-06-04T09:00:00.000Z'
  /** Every character localStorage holds, keys and values. */
  const storedChars = () => {
    let sum = 0
    for (let index = 0; index < localStorage.length; index++) {
      const key = /** @type {string} */ (localStorage.key(index))
      sum += key.length + /** @type {string} */ (localStorage.getItem(key)).length
    }
    return sum
  }

  it('keys an occurrence by note and time: 30 reminders with 60 KB comments leave storage small', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    // A date that Date.parse reads, however long its comment.
    const long = 'Wed, 04 Jun 2025 09:00:00 GMT (' + 'x'.repeat(60_000) + ')'
    for (let index = 0; index < 30; index++) reminders.fromServer({ t: 'reminder', note: 'n' + index, at: long, title: 'Hostile ' + index })
    await advance(reminders.GATHER * 3)
    expect(Object.keys(reminders.readFired())).toHaveLength(30)
    expect(storedChars()).toBeLessThan(200_000)
    expect(Object.keys(reminders.readFired())).toContain(`n0@${Date.parse(at)}`)
    // The same moment spelled otherwise is the same occurrence.
    const before = notifies().length
    reminders.fireReminder('n0', '2025-06-04T10:00:00+01:00', 'Again')
    expect(notifies()).toHaveLength(before)
  })

  it('reads entries keyed by the old text as their time, drops those it cannot read, and makes an old map small at start', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const now = Date.now()
    localStorage.setItem(FIRED_KEY, JSON.stringify({
      [`n1@${at}`]: now - DAY, [`n2@Wed, 04 Jun 2025 09:00:00 GMT (${'x'.repeat(60_000)})`]: now - DAY, 'n3@not a time': now, 'n4@1749027600000': now
    }))
    expect(reminders.readFired()).toEqual({ [`n1@${Date.parse(at)}`]: now - DAY, [`n2@${Date.parse(at)}`]: now - DAY, 'n4@1749027600000': now })
    reminders.fireReminder('n1', at, 'Shown before')
    expect(notifies()).toEqual([])
    reminders.startReminders()
    expect(localStorage.getItem(FIRED_KEY).length).toBeLessThan(200)
  })

  it('keeps at most MAX_FIRED entries, those that can still fire last to go', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const due = Date.now()
    const gone = new Date(due - DAY).toISOString()
    localStorage.setItem(FIRED_KEY, JSON.stringify(Object.fromEntries(Array.from({ length: reminders.MAX_FIRED }, (_, index) => [reminders.reminderKey('old' + index, gone), due - index]))))
    reminders.fireReminders(Array.from({ length: 50 }, (_, index) => ({ noteId: 'now' + index, at: new Date(due).toISOString(), title: 'Now' })))
    const fired = Object.keys(reminders.readFired())
    expect(fired).toHaveLength(reminders.MAX_FIRED)
    expect(fired.filter(key => key.startsWith('now'))).toHaveLength(50)
    expect(JSON.stringify(reminders.readFired()).length).toBeLessThanOrEqual(reminders.MAX_FIRED_CHARS)
  })

  it('gives way to the sign-in token when storage is full', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const { setToken, getToken } = await import('../../../client/sync/api.js')
    // happy-dom's storage has no quota: this one refuses what passes 300,000 characters, as a
    // browser's full storage would.
    const setItem = Storage.prototype.setItem
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (key, value) {
      const others = storedChars() - (localStorage.getItem(key) === null ? 0 : key.length + localStorage.getItem(key).length)
      if (others + key.length + String(value).length > 300_000) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
      setItem.call(this, key, value)
    })
    try {
      localStorage.setItem(FIRED_KEY, JSON.stringify({ [`n1@${Date.parse(at)}`]: Date.now() }).padEnd(299_000, ' '))
      setToken('t'.repeat(2000))
      expect(getToken()).toBe('t'.repeat(2000))
    } finally {
      full.mockRestore()
    }
  })
})

describe('turning notifications on', () => {
  it('on the desktop resolves true, explaining only when asked to', async () => {
    await freshModules()
    const { enableNotifications, DESKTOP_NOTICE } = await import('../../../client/reminders/notifications.js')
    expect(await enableNotifications(false)).toBe(true)
    expect(toasts()).toEqual([])
    expect(await enableNotifications(true)).toBe(true)
    expect(toasts()).toEqual([DESKTOP_NOTICE])
    expect(DESKTOP_NOTICE).toBe("Tessik Notes shows reminders while it's running (it keeps running in the tray).")
  })
})

describe('the card', () => {
  const START = new Date(2025, 5, 4, 10)

  it('gives editors the bell first and a chip that opens the box; a viewer gets neither', async () => {
    await startAt(START)
    const mine = noteWith('Mine', { at: '2025-06-04T19:00:00.000Z', repeat: 'weekly' })
    const cardOf = note => {
      const element = card.noteCard(store.notesById.get(note.id), { onSelect: vi.fn() })
      document.body.replaceChildren(element)
      return element
    }
    const element = cardOf(mine)
    expect(element.querySelector('.card-actions button').title).toBe('Remind me')
    const chip = element.querySelector('.card-chips .chip')
    expect([chip.tagName, chip.type, chip.className, chip.textContent]).toEqual(['BUTTON', 'button', 'chip', 'Today, 20:00'])
    const beyond = vi.fn()
    document.body.addEventListener('click', beyond)
    chip.click()
    expect(document.querySelector('.menu .reminder-box')).not.toBeNull()
    element.querySelector('.card-actions button[title="Remind me"]').click()
    expect(document.querySelector('.menu .reminder-box')).not.toBeNull()
    expect(beyond).not.toHaveBeenCalled()
    document.body.removeEventListener('click', beyond)

    const theirs = noteWith('Theirs', { at: '2025-06-04T19:00:00.000Z', repeat: 'none' })
    theirs.role = 'viewer'
    const viewerCard = cardOf(theirs)
    expect(viewerCard.querySelector('button[title="Remind me"]')).toBeNull()
    expect(viewerCard.querySelector('.card-chips .chip').tagName).toBe('SPAN')
  })

  it('is drawn again as past when the time passes, with nothing else changing', async () => {
    await startAt(START)
    reminders.startReminders()
    const note = noteWith('Soon', { at: iso(Date.now() + 5 * MINUTE), repeat: 'none' })
    await advance(reminders.DEBOUNCE)
    const chipClass = () => views.cardFor(store.notesById.get(note.id)).querySelector('.card-chips .chip').className
    expect(chipClass()).toBe('chip')
    const changes = []
    store.onStoreChange(change => changes.push(change))
    // At its very time a reminder is not yet past; a millisecond later it is.
    await advance(5 * MINUTE - reminders.DEBOUNCE)
    expect(chipClass()).toBe('chip')
    await advance(1)
    expect(changes).toContainEqual({ note: note.id })
    expect(chipClass()).toBe('chip past')
  })

  it('reads the new day once midnight passes, with nothing else changing', async () => {
    await startAt(new Date(2025, 11, 31, 22))
    reminders.startReminders()
    const notes = [
      noteWith('Tonight', { at: new Date(2025, 11, 31, 20).toISOString(), repeat: 'none' }),
      noteWith('Tomorrow', { at: new Date(2026, 0, 1, 9).toISOString(), repeat: 'none' }),
      noteWith('Later', { at: new Date(2026, 0, 2, 9).toISOString(), repeat: 'weekly' }),
      noteWith('March', { at: new Date(2026, 2, 5, 9).toISOString(), repeat: 'none' })
    ]
    await advance(reminders.DEBOUNCE)
    const chips = () => notes.map(note => {
      const chip = views.cardFor(store.notesById.get(note.id)).querySelector('.card-chips .chip')
      return chip.className + ' ' + chip.textContent
    })
    expect(chips()).toEqual(['chip past Today, 20:00', 'chip Tomorrow, 09:00', 'chip 2 Jan 2026, 09:00', 'chip 5 Mar 2026, 09:00'])
    // Past the hourly re-plans to a millisecond after midnight, into the new year.
    await advance(2 * HOUR - reminders.DEBOUNCE + 1)
    expect(chips()).toEqual(['chip past 31 Dec 2025, 20:00', 'chip Today, 09:00', 'chip Tomorrow, 09:00', 'chip 5 Mar, 09:00'])
  })
})

describe('the bounds a collaborator and a mistyped date meet', () => {
  it('a fired map of notes with 128-character ids stays within 400,000 characters, each occurrence due now kept', async () => {
    await startAt(new Date(2025, 5, 4, 10))
    const due = Date.now()
    const gone = new Date(due - DAY).toISOString()
    const longId = index => String(index).padStart(128, 'x')
    // Fewer entries than the map keeps, but more characters than it keeps.
    localStorage.setItem(FIRED_KEY, JSON.stringify(Object.fromEntries(Array.from({ length: 2_990 }, (_, index) => [reminders.reminderKey(longId(index), gone), due - index]))))
    const now = Array.from({ length: 10 }, (_, index) => ({ noteId: 'now' + String(index).padStart(125, 'y'), at: new Date(due).toISOString(), title: 'Now' }))
    reminders.fireReminders(now)
    const shown = notifies().length
    expect(localStorage.getItem(FIRED_KEY).length).toBeLessThanOrEqual(400_000)
    // Each was shown once and stays fired: shown again from another source, it is not repeated.
    reminders.fireReminders(now)
    expect(notifies()).toHaveLength(shown)
  })

  it.each([
    ['1969-06-01T10:00', false],
    ['1970-01-02T10:00', true],
    ['9999-12-30T10:00', true]
  ])('the box takes %s only within the years 1970 to 9999: %s', async (value, taken) => {
    await startAt(new Date(2025, 5, 4, 10))
    const note = noteWith('Anniversary')
    reminders.reminderMenu(document.body.appendChild(document.createElement('button')), note)
    const box = document.querySelector('.menu .reminder-box')
    const input = box.querySelector('input[aria-label="Date and time"]')
    input.value = value
    ;[...box.querySelectorAll('button')].find(button => button.textContent === 'Save').click()
    const stored = store.fieldValue(store.notesById.get(note.id).f, 'reminder')
    if (taken) {
      expect(stored?.at).toBe(new Date(value).toISOString())
      return
    }
    expect(stored).toBeUndefined()
    expect(document.querySelector('.menu .reminder-box')).not.toBeNull()
    expect(box.querySelector('[role="alert"]').textContent).toBe('A reminder can only be set for a date in the years 1970 to 9999.')
    expect(input.getAttribute('aria-invalid')).toBe('true')
  })
})

describe('more due at once than the fired map keeps, across a reload', () => {
  it('shows each occurrence once: none again after a reload within the grace, and those never shown still show', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
    vi.setSystemTime(new Date(2025, 5, 4, 10))
    const storeName = `${ME}-${crypto.randomUUID()}`
    const openPage = async () => {
      await freshModules()
      store.setCurrentUser({ sub: ME, name: 'Me', email: 'me@example.com', email_verified: true })
      await store.openStore(storeName)
      await store.loadAll()
      reminders.startReminders()
    }
    await openPage()
    const at = iso(Date.now() + MINUTE)
    const count = reminders.MAX_FIRED + 50
    for (let index = 0; index < count; index++) noteWith('Note ' + index, { at, repeat: 'none' })
    await advance(MINUTE)
    expect(notifies()).toHaveLength(4)

    // Half a minute later the page goes and comes back, its notes on disk, its timers gone.
    await advance(MINUTE / 2)
    await store.flushSaves()
    const left = Date.now()
    // Clearing the timers winds the fake clock back to when it was installed.
    vi.clearAllTimers()
    vi.setSystemTime(left)
    await openPage()
    await advance(reminders.DEBOUNCE)
    expect(notifies()).toHaveLength(4)
    await advance(reminders.GRACE)
    const summaries = notifies().filter(call => call.title.endsWith('more reminders are due.'))
    const own = notifies().filter(call => !summaries.includes(call))
    // Three shown one by one in each page, the rest counted in their summaries: each once.
    expect(own).toHaveLength(6)
    expect(new Set(own.map(call => call.title)).size).toBe(6)
    expect(summaries.map(call => call.title)).toEqual([`${(count - 53).toLocaleString('en-GB')} more reminders are due.`, '47 more reminders are due.'])
    reminders.schedule()
    await advance(reminders.GRACE)
    expect(notifies()).toHaveLength(8)
  })
})
