// Sharing of notes and notebooks by invitation. Only an owner shares, changes roles and removes
// people; anyone may leave what was shared with them; an invitation is taken up only by a
// signed-in account whose confirmed e-mail address is the one invited.

import { randomUUID } from 'node:crypto'
import { hasThroughNotebook, newChange, newPerson, refreshNoteAccess, refreshNotebookAccess } from './access.js'
import { documentTitle } from './documents.js'
import { httpError, json } from './http.js'
import { normaliseEmail } from './identity.js'
import { NOTE_GONE } from './sync.js'

const ROLES = ['editor', 'viewer']
const INVITE_GONE = "That invitation isn't there any more."
const THROUGH_NOTEBOOK = 'You have this note through a shared notebook. Leave the notebook instead.'

function noteTarget (db, id) {
  const note = db.noteMeta(id)
  if (!note) return null
  return {
    kind: 'note',
    id,
    owner: note.owner,
    gone: NOTE_GONE,
    roleOf: sub => db.noteRole(id, sub),
    memberRole: sub => db.noteMemberRole(id, sub),
    people: () => db.notePeople(id),
    putMember: (sub, role) => db.putNoteMember(id, sub, role),
    deleteMember: sub => db.deleteNoteMember(id, sub),
    refresh: change => refreshNoteAccess(db, id, change),
    title: () => documentTitle(db.noteDoc(id)) || 'Untitled note',
  }
}

function notebookTarget (db, id) {
  const notebook = db.notebook(id)
  if (!notebook) return null
  return {
    kind: 'notebook',
    id,
    owner: notebook.owner,
    gone: "That notebook isn't there any more.",
    roleOf: sub => db.notebookRole(id, sub),
    memberRole: sub => db.notebookMemberRole(id, sub),
    people: () => db.notebookPeople(id),
    putMember: (sub, role) => db.putNotebookMember(id, sub, role),
    deleteMember: sub => db.deleteNotebookMember(id, sub),
    refresh: change => refreshNotebookAccess(db, id, change),
    title: () => {
      const name = JSON.parse(notebook.f).name?.v
      return typeof name === 'string' && name !== '' ? name : 'Notebook'
    },
  }
}

const findTarget = (db, kind, id) => (kind === 'note' ? noteTarget(db, id) : notebookTarget(db, id))

/** The target with the caller's role on it; someone without access learns only that it is gone. */
function targetFor (service, kind, id, sub) {
  const target = findTarget(service.db, kind, id)
  const role = target?.roleOf(sub)
  if (!role) throw httpError(404, kind === 'note' ? NOTE_GONE : "That notebook isn't there any more.")
  return { ...target, role }
}

function shareInfo (service, target, sub) {
  const canShare = target.role === 'owner'
  return {
    canShare,
    people: target.people().filter(row => row.sub !== target.owner).map(row => newPerson(row, sub)),
    // Pending addresses are the sharer's business only.
    invites: canShare ? service.db.invitesOfItem(target.kind, target.id) : [],
  }
}

function checkRole (role) {
  if (!ROLES.includes(role)) throw httpError(400, 'The role must be editor or viewer.')
  return role
}

/** Someone named in a path who is not a direct member: through a notebook, or not there at all. */
function notMember (target, sub) {
  if (target.roleOf(sub)) {
    return httpError(409, `They have this ${target.kind} through a shared notebook, so it can't be changed here.`)
  }
  return httpError(404, `That person isn't on this ${target.kind}.`)
}

/** GET …/share: the `ShareInfo`. */
export const getShare = kind => async (request, service) =>
  json(shareInfo(service, targetFor(service, kind, request.params.id, request.user.sub), request.user.sub))

/** POST …/share {email, role}: invites an address. */
export const invite = kind => async (request, service) => {
  const { db } = service
  const { user } = request
  const target = targetFor(service, kind, request.params.id, user.sub)
  if (target.role !== 'owner') throw httpError(403, `Only the ${kind}'s owner can share it.`)
  const email = normaliseEmail(request.body.email)
  if (!email) throw httpError(400, "That doesn't look like an email address.")
  const role = checkRole(request.body.role)
  if (email === user.email) throw httpError(400, "That's your own email address.")
  const invitee = db.userByEmail(email)
  if (invitee && invitee.sub === target.owner) throw httpError(400, `That's the ${kind}'s owner.`)
  if (invitee && target.memberRole(invitee.sub)) throw httpError(409, `They already have this ${kind}.`)
  const change = newChange(request.session.id)
  db.write(() => {
    const title = target.title()
    const pending = db.inviteFor(kind, target.id, email)
    if (pending) {
      db.setInviteRole(role, user.sub, title, pending.id)
    } else {
      db.insertInvite({ id: randomUUID(), kind, item: target.id, email, role, sender: user.sub, title, created: service.clock.now() })
    }
    db.touchInvites(email, db.nextSeq())
  })
  if (invitee) change.subs.add(invitee.sub)
  service.live.publish(change)
  return json(shareInfo(service, target, user.sub))
}

