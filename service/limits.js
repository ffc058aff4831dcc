// Every size, count and time the stand-in enforces, in one place. Where the client names a figure
// (the editor's 25 MiB file limit, the 4,000,000-byte push batch) the value matches it.

/** Largest JSON body of any request but a sync push: 1 MiB. */
export const MAX_JSON_BODY = 1_048_576
/** Largest sync push: 32 MiB. The client stops filling a request at 4,000,000 bytes of body, but
 * one larger note still goes alone; one past this limit is refused with 413. */
export const MAX_SYNC_BODY = 33_554_432
/** Most of a refused body the service reads and throws away before answering 413, so that a
 * client that reads no reply before its body is sent still gets the answer: 256 MiB. */
export const MAX_DRAINED_BODY = 268_435_456
/** Largest sign-in or sign-up form: 16 KiB. */
export const MAX_FORM_BODY = 16_384

/** Largest single attachment of a new account: 25 MiB, the editor's own limit. */
export const FILE_LIMIT = 26_214_400
/** Attachment storage of a new account: 1 GiB. */
export const STORAGE_LIMIT = 1_073_741_824

/** Notes and notebooks one push may carry (the client sends at most 100 notes). */
export const MAX_PUSH_NOTES = 1000
export const MAX_PUSH_NOTEBOOKS = 1000
/** Document updates one pushed note may carry (the client sends zero or one). */
export const MAX_UPDATES_PER_NOTE = 16
/** Field registers one map may hold, and the size of one register's value as JSON. */
export const MAX_FIELDS = 64
export const MAX_REGISTER_BYTES = 65_536
/** How deeply a register's value may nest arrays and objects: 32 levels. */
export const MAX_VALUE_DEPTH = 32
/** How deeply a note's body may nest elements, and how far a table cell may span and how wide
 * its columns may be: what the editor can show. Larger bodies are refused. */
export const MAX_BODY_DEPTH = 256
/** How many elements (paragraphs, list items, cells…) a note's body may hold: the editor's bound,
 * past which opening the note would stall the page. */
export const MAX_BODY_BLOCKS = 10_000
/** How many runs of text (stretches of one formatting, as the editor makes a text node of each)
 * a note's body may hold: the editor's bound, past which opening the note would freeze the page. */
export const MAX_BODY_RUNS = 20_000
/** How many entries a checklist (a note's `items`) may hold: the editor's bound, past which
 * opening the note would stall the page. */
export const MAX_CHECKLIST_ITEMS = 4_000
export const MAX_COLSPAN = 1000
export const MAX_ROWSPAN = 65534
export const MAX_COLWIDTH = 10000
/** How far ahead of the service's clock a register's time may be: one day, more than any
 * device's clock is off by. A time further ahead would pin a field for everyone. */
export const MAX_REGISTER_LEAD_MS = 86_400_000
/** A note's or notebook's shared registers as stored, and each person's own registers of a note,
 * may take up to 256 KiB of JSON each; every pull page carries them whole. */
export const MAX_FIELD_MAP_BYTES = 262_144

/** A pull page stops at this many entries, or before what it carries (documents in Base64,
 * registers and people) passes this many bytes; its first entry goes alone whatever its size. */
export const PAGE_MAX_ITEMS = 500
export const PAGE_MAX_BYTES = 5_000_000

/** A note's update log is cut back to LOG_KEEP entries once it reaches LOG_COMPACT_AT; cursors
 * older than the cut get the whole document instead. */
export const LOG_COMPACT_AT = 256
export const LOG_KEEP = 64

/** Largest live-channel frame: 64 KiB (presence updates are a few hundred bytes). */
export const MAX_FRAME_BYTES = 65_536
/** Notes one live socket may have open at once. */
export const MAX_OPEN_NOTES = 256
/** A live socket that has not sent a good "auth" frame by then is closed. */
export const AUTH_FRAME_TIMEOUT_MS = 10_000
/** Live sockets are pinged this often; one that missed the last pong is dropped. */
export const PING_INTERVAL_MS = 30_000

/** An authorization code is good for one minute and one use. */
export const CODE_TTL_MS = 60_000
/** A session's "last used" time is written at most this often. */
export const SESSION_TOUCH_MS = 60_000

/** Due reminders are looked for this often; one found more than REMINDER_LATE_MS after its time
 * (the service was down) is marked as sent without being delivered. */
export const REMINDER_TICK_MS = 1_000
export const REMINDER_LATE_MS = 3_600_000

export const MIN_PASSWORD_LENGTH = 8
export const MAX_PASSWORD_LENGTH = 1024
export const MAX_EMAIL_LENGTH = 254
export const MAX_PERSON_NAME = 100
export const MAX_FILE_NAME = 255
export const MAX_DEVICE_LABEL = 200
