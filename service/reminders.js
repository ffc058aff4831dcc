// Due reminders: once per note and due time, a "reminder" frame to every live socket of everyone
// who has the note. What was sent is remembered in the store, so a restart does not repeat it.

import { documentTitle } from './documents.js'
import { REMINDER_LATE_MS, REMINDER_TICK_MS } from './limits.js'

/**
 * Starts looking for due reminders every REMINDER_TICK_MS. The returned `tick` looks at once
 * (the test clock calls it after moving time); `stop` ends the timer.
 */
export function startReminders (service) {
  function tick () {
    const { db, clock, live } = service
    const now = clock.now()
    const due = db.dueReminders(now)
    if (due.length === 0) return
    const deliveries = []
    db.write(() => {
      for (const row of due) {
        db.markReminderSent(row.id, row.reminder_text)
        if (now - row.reminder_at > REMINDER_LATE_MS) continue
        const subs = db.noteAccessRoles(row.id).map(access => access.sub)
        deliveries.push([subs, { t: 'reminder', note: row.id, at: row.reminder_text, title: documentTitle(db.noteDoc(row.id)) }])
      }
    })
    for (const [subs, message] of deliveries) live.sendTo(subs, message)
  }
  const timer = setInterval(tick, REMINDER_TICK_MS)
  timer.unref()
  return { tick, stop: () => clearInterval(timer) }
}
