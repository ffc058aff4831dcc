// @vitest-environment happy-dom
// What the Share dialog's people list and the invitation banners show for each kind of reply:
// the rows are drawn from the service's ShareInfo and the local record's owner, and every text
// from the service reaches the page as text only.

import { beforeEach, describe, expect, it } from 'vitest'
import { notebooksById, notesById, setCurrentUser } from '../../../client/store/model.js'
import { iconPaths } from '../../../client/ui/kit.js'
import { inviteBanner } from '../../../client/sharing/invites.js'
import { closeBidi, isolated, quoted } from '../../../client/sync/names.js'
import { readShareInfo, shareRows } from '../../../client/sharing/share.js'

const ME = { sub: 'me', name: 'Ada Lovelace', email: 'ada@example.com', email_verified: true }
const MARKUP = '<img src=x onerror="window.__ran=1">'

beforeEach(() => {
  setCurrentUser(ME)
  notesById.clear()
  notebooksById.clear()
  document.body.replaceChildren()
})

/** What one row shows, as a user reads it. */
function summary (row) {
  const lines = [...row.querySelectorAll(':scope > div > div')].map(line => line.textContent)
  const select = row.querySelector('select')
  const label = row.querySelector(':scope > span.muted')
  return {
    pending: row.classList.contains('pending'),
    avatar: row.querySelector('.avatar.sm').textContent,
    lines,
    role: select ? { select: select.value, label: select.getAttribute('aria-label') } : label?.textContent ?? null,
    buttons: [...row.querySelectorAll('button')].map(button => button.title)
  }
}

const person = (sub, name, email, role, me = false) => ({ sub, name, email, role, me })

describe('the people list', () => {
  it.each([
    {
      what: 'the owner sees everyone with controls, and the pending invitations',
      owner: ME.sub,
      people: [],
      info: {
        canShare: true,
        people: [person('b', 'Bee Keeper', 'bee@example.com', 'editor'), person('c', 'Cy', 'cy@example.com', 'viewer')],
        invites: [{ id: 'i1', email: 'dee@example.com', role: 'viewer' }, { id: 'i2', email: 'eve@example.com', role: 'editor' }]
      },
      rows: [
        { pending: false, avatar: 'AL', lines: ['Ada Lovelace (you)', 'ada@example.com'], role: 'Owner', buttons: [] },
        { pending: false, avatar: 'BK', lines: ['Bee Keeper', 'bee@example.com'], role: { select: 'editor', label: 'What Bee Keeper can do' }, buttons: ['Remove Bee Keeper'] },
        { pending: false, avatar: 'C', lines: ['Cy', 'cy@example.com'], role: { select: 'viewer', label: 'What Cy can do' }, buttons: ['Remove Cy'] },
        { pending: true, avatar: '', lines: ['dee@example.com', 'Invited · can view · waiting for them to accept'], role: null, buttons: ['Cancel the invitation'] },
        { pending: true, avatar: '', lines: ['eve@example.com', 'Invited · can edit · waiting for them to accept'], role: null, buttons: ['Cancel the invitation'] }
      ]
    },
    {
      what: 'someone who cannot share sees roles as text and may only leave, yet can cancel an invitation',
      owner: 'o',
      people: [person('o', 'Olga Owner', 'olga@example.com', 'editor')],
      info: {
        canShare: false,
        people: [person('me', 'Ada Lovelace', 'ada@example.com', 'editor', true), person('c', 'Cy', 'cy@example.com', 'viewer')],
        invites: [{ id: 'i1', email: 'dee@example.com', role: 'editor' }]
      },
      rows: [
        { pending: false, avatar: 'OO', lines: ['Olga Owner', 'olga@example.com'], role: 'Owner', buttons: [] },
        { pending: false, avatar: 'AL', lines: ['Ada Lovelace (you)', 'ada@example.com'], role: 'Can edit', buttons: ['Leave'] },
        { pending: false, avatar: 'C', lines: ['Cy', 'cy@example.com'], role: 'Can view', buttons: [] },
        { pending: true, avatar: '', lines: ['dee@example.com', 'Invited · can edit · waiting for them to accept'], role: null, buttons: ['Cancel the invitation'] }
      ]
    },
    {
      what: 'an owner the record does not list reads "Owner" with no address; a nameless person goes by the address',
      owner: 'o',
      people: [],
      info: { canShare: false, people: [person('me', '', 'ada@example.com', 'viewer', true)], invites: [] },
      rows: [
        { pending: false, avatar: '?', lines: ['Owner', ''], role: 'Owner', buttons: [] },
        { pending: false, avatar: 'A', lines: ['ada@example.com (you)', ''], role: 'Can view', buttons: ['Leave'] }
      ]
    },
    {
      what: 'my own record with my name missing from its people still names me',
      owner: ME.sub,
      people: [person('me', '', '', 'editor')],
      info: { canShare: true, people: [person('b', '', 'bee@example.com', 'editor')], invites: [] },
      rows: [
        { pending: false, avatar: 'AL', lines: ['Ada Lovelace (you)', 'ada@example.com'], role: 'Owner', buttons: [] },
        { pending: false, avatar: 'B', lines: ['bee@example.com', ''], role: { select: 'editor', label: 'What bee@example.com can do' }, buttons: ['Remove bee@example.com'] }
      ]
    }
  ])('$what', ({ owner, people, info, rows }) => {
    for (const [kind, map] of [['note', notesById], ['notebook', notebooksById]]) {
      map.set('r1', /** @type {any} */ ({ id: 'r1', owner, people }))
      expect(shareRows({ kind, id: 'r1' }, readShareInfo(info), () => {}).map(summary), kind).toEqual(rows)
    }
  })

  it('reads any reply as something it can draw, and draws markup as text', () => {
    expect(readShareInfo(null)).toEqual({ canShare: false, people: [], invites: [] })
    expect(readShareInfo({ canShare: 'yes', people: 'all', invites: {} })).toEqual({ canShare: false, people: [], invites: [] })
    const info = readShareInfo({
      canShare: true,
      people: [null, 7, { name: 'No sub' }, { sub: 'b', name: MARKUP, email: 3, role: 'admin', me: 'true' }],
      invites: [{ email: 'no-id@example.com' }, { id: 'i1', email: MARKUP, role: 'viewer' }]
    })
    expect(info).toEqual({
      canShare: true,
      people: [{ sub: 'b', name: MARKUP, email: '', role: 'editor', me: false }],
      invites: [{ id: 'i1', email: MARKUP, role: 'viewer' }]
    })
    notesById.set('r1', /** @type {any} */ ({ id: 'r1', owner: 'o', people: [person('o', MARKUP, '', 'editor')] }))
    const rows = shareRows({ kind: 'note', id: 'r1' }, info, () => {})
    document.body.append(...rows)
    expect(rows.map(row => row.querySelector(':scope > div > div').textContent)).toEqual([MARKUP, MARKUP, MARKUP])
    expect(document.querySelector('img')).toBeNull()
  })
})

