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
