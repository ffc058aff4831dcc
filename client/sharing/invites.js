// The invitations waiting for the signed-in user.

import { apiRequest } from '../sync/api.js'
import { ui } from '../ui/state.js'
import { doors } from '../ui/doors.js'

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
  ui.pendingInvites = invites
  doors.renderMain()
}
