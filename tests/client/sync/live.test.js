// The live channel against a fake WebSocket (the real socket is covered by the tests against the
// stand-in); the fake lets each test open, close and feed the socket when it wants.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { acceptingService, installPage, loadSync } from './support.js'

/** Every socket made, newest last. */
let sockets

function fakeWebSocketClass () {
  return class FakeWebSocket extends EventTarget {
    constructor (url) {
      super()
      if (url.includes('bad')) throw new SyntaxError('The URL is invalid.')
      this.url = url
      this.readyState = 0
      this.sent = []
      sockets.push(this)
    }

    send (text) {
      if (this.readyState !== 1) throw new Error('send on a socket that is not open')
      this.sent.push(JSON.parse(text))
      this.raw = [...(this.raw ?? []), text]
    }

    serverOpens () {
      this.readyState = 1
      this.dispatchEvent(new Event('open'))
    }

    serverSends (data) {
      this.dispatchEvent(new MessageEvent('message', { data: typeof data === 'string' ? data : JSON.stringify(data) }))
    }

    drops () {
      this.readyState = 3
      this.dispatchEvent(new Event('close'))
    }
  }
}

let s
let storage

beforeEach(async () => {
  ;({ storage } = installPage())
  storage.setItem('tessik-notes-server', 'https://notes.example.com/')
  storage.setItem('tessik-notes-token', 'tok-1')
  sockets = []
  vi.stubGlobal('WebSocket', fakeWebSocketClass())
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
  s = await loadSync()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

const last = () => sockets[sockets.length - 1]

describe('the live address', () => {
  it.each([
    ['https', 'https://notes.example.com/', 'wss://notes.example.com/api/live'],
    ['http', 'http://127.0.0.1:8787', 'ws://127.0.0.1:8787/api/live']
  ])('turns %s into its socket scheme', (_, base, expected) => {
    storage.setItem('tessik-notes-server', base)
    expect(s.live.liveUrl()).toBe(expected)
  })
})

describe('frames', () => {
  it('sends auth then one open per note in the order opened, exactly as compact JSON', async () => {
    s.live.openLiveNote('n1')
    s.live.openLiveNote('n2')
    s.live.openLiveNote('n1')
    s.live.connectLive()
    s.live.connectLive()
    expect(sockets).toHaveLength(1)
    last().serverOpens()
    expect(last().raw).toEqual(['{"t":"auth","token":"tok-1"}', '{"t":"open","note":"n1"}', '{"t":"open","note":"n2"}'])
    s.live.openLiveNote('n3')
    s.live.closeLiveNote('n1')
    s.live.sendAwareness('n2', 'AAE=')
    expect(last().raw.slice(3)).toEqual(['{"t":"open","note":"n3"}', '{"t":"close","note":"n1"}', '{"t":"aw","note":"n2","d":"AAE="}'])
  })

  it('keeps notes opened and closed while disconnected for the next open, and drops presence', async () => {
    s.live.connectLive()
    s.live.openLiveNote('a')
    s.live.openLiveNote('b')
    s.live.closeLiveNote('a')
    s.live.sendAwareness('b', 'lost')
    expect(last().sent).toEqual([])
    last().serverOpens()
    expect(last().sent).toEqual([{ t: 'auth', token: 'tok-1' }, { t: 'open', note: 'b' }])
  })

  it('acts on hello, changed, aw and reminder, and ignores the rest', async () => {
    const awareness = vi.fn()
    const reminder = vi.fn()
    s.live.setSyncHandlers({ awareness, reminder })
    const service = acceptingService()
    s.live.connectLive()
    last().serverOpens()
    last().serverSends('not json')
    last().serverSends({ t: 'unknown' })
    last().serverSends('null')
    last().serverSends({ t: 'aw', note: 'n1', d: 'BASE64' })
    const due = { t: 'reminder', note: 'elsewhere', at: '2026-05-01T09:00:00.000Z', title: 'Call' }
    last().serverSends(due)
    expect(awareness).toHaveBeenCalledWith('n1', 'BASE64')
    expect(reminder).toHaveBeenCalledWith(due)
    expect(service.requests).toEqual([])
    last().serverSends({ t: 'hello' })
    vi.advanceTimersByTime(0)
    // A run takes seconds on a loaded machine; vi.waitFor gives up after one by default.
    await vi.waitFor(() => expect(s.engine.syncStatus().state).toBe('synced'), { timeout: 30000 })
    last().serverSends({ t: 'changed' })
    vi.advanceTimersByTime(0)
    await vi.waitFor(() => expect(service.requests.filter(r => r.method === 'GET')).toHaveLength(2), { timeout: 30000 })
  })

  it('replaces only the handlers given', () => {
    const first = vi.fn()
    const second = vi.fn()
    s.live.setSyncHandlers({ awareness: first, reminder: second })
    s.live.setSyncHandlers({ reminder: vi.fn() })
    s.live.connectLive()
    last().serverOpens()
    last().serverSends({ t: 'aw', note: 'x', d: 'y' })
    last().serverSends({ t: 'reminder', note: 'x' })
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).not.toHaveBeenCalled()
  })
})

describe('reconnecting', () => {
  /** Lets the current socket fail to connect and returns the wait before the next one. */
  function failAndMeasure () {
    const before = sockets.length
    last().drops()
    let waited = 0
    while (sockets.length === before) {
      vi.advanceTimersByTime(1000)
      waited += 1000
      if (waited > 120000) throw new Error('no reconnect')
    }
    return waited
  }

  it('backs off 1000 … 60000 ms and starts again at 1000 after an open', () => {
    s.live.connectLive()
    const waits = []
    for (let i = 0; i < 9; i++) waits.push(failAndMeasure())
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000])
    last().serverOpens()
    expect(failAndMeasure()).toBe(1000)
  })

  it('sends auth and the open notes again after the service restarts', () => {
    s.live.openLiveNote('first')
    s.live.openLiveNote('second')
    s.live.connectLive()
    last().serverOpens()
    last().drops()
    vi.advanceTimersByTime(1000)
    last().serverOpens()
    expect(sockets).toHaveLength(2)
    expect(last().sent).toEqual([{ t: 'auth', token: 'tok-1' }, { t: 'open', note: 'first' }, { t: 'open', note: 'second' }])
  })

  it('ends the attempts while offline and connects at once when the page comes back', async () => {
    acceptingService()
    await s.engine.startSync()
    expect(sockets).toHaveLength(1)
    vi.stubGlobal('navigator', { onLine: false })
    last().drops()
    vi.advanceTimersByTime(1000)
    expect(sockets).toHaveLength(1)
    vi.stubGlobal('navigator', { onLine: true })
    window.dispatchEvent(new Event('online'))
    expect(sockets).toHaveLength(2)
  })

  it('cancels a pending long wait when the page becomes visible', async () => {
    acceptingService()
    await s.engine.startSync()
    for (let i = 0; i < 7; i++) failAndMeasure()
    last().drops()
    const count = sockets.length
    document.dispatchEvent(new Event('visibilitychange'))
    expect(sockets).toHaveLength(count + 1)
    last().serverOpens()
    vi.advanceTimersByTime(60000)
    expect(sockets).toHaveLength(count + 1)
  })

  it('schedules nothing for an address that cannot be opened, and nothing for a replaced socket', () => {
    storage.setItem('tessik-notes-server', 'https://bad')
    s.live.connectLive()
    expect(sockets).toHaveLength(0)
    vi.advanceTimersByTime(120000)
    expect(sockets).toHaveLength(0)
    expect(vi.getTimerCount()).toBe(0)

    storage.setItem('tessik-notes-server', 'https://notes.example.com')
    s.live.connectLive()
    const closing = last()
    closing.serverOpens()
    closing.readyState = 2
    s.live.connectLive()
    expect(sockets).toHaveLength(2)
    closing.drops()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('ignores frames of a socket replaced while it was still closing', async () => {
    const { syncDoors } = await import('../../../client/sync/handlers.js')
    const scheduleSync = vi.spyOn(syncDoors, 'scheduleSync')
    const awareness = vi.fn()
    s.live.setSyncHandlers({ awareness })
    s.live.connectLive()
    const closing = last()
    closing.serverOpens()
    closing.readyState = 2
    s.live.connectLive()
    const current = last()
    closing.serverSends({ t: 'aw', note: 'old', d: 'OLD' })
    closing.serverSends({ t: 'hello' })
    expect(awareness).not.toHaveBeenCalled()
    expect(scheduleSync).not.toHaveBeenCalled()
    current.serverOpens()
    current.serverSends({ t: 'aw', note: 'new', d: 'NEW' })
    current.serverSends({ t: 'hello' })
    expect(awareness.mock.calls).toEqual([['new', 'NEW']])
    expect(scheduleSync.mock.calls).toEqual([[0]])
  })
})
