// Due reminders: once per note and due time, a "reminder" frame to every live socket of everyone
// who has the note. What was sent is remembered in the store, so a restart does not repeat it.

import { documentTitle } from './documents.js'
import { REMINDER_LATE_MS, REMINDER_TICK_MS } from './limits.js'

/**
 * Starts looking for due reminders every REMINDER_TICK_MS. The returned `tick` looks at once
 * (the test clock calls it after moving time); `stop` ends the timer. A tick never throws: a
 * reminder that cannot be made is marked as sent (it failed, and trying again would fail again)
 * and reported, and the others still go out.
 */
export function startReminders (service) {
  function deliveries () {
    const { db, clock } = service
    const now = clock.now()
    const due = db.dueReminders(now)
    const ready = []
    if (due.length === 0) return ready
    db.write(() => {
      for (const row of due) {
        db.markReminderSent(row.id, row.reminder_text)
        if (now - row.reminder_at > REMINDER_LATE_MS) continue
        try {
          const subs = db.noteAccessRoles(row.id).map(access => access.sub)
          ready.push([subs, { t: 'reminder', note: row.id, at: row.reminder_text, title: documentTitle(db.noteDoc(row.id)) }])
        } catch (error) {
          service.fault(`The reminder of note ${row.id} could not be made`, error)
        }
      }
    })
    return ready
  }

  function tick () {
    try {
      for (const [subs, message] of deliveries()) service.live.sendTo(subs, message)
    } catch (error) {
      service.fault('Looking for due reminders failed', error)
    }
  }
  const timer = setInterval(tick, REMINDER_TICK_MS)
  timer.unref()
  return { tick, stop: () => clearInterval(timer) }
}