/** PATCH …/share/:sub {role}: the owner changes someone's role. */
export const changeRole = kind => async (request, service) => {
  const { user } = request
  const target = targetFor(service, kind, request.params.id, user.sub)
  if (target.role !== 'owner') throw httpError(403, `Only the ${kind}'s owner can change what people can do.`)
  const role = checkRole(request.body.role)
  const person = request.params.sub
  if (person === target.owner) throw httpError(400, "The owner's role can't be changed.")
  if (!target.memberRole(person)) throw notMember(target, person)
  const change = newChange(request.session.id)
  service.db.write(() => {
    target.putMember(person, role)
    target.refresh(change)
  })
  service.live.publish(change)
  return json({ ok: true })
}

/** DELETE …/share/:sub: the owner removes someone, or a person leaves (their own sub). */
export const removePerson = kind => async (request, service) => {
  const { user } = request
  const target = targetFor(service, kind, request.params.id, user.sub)
  const person = request.params.sub
  if (person === user.sub) {
    if (target.role === 'owner') throw httpError(400, `You own this ${kind}, so you can't leave it.`)
    // Leaving a note that a shared notebook gives them as well would change nothing they see.
    if (!target.memberRole(person) || (kind === 'note' && hasThroughNotebook(service.db, target.id, person))) {
      throw httpError(409, THROUGH_NOTEBOOK)
    }
  } else {
    if (target.role !== 'owner') throw httpError(403, `Only the ${kind}'s owner can remove people.`)
    if (person === target.owner) throw httpError(400, "The owner can't be removed.")
    if (!target.memberRole(person)) throw notMember(target, person)
  }
  const change = newChange(request.session.id)
  service.db.write(() => {
    target.deleteMember(person)
    target.refresh(change)
  })
  service.live.publish(change)
  return json({ ok: true })
}

const isInvitee = (user, row) => user.email_verified === 1 && user.email === row.email

function checkInvitee (user, row) {
  if (user.email_verified !== 1) throw httpError(403, 'Please confirm your email address before taking up invitations.')
  if (user.email !== row.email) throw httpError(403, 'This invitation was sent to another email address.')
}

/** GET /api/invites: the invitations waiting for the caller's confirmed address. */
export async function listInvites (request, service) {
  const { user } = request
  if (user.email_verified !== 1) return json([])
  return json(service.db.invitesOfEmail(user.email).map(row => ({
    id: row.id,
    kind: row.kind,
    title: row.title,
    role: row.role,
    from: { name: row.from_name ?? '', email: row.from_email ?? '' },
  })))
}

/** POST /api/invites/:id/accept */
export async function acceptInvite (request, service) {
  const { db } = service
  const { user } = request
  const row = db.invite(request.params.id)
  if (!row) throw httpError(404, INVITE_GONE)
  checkInvitee(user, row)
  const target = findTarget(db, row.kind, row.item)
  const change = newChange(request.session.id)
  db.write(() => {
    db.deleteInvite(row.id)
    db.touchInvites(row.email, db.nextSeq())
    if (!target || target.owner === user.sub) return
    target.putMember(user.sub, row.role)
    target.refresh(change)
  })
  change.subs.add(user.sub)
  service.live.publish(change)
  if (!target) throw httpError(404, row.kind === 'note' ? NOTE_GONE : "That notebook isn't there any more.")
  return json({ ok: true })
}

/** POST /api/invites/:id/decline */
export async function declineInvite (request, service) {
  const { db } = service
  const row = db.invite(request.params.id)
  if (!row) throw httpError(404, INVITE_GONE)
  checkInvitee(request.user, row)
  db.write(() => {
    db.deleteInvite(row.id)
    db.touchInvites(row.email, db.nextSeq())
  })
  const change = newChange(request.session.id)
  change.subs.add(request.user.sub)
  service.live.publish(change)
  return json({ ok: true })
}

/** DELETE /api/invites/:id: the sharer cancels an invitation (the invitee may drop it too). */
export async function cancelInvite (request, service) {
  const { db } = service
  const { user } = request
  const row = db.invite(request.params.id)
  const target = row && findTarget(db, row.kind, row.item)
  const allowed = row && (isInvitee(user, row) || row.sender === user.sub || target?.owner === user.sub)
  if (!allowed) throw httpError(404, INVITE_GONE)
  db.write(() => {
    db.deleteInvite(row.id)
    db.touchInvites(row.email, db.nextSeq())
  })
  const change = newChange(request.session.id)
  const invitee = db.userByEmail(row.email)
  if (invitee) change.subs.add(invitee.sub)
  service.live.publish(change)
  return json({ ok: true })
}
