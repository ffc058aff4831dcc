// The invitations waiting for the signed-in user, and the banner that offers each of them.

import { apiRequest, isNoReply } from '../sync/api.js'
import { syncNow } from '../sync/engine.js'
import { closeBidi } from '../sync/names.js'
import { el, icon, toast } from '../ui/kit.js'
import { ui } from '../ui/state.js'
import { doors, registerDoors } from '../ui/doors.js'

/**
 * @typedef {{ id: string, kind: 'note'|'notebook', title: string, role: string, from: { name: string, email: string } }} Invitation
 */

export const OFFLINE_LINE = "You're offline. Sharing needs a connection."

/** A value from the service as a text: anything else reads as empty. */
export const text = (/** @type {unknown} */ value) => (typeof value === 'string' ? value : '')

/**
 * The line to show for a failed call of the sharing endpoints: offline when no reply came, else
 * the service's message.
 * @param {unknown} error
 */
export function failureLine (error) {
  if (globalThis.navigator?.onLine === false || isNoReply(error)) return OFFLINE_LINE
  return error instanceof Error ? error.message : String(error)
}

/**
 * One entry of the service's list as an `Invitation`, or null when it names no invitation.
 * @param {unknown} entry
 * @returns {Invitation | null}
 */
function readInvitation (entry) {
  if (typeof entry !== 'object' || entry === null) return null
  const { id, kind, title, role, from } = /** @type {Record<string, any>} */ (entry)
  if (text(id) === '') return null
  const sender = typeof from === 'object' && from !== null ? from : {}
  return {
    id,
    kind: kind === 'notebook' ? 'notebook' : 'note',
    title: text(title),
    role: role === 'viewer' ? 'viewer' : 'editor',
    from: { name: text(sender.name), email: text(sender.email) }
  }
}

/**
 * Fetches the invitations and redraws the main area. Never rejects: on any failure the previous
 * list stays, and the next sync that reports a change of invitations asks again.
 * @returns {Promise<void>}
 */
export async function loadInvites () {
  let invites
  try {
    invites = await apiRequest('GET', '/api/invites')
  } catch {
    return
  }
  if (!Array.isArray(invites)) return
  ui.pendingInvites = invites.map(readInvitation).filter(invite => invite !== null)
  forgetBanners()
  doors.renderMain()
}

/** @type {Map<string, HTMLElement>} each shown banner by the JSON text of its invitation */
const banners = new Map()

/** Drops the banners of invitations no longer listed. */
function forgetBanners () {
  const listed = new Set(ui.pendingInvites.map(invite => JSON.stringify(invite)))
  for (const key of banners.keys()) if (!listed.has(key)) banners.delete(key)
}

/**
 * The banner of one invitation, with "Decline" and "Accept". The main area is redrawn on every
 * store change, so the same invitation gets the same element back, keeping a pressed button's
 * focus and its disabled state while its request runs.
 * @param {Invitation} invite
 * @returns {HTMLElement}
 */
export function inviteBanner (invite) {
  const key = JSON.stringify(invite)
  let banner = banners.get(key)
  if (banner === undefined) {
    banner = buildBanner(invite)
    banners.set(key, banner)
  }
  return banner
}

/** @param {Invitation} invite */
function buildBanner (invite) {
  const sender = invite.from.name || invite.from.email
  const decline = /** @type {HTMLButtonElement} */ (el('button', { type: 'button', class: 'btn ghost sm' }, 'Decline'))
  const accept = /** @type {HTMLButtonElement} */ (el('button', { type: 'button', class: 'btn sm' }, 'Accept'))
  /** @param {'accept'|'decline'} answer */
  const reply = async answer => {
    decline.disabled = accept.disabled = true
    try {
      await apiRequest('POST', `/api/invites/${encodeURIComponent(invite.id)}/${answer}`)
    } catch (error) {
      toast(failureLine(error))
      decline.disabled = accept.disabled = false
      return
    }
    ui.pendingInvites = ui.pendingInvites.filter(entry => entry.id !== invite.id)
    forgetBanners()
    doors.renderMain()
    if (answer === 'accept') {
      toast((invite.kind === 'notebook' ? 'Notebook' : 'Note') + ' added')
      syncNow()
    }
  }
  decline.addEventListener('click', () => reply('decline'))
  accept.addEventListener('click', () => reply('accept'))
  // The sender's name and the title are someone else's text: each is isolated, so that what
  // they hold (direction marks and overrides) cannot reorder the sentence around them.
  return el('div', { class: 'banner' },
    icon(invite.kind === 'notebook' ? 'book' : 'people'),
    el('div', { class: 'banner-text' },
      el('b', {}, el('bdi', {}, closeBidi(sender))), ' shared ', invite.kind === 'notebook' ? 'the notebook' : 'the note', ' ',
      '"', el('bdi', {}, closeBidi(invite.title)), '"', ' with you (', invite.role === 'viewer' ? 'view only' : 'you can edit', ').'),
    el('div', { class: 'banner-actions' }, decline, accept))
}

// The main list shows the banners without importing this feature.
registerDoors({ inviteBanner })
