// The settings dialog on "#/settings": the account and its storage use, notifications, the two
// importers, the export of every note, the devices signed in to the account and About. It is
// built when it opens and dropped when it closes; an import or export still running carries on.

import { isNative, openExternal, platformName } from '../platform/shell.js'
import { currentUser, fieldValue, notesById, sortedNotebooks } from '../store/index.js'
import { sizeText } from '../store/files.js'
import { apiRequest } from '../sync/api.js'
import { onSyncStatus, syncNow } from '../sync/engine.js'
import { clear, dialog, el, icon, toast, when } from '../ui/kit.js'
import { leave } from '../ui/routes.js'
import { whenWholeStore } from '../ui/whole.js'
import { loadFeature } from './features.js'

/** The client's version, written in by the build. */
export const appVersion = typeof __TESSIK_VERSION__ === 'string' ? __TESSIK_VERSION__ : '1.0.0'

/** The four addresses of About, from the build profile; an unbuilt module has none. */
const LINKS = typeof __TESSIK_LINKS__ === 'object' && __TESSIK_LINKS__ !== null
  ? __TESSIK_LINKS__
  : { site: '', privacy: '', cookies: '', account: '' }

/** Import results list this many reasons; the summary counts them all. */
export const MAX_REASONS_SHOWN = 200

/** The value of the Evernote select's choice of one new notebook per file. */
export const PER_FILE = 'per-file'

const KEEP_HELP = 'Go to takeout.google.com, choose only Keep and download the zip. Everything comes over: ' +
  'notes, checklists, colours, labels (as tags), pins, archive and images.'
const ENEX_HELP = 'In Evernote, export each notebook (File › Export notebook) as .enex. Notes keep their ' +
  'formatting, checklists, tags, dates and attachments.'
const EXPORT_HELP = 'A zip of every note as Markdown and HTML, with their files, plus Evernote .enex files you ' +
  'can import almost anywhere.'

/**
 * The elements of the dialog that is open, which imports and the sessions block write into.
 * @type {{ handle: import('../ui/kit.js').DialogHandle, account: HTMLElement, sessions: HTMLElement,
 *   keepOutput: HTMLElement, enexOutput: HTMLElement, keepSelect: HTMLSelectElement, enexSelect: HTMLSelectElement } | null}
 */
let current = null

const plural = (count, word) => count + ' ' + word + (count === 1 ? '' : 's')
const mutedLine = text => el('p', { class: 'muted small' }, text)
const messageOf = error => (error instanceof Error && error.message) ? error.message : String(error)

/**
 * A "Put them in" select: optionally the per-file choice first (then chosen), the empty value for
 * no notebook (chosen otherwise), then every notebook the user may add notes to.
 * @param {boolean} [perFile]
 * @returns {HTMLSelectElement}
 */
export function notebookSelect (perFile = false) {
  const options = []
  if (perFile) options.push(el('option', { value: PER_FILE, selected: true }, 'A new notebook for each file'))
  options.push(el('option', { value: '', selected: !perFile }, 'No notebook (just Notes)'))
  for (const notebook of sortedNotebooks()) {
    if (notebook.role === 'viewer') continue
    options.push(el('option', { value: notebook.id }, String(fieldValue(notebook.f, 'name') ?? '')))
  }
  return el('select', { class: 'input', 'aria-label': 'Put them in' }, options)
}

/**
 * A button that opens a hidden file chooser; the chosen files go to `action` as a list and the
 * input is emptied, so choosing the same file again starts again.
 * @param {string} label
 * @param {string} accept
 * @param {boolean} multiple
 * @param {(files: File[]) => void} action
 * @returns {HTMLElement}
 */
export function filePicker (label, accept, multiple, action) {
  const input = /** @type {HTMLInputElement} */ (el('input', { type: 'file', accept, multiple, hidden: true }))
  input.addEventListener('change', () => {
    const files = Array.from(input.files ?? [])
    input.value = ''
    action(files)
  })
  const button = el('button', { type: 'button', class: 'btn', onclick: () => input.click() }, icon('upload', 18), label)
  return el('span', { class: 'file-pick' }, input, button)
}

/**
 * The line an import ends with.
 * @param {{ imported: number, files: number }} result
 * @returns {string}
 */
export function importedText ({ imported, files }) {
  return ' Imported ' + plural(imported, 'note') + ' and ' + plural(files, 'file') +
    ". They sync to your other devices when you're online."
}

/**
 * What an import shows when it is done: first each file refused whole, with its reason; then the
 * result line (unless nothing came over from files that were all refused) and, when some things
 * could not come over, the first of the other reasons under a summary that counts all of them.
 * @param {{ imported?: unknown, files?: unknown, skipped?: unknown }} result
 * @param {string[]} [refused] the reasons of `skipped` that refused a whole file
 * @returns {Node[]}
 */
