// The route tables of the two listeners: (method, path pattern) to handler, with what each needs.

import { appConfig, deleteSession, exchange, listSessions, logout, me } from './auth.js'
import { downloadFile, uploadFile } from './files.js'
import { getVersion, listVersions } from './history.js'
import { authorizePage, authorizeSubmit, discovery } from './identity.js'
import { MAX_FORM_BODY, MAX_SYNC_BODY } from './limits.js'
import { pushKey, pushSubscribe } from './push.js'
import {
  acceptInvite, cancelInvite, changeRole, declineInvite, getShare, invite, listInvites, removePerson,
} from './sharing.js'
import { deleteNote, getNote, pull, push } from './sync.js'

/** The notes service, under "/api/" and "/auth/". */
export const notesRoutes = [
  ['GET', '/api/me', me],
  ['GET', '/api/auth/app-config', appConfig, { auth: false }],
  ['POST', '/api/auth/app', exchange, { auth: false, body: 'json' }],
  ['POST', '/auth/logout', logout],
  ['POST', '/api/sync', push, { body: 'json', limit: MAX_SYNC_BODY }],
  ['GET', '/api/sync', pull],
  ['GET', '/api/notes/:id', getNote],
  ['DELETE', '/api/notes/:id', deleteNote],
  ['PUT', '/api/notes/:noteId/files/:fileId', uploadFile, { body: 'raw' }],
  ['GET', '/api/files/:id', downloadFile],
  ['GET', '/api/notes/:id/share', getShare('note')],
  ['POST', '/api/notes/:id/share', invite('note'), { body: 'json' }],
  ['PATCH', '/api/notes/:id/share/:sub', changeRole('note'), { body: 'json' }],
  ['DELETE', '/api/notes/:id/share/:sub', removePerson('note')],
  ['GET', '/api/notebooks/:id/share', getShare('notebook')],
  ['POST', '/api/notebooks/:id/share', invite('notebook'), { body: 'json' }],
  ['PATCH', '/api/notebooks/:id/share/:sub', changeRole('notebook'), { body: 'json' }],
  ['DELETE', '/api/notebooks/:id/share/:sub', removePerson('notebook')],
  ['GET', '/api/invites', listInvites],
  ['POST', '/api/invites/:id/accept', acceptInvite],
  ['POST', '/api/invites/:id/decline', declineInvite],
  ['DELETE', '/api/invites/:id', cancelInvite],
  ['GET', '/api/notes/:id/history', listVersions],
  ['GET', '/api/notes/:id/history/:versionId', getVersion],
  ['GET', '/api/sessions', listSessions],
  ['DELETE', '/api/sessions/:id', deleteSession],
  ['GET', '/api/push/key', pushKey],
  ['POST', '/api/push/subscribe', pushSubscribe, { body: 'json' }],
]

/** The identity stand-in. */
export const identityRoutes = [
  ['GET', '/.well-known/openid-configuration', discovery, { auth: false }],
  ['GET', '/oauth/v2/authorize', authorizePage, { auth: false }],
  ['POST', '/oauth/v2/authorize', authorizeSubmit, { auth: false, body: 'form', limit: MAX_FORM_BODY }],
]