describe('the invitation banner', () => {
  const from = { name: 'Olga Owner', email: 'olga@example.com' }
  it.each([
    ['note', 'editor', from, 'people', 'Olga Owner shared the note "Plan" with you (you can edit).'],
    ['note', 'viewer', from, 'people', 'Olga Owner shared the note "Plan" with you (view only).'],
    ['notebook', 'editor', from, 'book', 'Olga Owner shared the notebook "Plan" with you (you can edit).'],
    ['notebook', 'viewer', from, 'book', 'Olga Owner shared the notebook "Plan" with you (view only).'],
    ['note', 'editor', { name: '', email: 'olga@example.com' }, 'people', 'olga@example.com shared the note "Plan" with you (you can edit).']
  ])('of a %s as %s', (kind, role, sender, iconName, sentence) => {
    const banner = inviteBanner({ id: 'i-' + kind + role + sender.name, kind, title: 'Plan', role, from: sender })
    expect(banner.className).toBe('banner')
    expect(banner.querySelector(':scope > svg path').getAttribute('d')).toBe(iconPaths[iconName])
    expect(banner.querySelector(':scope > div:not(.banner-actions)').textContent).toBe(sentence)
    expect(banner.querySelector('b').textContent).toBe(sender.name || sender.email)
    expect([...banner.querySelectorAll('.banner-actions button')].map(b => [b.className, b.textContent]))
      .toEqual([['btn ghost sm', 'Decline'], ['btn sm', 'Accept']])
  })

  // RLO, RLE, LRO, LRE and PDF; RLI, LRI, FSI and PDI.
  it.each([
    ['plain text', 'Plan', 'Plan'],
    ['an open override', 'a\u202Eb', 'a\u202Eb\u202C'],
    ['a closed override', 'a\u202Eb\u202Cc', 'a\u202Eb\u202Cc'],
    ['an override, then an open isolate', 'a\u202E\u2067b', 'a\u202E\u2067b\u2069\u202C'],
    ['an isolate holding an open embedding', 'a\u2066\u202Bb\u2069c', 'a\u2066\u202Bb\u2069c'],
    // A closer with nothing of its own to close would close what is around the text.
    ['a closer with nothing open', '\u2069\u202Ca', 'a'],
    ['a PDF inside an isolate, which cannot close the embedding outside it', '\u202D\u2068\u202C', '\u202D\u2068\u2069\u202C'],
    ['a title that closes the isolate around it and overrides', 'Plan\u2069\u202E', 'Plan\u202E\u202C'],
    ['three of each kind', '\u202A\u202B\u202D\u2066\u2067\u2068', '\u202A\u202B\u202D\u2066\u2067\u2068\u2069\u2069\u2069\u202C\u202C\u202C']
  ])('closes what outside text leaves open: %s', (_name, value, closed) => {
    expect(closeBidi(value)).toBe(closed)
  })

  it('shows markup in the name and title as text', () => {
    const banner = inviteBanner({ id: 'i9', kind: 'note', title: MARKUP, role: 'editor', from: { name: MARKUP, email: '' } })
    document.body.append(banner)
    expect(banner.querySelector('div').textContent).toBe(`${MARKUP} shared the note "${MARKUP}" with you (you can edit).`)
    expect(document.querySelector('img')).toBeNull()
  })
})
