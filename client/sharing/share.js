// The Share dialog of a note or a notebook: invite an address, see who has it and what is still
// pending, change a role, remove someone, cancel an invitation or leave. Who may do what is the
// service's decision; the dialog only follows its `canShare`. Loaded on first use.

import { currentUser, fieldValue, notebooksById, notesById, noteTitle } from '../store/index.js'
import { apiRequest } from '../sync/api.js'
import { syncNow } from '../sync/engine.js'
import { isolated, quoted } from '../sync/names.js'
import { clear, dialog, el, icon, iconBtn, initials, toast } from '../ui/kit.js'
import { failureLine, text } from './invites.js'

/** @typedef {import('../store/records.js').NoteRecord} NoteRecord */
/** @typedef {import('../store/records.js').NotebookRecord} NotebookRecord */

/**
 * @typedef {{ sub: string, name: string, email: string, role: 'editor'|'viewer', me: boolean }} SharePerson
 * @typedef {{ id: string, email: string, role: 'editor'|'viewer' }} PendingInvite
 * @typedef {{ canShare: boolean, people: SharePerson[], invites: PendingInvite[] }} ShareInfo
 * @typedef {{ kind: 'note'|'notebook', id: string }} ShareTarget
 */

/** Delay before the address field takes the focus, once the dialog has settled. */
const FOCUS_DELAY = 30

const ROLES = /** @type {const} */ ([['editor', 'Can edit'], ['viewer', 'Can view']])

/**
 * Opens the dialog for a note, or, while the service does not know the note yet, says so and
 * starts a sync.
 * @param {NoteRecord} note
 */
export function shareNote (note) {
  if (!note.known) {
    toast("Sharing works once the note has synced. Check you're online.")
    syncNow()
    return undefined
  }
  return shareDialog('note', note.id, noteTitle(note))
}

/**
 * Opens the dialog for a notebook, as `shareNote` does for a note.
 * @param {NotebookRecord} notebook
 */
export function shareNotebook (notebook) {
  if (!notebook.known) {
    toast("Sharing works once the notebook has synced. Check you're online.")
    syncNow()
    return undefined
  }
  const name = fieldValue(notebook.f, 'name')
  return shareDialog('notebook', notebook.id, typeof name === 'string' && name !== '' ? name : 'Notebook')
}

/** @param {ShareTarget} target */
const sharePath = target => `/api/${target.kind === 'note' ? 'notes' : 'notebooks'}/${encodeURIComponent(target.id)}/share`

/** @param {ShareTarget} target @param {string} sub */
const personPath = (target, sub) => sharePath(target) + '/' + encodeURIComponent(sub)

const roleOf = (/** @type {unknown} */ value) => (value === 'viewer' ? 'viewer' : 'editor')
const isObject = (/** @type {unknown} */ value) => typeof value === 'object' && value !== null

/**
 * The service's reply as a `ShareInfo` the dialog can draw whatever came: entries that name no
 * one to address are left out, and texts that are not texts read as empty.
 * @param {unknown} reply
 * @returns {ShareInfo}
 */
export function readShareInfo (reply) {
  const info = isObject(reply) ? /** @type {Record<string, unknown>} */ (reply) : {}
  const list = (/** @type {unknown} */ value) => (Array.isArray(value) ? value.filter(isObject) : [])
  return {
    canShare: info.canShare === true,
    people: list(info.people).filter(person => text(person.sub) !== '').map(person => ({
      sub: person.sub, name: text(person.name), email: text(person.email), role: roleOf(person.role), me: person.me === true
    })),
    invites: list(info.invites).filter(invite => text(invite.id) !== '').map(invite => ({
      id: invite.id, email: text(invite.email), role: roleOf(invite.role)
    }))
  }
}

/**
 * Builds and opens the dialog.
 * @param {'note'|'notebook'} kind
 * @param {string} id
 * @param {string} name what the title calls it
 */
export function shareDialog (kind, id, name) {
  const target = { kind, id }
  const address = /** @type {HTMLInputElement} */ (el('input', {
    type: 'email', class: 'input', placeholder: 'Email address', 'aria-label': 'Email address', autocomplete: 'email'
  }))
  const role = roleBox('What they can do', 'editor')
  const form = /** @type {HTMLFormElement} */ (el('form', { class: 'share-form', onsubmit: invite },
    address, role, el('button', { type: 'submit', class: 'btn' }, 'Invite')))
  const list = el('div', { class: 'people-list' }, el('p', { class: 'muted small' }, 'Loading…'))
  /** Counts the loads, so that a reply to an earlier one never replaces a later one's. */
  let loads = 0

  async function refresh () {
    const load = ++loads
    let info
    try {
      info = readShareInfo(await apiRequest('GET', sharePath(target)))
    } catch (error) {
      if (load === loads) clear(list, el('p', { class: 'muted small' }, failureLine(error)))
      return
    }
    if (load !== loads) return
    form.hidden = !info.canShare
    clear(list, shareRows(target, info, refresh))
  }

  /** @param {SubmitEvent} event */
  async function invite (event) {
    event.preventDefault()
    const email = address.value.trim()
    if (email === '') return
    try {
      await apiRequest('POST', sharePath(target), { email, role: role.value === 'viewer' ? 'viewer' : 'editor' })
    } catch (error) {
      toast(failureLine(error))
      return
    }
    toast('Invitation sent to ' + email)
    address.value = ''
    refresh()
  }

  const handle = dialog({
    title: `Share ${quoted(name)}`,
    body: [
      form,
      el('p', { class: 'muted small' }, kind === 'notebook'
        ? 'Everyone you add sees every note in this notebook, and new notes added to it.'
        : 'They see this note and its changes as you type.'),
      el('p', { class: 'muted small' },
        'They accept with the Tessik ID that has this email address (they can make one for free). Nobody else can see it.'),
      list
    ],
    // The local record's people catch up with what was changed here.
    onClose: () => { syncNow() }
  })
  setTimeout(() => address.focus(), FOCUS_DELAY)
  refresh()
  return handle
}

