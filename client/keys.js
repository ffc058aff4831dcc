// Every localStorage key the client uses, in one place, so none is spelt twice.

/** The bearer token of the notes service (native shells only). */
export const TOKEN_KEY = 'tessik-notes-token'
/** An override of the notes service's address, set only from outside the client. */
export const SERVER_KEY = 'tessik-notes-server'
/** The JSON text of the last successful "/api/me" reply. */
export const ME_KEY = 'tessik-notes-me'
/** "grid" or "list". */
export const LAYOUT_KEY = 'tessik-notes-layout'
/** The notebook new notes go into when no notebook view is open. */
export const DEFAULT_NOTEBOOK_KEY = 'tessik-notes-default-notebook'
/** Reminder occurrences already shown on this device. */
export const FIRED_KEY = 'tessik-notes-fired'