export function importResultNodes (result, refused = []) {
  const count = value => (Number.isFinite(value) ? Number(value) : 0)
  const reasons = Array.isArray(result?.skipped) ? [...result.skipped] : []
  for (const reason of refused) {
    const at = reasons.indexOf(reason)
    if (at >= 0) reasons.splice(at, 1)
  }
  const imported = count(result?.imported)
  /** @type {Node[]} */
  const nodes = refused.slice(0, MAX_REASONS_SHOWN).map(reason => el('p', { class: 'bad' }, "Couldn't import " + String(reason)))
  if (imported > 0 || refused.length === 0) {
    nodes.push(el('p', { class: 'good' }, icon('check', 18), importedText({ imported, files: count(result?.files) })))
  }
  if (reasons.length > 0) {
    nodes.push(el('details', {},
      el('summary', {}, plural(reasons.length, 'thing') + " couldn't come over"),
      el('ul', {}, reasons.slice(0, MAX_REASONS_SHOWN).map(reason => el('li', {}, String(reason))))))
  }
  return nodes
}

/**
 * Runs an importer over the chosen files, with its progress and then its result in that
 * importer's output in the dialog that is open, so one import's result stays while the other's
 * runs. Two imports of one kind at once both write there; the later write shows.
 * @param {'keep'|'enex'} kind
 * @param {File[]} files
 * @returns {Promise<void>}
 */
export async function runImport (kind, files) {
  if (!current || !files || files.length === 0) return
  const { keepSelect, enexSelect } = current
  const output = kind === 'keep' ? current.keepOutput : current.enexOutput
  const bar = /** @type {HTMLProgressElement} */ (el('progress', { max: 100, value: 0 }))
  const status = mutedLine('Reading…')
  clear(output, bar, status)
  const onProgress = (done, total, name) => {
    bar.value = Math.round(done / Math.max(total, 1) * 100)
    status.textContent = done + ' of ' + total + ': ' + name
  }
  /** @type {string[]} */
  const refused = []
  try {
    let result
    if (kind === 'keep') {
      const { importKeep } = await loadFeature('import/keep.js')
      result = await importKeep(files[0], keepSelect.value || null, onProgress)
    } else {
      const { importEnex } = await loadFeature('import/enex.js')
      const target = enexSelect.value === PER_FILE ? PER_FILE : (enexSelect.value || null)
      result = await importEnex(files, target, onProgress, reason => refused.push(reason))
    }
    clear(output, importResultNodes(result, refused))
    refreshAccountAfterSync(current)
    syncNow().catch(error => console.warn('Tessik Notes: the sync after an import failed.', error))
  } catch (error) {
    clear(output, el('p', { class: 'bad' }, messageOf(error)))
  }
}

/**
 * The links' click action: in a native shell the address opens in the system's browser; on the
 * plain web the link navigates as usual. "Cookies" shows the cookie-settings dialog when the page
 * has it (its own document listener then finds the dialog open and leaves it alone).
 * @param {MouseEvent} event
 */
export function openLinkExternally (event) {
  const link = /** @type {HTMLAnchorElement} */ (event.currentTarget)
  if (link.hasAttribute('data-cookie-settings') && globalThis.TessikCookies) {
    event.preventDefault()
    globalThis.TessikCookies.open()
    return
  }
  if (!isNative()) return
  event.preventDefault()
  openExternal(link.href)
}

/**
 * Loads the account block again once the next sync run has ended, so its note count and storage
 * take in what an import has just added, as long as that dialog is open. A run already under
 * way when this is called ends first; only one that starts afterwards counts.
 * @param {NonNullable<typeof current>} dialogParts
 */
function refreshAccountAfterSync (dialogParts) {
  let started = false
  const stop = onSyncStatus(state => {
    if (state === 'syncing') {
      started = true
      return
    }
    if (!started) return
    stop()
    if (current === dialogParts) loadAccount(dialogParts.account)
  })
  // The status is told at once on subscribing: a run under way now is not the one.
  started = false
}

/** True for a number the figures can be made from. */
const isCount = value => typeof value === 'number' && Number.isFinite(value) && value >= 0

/** Fills the account block from "/api/me"; without it, the known name and e-mail and a line. */
async function loadAccount (block) {
  const person = (name, email) => el('p', {}, el('b', {}, name), el('br'), el('span', { class: 'muted' }, email))
  try {
    const me = await apiRequest('GET', '/api/me')
    if (!isCount(me?.notes) || !isCount(me.used) || !isCount(me.limit) || !isCount(me.fileLimit)) {
      throw new TypeError('The account figures are not readable.')
    }
    clear(block,
      person(String(me.name ?? ''), String(me.email ?? '')),
      el('p', { class: 'small' }, plural(me.notes, 'note') + ' · files use ' + sizeText(me.used) + ' of ' +
        sizeText(me.limit) + ' (up to ' + sizeText(me.fileLimit) + ' each)'),
      el('progress', {
        class: 'storage', max: me.limit, value: me.used, 'aria-label': 'Storage used',
        // Read as the sizes the line above shows rather than as a percentage.
        'aria-valuetext': sizeText(me.used) + ' of ' + sizeText(me.limit)
      }))
  } catch {
    clear(block, person(currentUser.name, currentUser.email), mutedLine("Offline: storage use shows when you're online."))
  }
}

