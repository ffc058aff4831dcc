// State of the app shell and of the main area it holds. The shell (shell.js) and the views
// (views.js) share it; startShell fills the elements and reads the layout once.

/**
 * @typedef {{ kind: 'notes'|'reminders'|'notebook'|'tag'|'untagged'|'shared'|'archive'|'bin', id?: string }} NoteView
 */

export const ui = {
  /** @type {NoteView} */
  currentView: { kind: 'notes' },
  /** The text of the search box. */
  searchText: '',
  /** @type {'grid'|'list'} */
  layout: 'grid',
  /** Invitations addressed to the user, filled by loadInvites. */
  pendingInvites: /** @type {any[]} */ ([]),
  /** @type {HTMLInputElement|null} */
  search: null,
  /** @type {HTMLButtonElement|null} */
  syncButton: null,
  /** The "h1.view-title" the views place in the main head. @type {HTMLElement|null} */
  viewTitle: null,
  /** @type {HTMLElement|null} */
  sidebar: null,
  /** The top bar, inert while the narrow drawer is open. @type {HTMLElement|null} */
  topbar: null,
  /** "Menu", which opens the narrow drawer. @type {HTMLButtonElement|null} */
  menuButton: null,
  /** The main area; null until startShell has built it. @type {HTMLElement|null} */
  main: null,
  /** JSON text of the inputs of the last built sidebar. */
  sidebarSignature: '',
}
