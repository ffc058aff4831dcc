// Route parsing, view hashes and the sync button's titles: the app shell's pure decisions.

import { describe, expect, it } from 'vitest'
import { parseRoute, routeView, syncTitle, viewHash } from '../../../client/ui/shell.js'

const viewOf = hash => routeView(parseRoute(hash))

describe('routes', () => {
  it.each([
    ['#/notes', { kind: 'notes' }],
    ['#/reminders', { kind: 'reminders' }],
    ['#/untagged', { kind: 'untagged' }],
    ['#/shared', { kind: 'shared' }],
    ['#/archive', { kind: 'archive' }],
    ['#/bin', { kind: 'bin' }],
    ['#/notebook/nb-1', { kind: 'notebook', id: 'nb-1' }],
    ['#/tag/work', { kind: 'tag', id: 'work' }],
    ['#/tag/a%2Fb', { kind: 'tag', id: 'a/b' }],
    ['#/tag/a/b', { kind: 'tag', id: 'a/b' }],
    ['#/tag/50%25%20off', { kind: 'tag', id: '50% off' }],
    ['#notes', { kind: 'notes' }],
    ['#//notes', { kind: 'notes' }],
    ['#/notebook/', { kind: 'notes' }],
    ['#/notebook', { kind: 'notes' }],
    ['#/tag/', { kind: 'notes' }],
    ['#/note/', { kind: 'notes' }],
    ['#/tag/%E0%A4%A', { kind: 'notes' }],
    ['#/%', { kind: 'notes' }],
    ['#/Notes', { kind: 'notes' }],
    ['#/nowhere', { kind: 'notes' }],
    ['#/', { kind: 'notes' }],
    ['#', { kind: 'notes' }],
    ['', { kind: 'notes' }]
  ])('%s shows %o', (hash, view) => {
    expect(viewOf(hash)).toEqual(view)
  })

  it.each([
    ['#/note/n-1', 'note', 'n-1'],
    ['#/new', 'new', ''],
    ['#/new-list', 'new-list', ''],
    ['#/settings', 'settings', '']
  ])('%s opens over the view (%s)', (hash, word, arg) => {
    expect(parseRoute(hash)).toEqual({ word, arg })
    expect(viewOf(hash)).toBeNull()
  })

  it('gives every view a hash that routes back to exactly that view', () => {
    const views = [
      { kind: 'notes' }, { kind: 'reminders' }, { kind: 'untagged' }, { kind: 'shared' },
      { kind: 'archive' }, { kind: 'bin' }, { kind: 'notebook', id: '5b0c7a52-1f0e-4a53-9d1f-3c2f0e6d8a11' },
      ...['a/b', '100%', 'two words', 'x#y', 'über', '%E0%A4%A', '/'].map(id => ({ kind: 'tag', id }))
    ]
    for (const view of views) expect(viewOf(viewHash(view)), viewHash(view)).toEqual(view)
    expect(viewHash({ kind: 'notes' })).toBe('#/notes')
    expect(viewHash({ kind: 'tag', id: 'a/b' })).toBe('#/tag/a%2Fb')
  })
})

describe('sync button titles', () => {
  it.each([
    ['synced', '', 'Synced', 'cloudOk'],
    ['syncing', '', 'Syncing…', 'sync'],
    ['offline', '', "Offline: changes are kept on this device and sync when you're back online", 'cloudOff'],
    ['error', 'signed-out', 'Signed out: sign in again to sync', 'cloudOff'],
    ['error', 'The server said 500.', 'Sync problem: The server said 500.', 'cloudOff']
  ])('%s %s', (state, detail, title, iconName) => {
    expect(syncTitle(state, detail)).toEqual({ title, icon: iconName })
  })
})
