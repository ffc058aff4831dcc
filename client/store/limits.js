// What the notes service takes in one request, known here so that both the store and sync (and
// the editor and importers above them) measure against the same figures.

/** The service's largest push body; a note's whole update goes up in one, as Base64 in JSON. */
export const MAX_SYNC_BODY = 33_554_432

/**
 * The most a note's document may take, in bytes of its Yjs update, for the service to take it:
 * Base64 makes four bytes of three, and a mebibyte is left for the request's JSON, its registers
 * and the other notes of a batch.
 */
export const MAX_NOTE_BYTES = Math.floor((MAX_SYNC_BODY - 1_048_576) / 4) * 3

/**
 * How many entries a checklist may hold for the editor to open it; the service refuses more. An
 * entry is a row of four controls and costs the page three to four times an empty paragraph: in
 * one run of bench/panel/program.py on a loaded machine (load 25 on eight cores), 10,000 empty
 * paragraphs opened in 2.8 s, checklists of 3,000, 4,000 and 5,000 entries in 3.8, 3.4 and 4.8 s.
 * The bound keeps the longest checklist near the longest body, and a shared list of a few
 * thousand still opens.
 */
export const MAX_CHECKLIST_ITEMS = 4_000