/**
 * The rows of the people list: the owner, the people, then the pending invitations. A change
 * made from a row reloads the list through `reload`, and so does a failed one, so that what the
 * rows show is always what the service holds.
 * @param {ShareTarget} target
 * @param {ShareInfo} info
 * @param {() => unknown} reload
 * @returns {HTMLElement[]}
 */
export function shareRows (target, info, reload) {
  /** @param {() => Promise<unknown>} request @param {boolean} [sync] */
  const act = async (request, sync = false) => {
    try {
      await request()
    } catch (error) {
      toast(failureLine(error))
      reload()
      return
    }
    if (sync) {
      reload()
      syncNow()
    }
  }
  return [
    ownerRow(target),
    ...info.people.map(person => personRow(target, info.canShare, person, act)),
    ...info.invites.map(invite => inviteRow(invite, () => act(async () => {
      await apiRequest('DELETE', '/api/invites/' + encodeURIComponent(invite.id))
      reload()
    })))
  ]
}

/**
 * An e-mail address that wraps after its "@" first, then before the dots of its domain, and
 * inside a piece only when that piece alone is wider than the row: each piece is kept whole
 * while it fits.
 * @param {string} email
 */
function addressNode (email) {
  const at = email.lastIndexOf('@')
  if (at < 0) return el('span', { class: 'address' }, el('span', {}, email))
  const domain = email.slice(at + 1).split(/(?=\.)/).filter(piece => piece !== '')
  return el('span', { class: 'address' },
    el('span', {}, email.slice(0, at + 1)),
    el('span', {}, domain.map(piece => el('span', {}, piece))))
}

/** @param {Node} avatar @param {string} name @param {string} email @param {...any} rest */
const row = (avatar, name, email, ...rest) =>
  el('div', { class: 'person' }, avatar,
    el('div', {}, el('div', {}, name), el('div', { class: 'muted small' }, addressNode(email))), ...rest)

/** @param {ShareTarget} target */
function ownerRow (target) {
  const record = target.kind === 'note' ? notesById.get(target.id) : notebooksById.get(target.id)
  const owner = record?.owner
  const entry = (record?.people ?? []).find(person => person.sub === owner)
  const mine = owner !== undefined && owner === currentUser.sub
  const entryName = text(entry?.name)
  const entryEmail = text(entry?.email)
  return row(
    el('span', { class: 'avatar sm' }, mine
      ? initials(entryName || currentUser.name, entryEmail || currentUser.email)
      : initials(entryName, entryEmail)),
    mine ? currentUser.name + ' (you)' : entryName || 'Owner',
    mine ? currentUser.email : entryEmail,
    el('span', { class: 'muted small' }, 'Owner'))
}

/**
 * The box of what someone can do. The chosen role is the option's default, in its markup: a box
 * whose choice a script set gets no list of choices on WebKitGTK's accessibility bus.
 * @param {string} label
 * @param {string} current "editor" or "viewer"
 * @returns {HTMLSelectElement}
 */
function roleBox (label, current) {
  const box = /** @type {HTMLSelectElement} */ (el('select', { class: 'input narrow', 'aria-label': label }))
  for (const [value, text] of ROLES) {
    const option = el('option', { value }, text)
    if (value === current) option.setAttribute('selected', '')
    box.appendChild(option)
  }
  return box
}

/**
 * @param {ShareTarget} target
 * @param {boolean} canShare
 * @param {SharePerson} person
 * @param {(request: () => Promise<unknown>, sync?: boolean) => Promise<void>} act
 */
function personRow (target, canShare, person, act) {
  const called = person.name || person.email
  let roleControl
  if (canShare) {
    const select = roleBox(`What ${isolated(called)} can do`, person.role)
    select.addEventListener('change', () => act(() => apiRequest('PATCH', personPath(target, person.sub), { role: select.value })))
    roleControl = select
  } else {
    roleControl = el('span', { class: 'muted small' }, person.role === 'viewer' ? 'Can view' : 'Can edit')
  }
  const remove = (canShare || person.me) && iconBtn('close', person.me ? 'Leave' : 'Remove ' + isolated(called),
    () => act(() => apiRequest('DELETE', personPath(target, person.sub)), true))
  return row(el('span', { class: 'avatar sm' }, initials(person.name, person.email)),
    person.me ? called + ' (you)' : called, person.name ? person.email : '', roleControl, remove)
}

/** @param {PendingInvite} invite @param {() => unknown} cancel */
function inviteRow (invite, cancel) {
  return el('div', { class: 'person pending' },
    el('span', { class: 'avatar sm' }, icon('mail', 16)),
    el('div', {},
      el('div', {}, addressNode(invite.email)),
      el('div', { class: 'muted small' }, 'Invited · ' + (invite.role === 'viewer' ? 'can view' : 'can edit') + ' · waiting for them to accept')),
    iconBtn('close', 'Cancel the invitation', cancel))
}
