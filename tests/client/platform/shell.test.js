// The client side of the shell bridge. The bridge objects here are test doubles recording what
// the page asks; the real ones are put into the page by the shell and tested with it.

import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  isDesktop, isNative, isPhone, listenShellEvent, notificationId, notifyUser, openExternal,
  platformName, saveFile, shellInvoke
} from '../../../client/platform/shell.js'

/** A `__SHELL__` double whose `event.listen` keeps the handlers, keyed by event name. */
function fakeShell (answer = async () => null) {
  const handlers = new Map()
  return {
    core: { invoke: vi.fn(answer) },
    event: { listen: vi.fn(async (name, handler) => { handlers.set(name, handler); return () => {} }) },
    emit: (name, payload) => handlers.get(name)?.({ event: name, id: 1, payload })
  }
}

const fakeIpc = (answer = async () => null) => ({ invoke: vi.fn(answer) })

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('platform tests', () => {
  it.each([
    ['no bridge', {}, { desktop: false, native: false, name: 'web' }],
    ['only __SHELL_IPC__', { __SHELL_IPC__: fakeIpc() }, { desktop: true, native: true, name: 'desktop' }],
    ['only __SHELL__', { __SHELL__: fakeShell() }, { desktop: true, native: true, name: 'desktop' }],
    ['both', { __SHELL__: fakeShell(), __SHELL_IPC__: fakeIpc() }, { desktop: true, native: true, name: 'desktop' }]
  ])('%s', (_, globals, expected) => {
    for (const [name, value] of Object.entries(globals)) vi.stubGlobal(name, value)
    expect({ desktop: isDesktop(), native: isNative(), name: platformName() }).toEqual(expected)
    expect(isPhone()).toBe(false)
  })
})

describe('shellInvoke', () => {
  it('prefers core.invoke of __SHELL__ and hands its promise back', async () => {
    const shell = fakeShell(async () => 'from shell')
    const ipc = fakeIpc(async () => 'from ipc')
    vi.stubGlobal('__SHELL__', shell)
    vi.stubGlobal('__SHELL_IPC__', ipc)
    expect(await shellInvoke('app_info')).toBe('from shell')
    expect(shell.core.invoke).toHaveBeenCalledWith('app_info', {})
    expect(ipc.invoke).not.toHaveBeenCalled()
  })

  it('uses __SHELL_IPC__ alone, and passes a rejection on unchanged', async () => {
    const ipc = fakeIpc(() => Promise.reject('Sign-in was cancelled.'))
    vi.stubGlobal('__SHELL_IPC__', ipc)
    await expect(shellInvoke('sign_in', { url: 'https://id.example.com' })).rejects.toBe('Sign-in was cancelled.')
    expect(ipc.invoke).toHaveBeenCalledWith('sign_in', { url: 'https://id.example.com' })
  })

  it('fails at once without any bridge', async () => {
    await expect(shellInvoke('notify', {})).rejects.toThrow(Error)
  })
})

describe('listenShellEvent', () => {
  it('hands the payload of a shell event to the callback', async () => {
    const shell = fakeShell()
    vi.stubGlobal('__SHELL__', shell)
    const callback = vi.fn()
    listenShellEvent('quick-note', callback)
    expect(shell.event.listen).toHaveBeenCalledWith('quick-note', expect.any(Function))
    shell.emit('quick-note', null)
    expect(callback).toHaveBeenCalledWith(null)
  })

  it('does nothing with only __SHELL_IPC__ or on the web', () => {
    const ipc = fakeIpc()
    vi.stubGlobal('__SHELL_IPC__', ipc)
    expect(() => listenShellEvent('quick-list', () => {})).not.toThrow()
    expect(ipc.invoke).not.toHaveBeenCalled()
    vi.unstubAllGlobals()
    expect(() => listenShellEvent('quick-list', () => {})).not.toThrow()
  })
})

describe('the desktop commands', () => {
  it('notifies with title and body only, and resolves when the shell fails', async () => {
    const shell = fakeShell(() => Promise.reject('no notification service'))
    vi.stubGlobal('__SHELL__', shell)
    await expect(notifyUser('Reminder', 'Call the plumber', 'note-1@2026', 'note-1')).resolves.toBe(undefined)
    expect(shell.core.invoke).toHaveBeenCalledWith('notify', { title: 'Reminder', body: 'Call the plumber' })
  })

  it('opens links through the shell and swallows its failure', async () => {
    const shell = fakeShell(() => Promise.reject('refused'))
    vi.stubGlobal('__SHELL__', shell)
    await expect(openExternal('https://example.com/a?b=c')).resolves.toBe(undefined)
    expect(shell.core.invoke).toHaveBeenCalledWith('open_external', { url: 'https://example.com/a?b=c' })
  })

  it.each([
    ['some bytes', new Blob([Uint8Array.of(0, 1, 127, 128, 255)]), [0, 1, 127, 128, 255]],
    ['an empty blob', new Blob([]), []],
    ['text in UTF-8', new Blob(['é']), [0xc3, 0xa9]],
    ['bytes in hand', Uint8Array.of(80, 75, 3, 4), [80, 75, 3, 4]]
  ])('saves %s as their bytes under the name unchanged', async (_, file, bytes) => {
    const shell = fakeShell(async () => null)
    vi.stubGlobal('__SHELL__', shell)
    await expect(saveFile('Notes/é export.zip', file)).resolves.toBe(null)
    // The bridge turns the byte array into the JSON array of numbers the shell reads.
    expect(shell.core.invoke).toHaveBeenCalledWith('save_file', { name: 'Notes/é export.zip', bytes: Uint8Array.from(bytes) })
  })

  it('passes the shell\'s refusal of a save on to the caller', async () => {
    vi.stubGlobal('__SHELL__', fakeShell(() => Promise.reject('The file could not be written.')))
    await expect(saveFile('a.txt', new Blob(['x']))).rejects.toBe('The file could not be written.')
  })
})

describe('notificationId', () => {
  it.each([
    ['', 0],
    ['a', 97],
    ['ab', 3105],
    // 31-fold hashing wraps to signed 32 bits and the result is made positive.
    ['note-1@2026-05-01T09:00:00.000Z', Math.abs(javaHash('note-1@2026-05-01T09:00:00.000Z')) % 2000000000],
    ['😀', 0xd83d]
  ])('of %j is %i', (text, expected) => {
    expect(notificationId(text)).toBe(expected)
  })
})

/** The reference hash, written out the long way. */
function javaHash (text) {
  let h = 0
  for (const character of text) h = Number(BigInt.asIntN(32, BigInt(h) * 31n + BigInt(character.charCodeAt(0))))
  return h
}