/**
 * One row of the sessions block.
 * @param {{ id: string, kind: string, label: string, current: boolean, last_used: string }} session
 */
function sessionRow (session) {
  const signOutThere = async () => {
    try {
      await apiRequest('DELETE', '/api/sessions/' + encodeURIComponent(session.id))
    } catch {
      // The list stays as it was.
      return
    }
    toast('Signed out there')
    loadSessions()
  }
  return el('div', { class: 'row' },
    icon(session.kind === 'app' ? 'folder' : 'sun', 18),
    el('div', { class: 'grow' },
      el('div', {}, String(session.label ?? '') + (session.current === true ? ' (this one)' : '')),
      mutedLine('Last used ' + when(session.last_used))),
    session.current !== true && el('button', { type: 'button', class: 'btn ghost sm', onclick: signOutThere }, 'Sign out'))
}

/**
 * Fills the sessions block of the open dialog from "/api/sessions", in the order received.
 * @returns {Promise<void>}
 */
export async function loadSessions () {
  const block = current?.sessions
  if (!block) return
  try {
    const sessions = await apiRequest('GET', '/api/sessions')
    if (!Array.isArray(sessions)) throw new TypeError('The sessions are not a list.')
    clear(block, sessions.filter(entry => entry !== null && typeof entry === 'object').map(sessionRow))
  } catch {
    clear(block, mutedLine("Shows when you're online."))
  }
}

/** Turns reminder notifications on, telling the user how it went. */
function turnOnNotifications () {
  loadFeature('reminders/notifications.js')
    .then(module => module.enableNotifications(true))
    .catch(error => toast("Couldn't turn on notifications: " + messageOf(error)))
}

/** Exports every note that is not in the bin. */
function exportEverything () {
  Promise.all([loadFeature('export/export.js'), whenWholeStore()])
    .then(([module]) => module.exportNotes([...notesById.values()].filter(note => !fieldValue(note.f, 'binned')), 'all'))
    .catch(error => toast(messageOf(error)))
}

/** The About line of links. */
function aboutLinks () {
  const link = (href, text, extra = {}) => el('a', { href, target: '_blank', rel: 'noopener', onclick: openLinkExternally, ...extra }, text)
  let siteHost = ''
  try {
    siteHost = new URL(LINKS.site).host
  } catch {
    siteHost = LINKS.site
  }
  const links = [
    link(LINKS.site, siteHost),
    link(LINKS.privacy, 'Privacy'),
    link(LINKS.cookies, 'Cookies', { 'data-cookie-settings': true }),
    link(LINKS.account, 'My Tessik account')
  ]
  return el('p', { class: 'small' }, links.flatMap((node, index) => (index === 0 ? [node] : [' · ', node])))
}

const section = (title, ...children) => el('section', {}, el('h3', {}, title), children)

/** Builds and opens the settings dialog; a second call while it is open does nothing. */
export function openSettings () {
  if (current) return
  const account = el('div', { class: 'set-block' }, mutedLine('Loading…'))
  const sessions = el('div', { class: 'set-block' })
  const importOutput = () => el('div', { class: 'import-out', role: 'status', 'aria-live': 'polite' })
  const keepOutput = importOutput()
  const enexOutput = importOutput()
  const keepSelect = notebookSelect(false)
  const enexSelect = notebookSelect(true)
  const field = select => el('label', { class: 'field' }, 'Put them in', select)
  const body = [
    section('Account', account),
    section('Reminders',
      mutedLine('Get a notification when a reminder is due.'),
      el('div', {}, el('button', { type: 'button', class: 'btn ghost', onclick: turnOnNotifications },
        icon('bell', 18), 'Turn on notifications'))),
    section('Import from Google Keep',
      mutedLine(KEEP_HELP),
      el('div', { class: 'row-wrap' }, field(keepSelect),
        filePicker('Choose the Takeout zip', '.zip,application/zip', false, files => runImport('keep', files))),
      keepOutput),
    section('Import from Evernote',
      mutedLine(ENEX_HELP),
      el('div', { class: 'row-wrap' }, field(enexSelect),
        filePicker('Choose .enex files', '.enex', true, files => runImport('enex', files))),
      enexOutput),
    section('Export',
      mutedLine(EXPORT_HELP),
      el('div', {}, el('button', { type: 'button', class: 'btn ghost', onclick: exportEverything },
        icon('download', 18), 'Export all my notes'))),
    section('Signed in on', sessions),
    section('About',
      mutedLine('Tessik Notes ' + appVersion + ' (' + platformName() + '). Your notes are kept on this device and ' +
        'synced, encrypted, to Tessik in the UK.'),
      aboutLinks())
  ]
  const handle = dialog({
    title: 'Settings',
    body,
    wide: true,
    cls: 'settings',
    onClose: () => {
      current = null
      leave('#/settings')
    }
  })
  current = { handle, account, sessions, keepOutput, enexOutput, keepSelect, enexSelect }
  loadAccount(account)
  loadSessions()
}
