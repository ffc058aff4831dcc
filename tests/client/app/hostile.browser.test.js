// Hostile collaborators and a hostile service, against the real client in Debian's Chromium. The
// user signs in as an owner whose note is shared with a second person, who edits it, and with an
// attacker, who sends what a broken or hostile client could: presence frames and documents through
// the real stand-in. What the stand-in refuses to store is then served by a small service of this
// test's own, standing in for a broken one. The desktop shell cannot run here; its bridge is a
// test double that answers every command with null.

import http from 'node:http'
import path from 'node:path'
import * as Y from 'yjs'
import * as encoding from 'lib0/encoding'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { launchChromium, serveTestPage, watchErrors } from '../support/browser.js'
import { b64, device, fromB64, liveSocket, makeUser, startStandIn } from '../../service/helpers.js'
import { nestQuotes } from '../store/helpers.js'
import { MAX_BODY_BLOCKS, MAX_BODY_DEPTH, MAX_BODY_RUNS } from '../../../client/editor/limits.js'

const HERE = import.meta.dirname
const WAIT = { timeout: 30_000 }
const SHELL_DOUBLE = `window.__SHELL__ = { core: { invoke: async () => null }, event: { listen: async () => () => {} } }
window.__SHELL_IPC__ = { invoke: async () => null }`

let testPage, pageOrigin, browser, standIn

beforeAll(async () => {
  testPage = await serveTestPage({ root: path.join(HERE, 'browser'), input: path.join(HERE, 'browser/page.html'), folders: ['img'] })
  pageOrigin = testPage.origin
  standIn = await startStandIn({ allowOrigins: [pageOrigin] })
})

afterAll(async () => {
  await standIn?.close()
  await testPage?.close()
})

afterEach(async () => {
  await browser?.close()
  browser = undefined
})

/** The app signed in with `token` against the service at `base`; answers the page and its errors. */
async function openApp (base, token) {
  browser = await launchChromium({ viewport: { width: 1200, height: 800 } })
  await browser.context.addInitScript(SHELL_DOUBLE)
  await browser.context.addInitScript(([server, key]) => {
    localStorage.setItem('tessik-notes-server', server)
    localStorage.setItem('tessik-notes-token', key)
  }, [base, token])
  const page = await browser.context.newPage()
  const errors = watchErrors(page)
  await page.goto(pageOrigin + '/page.html')
  await page.waitForSelector('header.topbar', WAIT)
  return { page, errors }
}

/** A document update made on `doc` by `change`. */
function updateOf (doc, change) {
  const before = Y.encodeStateVector(doc)
  change(doc)
  return Y.encodeStateAsUpdate(doc, before)
}

/** Inserts `text` at the end of the first paragraph of the body. */
const appendText = text => doc => {
  const paragraph = doc.getXmlFragment('body').get(0)
  const run = paragraph.get(0)
  run.insert(run.length, text)
}

/** The plain text of the body of a note as the service holds it. */
async function serviceBody (who, id) {
  const note = (await who.get(`/api/notes/${id}`)).body
  const doc = new Y.Doc()
  for (const update of note.updates) Y.applyUpdate(doc, fromB64(update))
  const texts = []
  const stack = [doc.getXmlFragment('body')]
  while (stack.length > 0) {
    const node = stack.pop()
    if (node instanceof Y.XmlText) texts.push(node.toDelta().map(op => op.insert).join(''))
    else stack.push(...node.toArray().reverse())
  }
  return texts.join('\n')
}

/** An owner with a shared note holding one paragraph, and two more people who edit it. */
async function sharedNote () {
  const [owner, friend, attacker] = await Promise.all([0, 1, 2].map(async () => device(standIn.notesUrl, await makeUser(standIn.notesUrl))))
  const id = crypto.randomUUID()
  const doc = new Y.Doc()
  const update = updateOf(doc, d => {
    d.getText('title').insert(0, 'Shared')
    const paragraph = new Y.XmlElement('paragraph')
    d.getXmlFragment('body').insert(0, [paragraph])
    paragraph.insert(0, [new Y.XmlText('start')])
  })
  const t = Date.now()
  const f = { kind: { v: 'note', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } }
  expect((await owner.push([{ id, f, u: {}, updates: [b64(update)] }])).body.ok).toEqual([id])
  for (const guest of [friend, attacker]) {
    expect((await owner.post(`/api/notes/${id}/share`, { email: guest.user.email, role: 'editor' })).status).toBe(200)
    const invite = (await guest.get('/api/invites')).body.at(-1)
    expect((await guest.post(`/api/invites/${invite.id}/accept`)).status).toBe(200)
  }
  return { owner, friend, attacker, id, doc }
}

/** Opens the note in the page's editor once sync has brought it. */
async function openNote (page, id) {
  await page.waitForFunction(noteId => window.__test.store.notesById.has(noteId), id, WAIT)
  await page.evaluate(noteId => { location.hash = '#/note/' + noteId }, id)
  await page.waitForSelector('.editor-panel .prose .ProseMirror', WAIT)
}

const editorText = page => page.evaluate(() => document.querySelector('.editor-panel .ProseMirror').textContent)

/** Base64 of a one-entry awareness update. */
function awarenessFrame (client, clock, state) {
  const encoder = encoding.createEncoder()
  encoding.writeVarUint(encoder, 1)
  encoding.writeVarUint(encoder, client)
  encoding.writeVarUint(encoder, clock)
  encoding.writeVarString(encoder, JSON.stringify(state))
  return b64(encoding.toUint8Array(encoder))
}

/** Types at the end of the open editor's first paragraph. */
async function typeAtEnd (page, text) {
  await page.click('.editor-panel .ProseMirror p')
  await page.keyboard.press('End')
  await page.keyboard.type(text)
}

// Each test builds large documents and pages; on a loaded machine that takes its time.
const SLOW = { timeout: 300_000 }

describe('hostile participants of a shared note, through the real stand-in', SLOW, () => {
  it('presence frames whose caret names nothing lose no one\'s edit', async () => {
    const { owner, friend, attacker, id, doc } = await sharedNote()
    const { page, errors } = await openApp(standIn.notesUrl, owner.user.token)
    await openNote(page, id)
    expect(await editorText(page)).toBe('start')

    const socket = await liveSocket(standIn.notesUrl, attacker.user.token)
    socket.send({ t: 'open', note: id })
    await socket.sync()
    const nowhere = { type: null, item: null, tname: null, assoc: 0 }
    const mallory = { name: 'Mallory', color: '#000000' }
    const peerHeld = () => page.evaluate(noteId => window.__test.awarenessByNote.get(noteId).getStates().has(4242), id)
    // The first frame makes the attacker known; the later ones carry a caret that names nothing,
    // and the page drops the attacker's state for them.
    socket.send({ t: 'aw', note: id, d: awarenessFrame(4242, 1, { user: mallory, cursor: null }) })
    await expect.poll(peerHeld, WAIT).toBe(true)
    for (let clock = 2; clock <= 5; clock++) {
      socket.send({ t: 'aw', note: id, d: awarenessFrame(4242, clock, { user: mallory, cursor: { anchor: nowhere, head: nowhere } }) })
    }
    await expect.poll(peerHeld, WAIT).toBe(false)

    // Meanwhile the friend edits; the change reaches the open editor through sync.
    const friendDoc = new Y.Doc()
    Y.applyUpdate(friendDoc, Y.encodeStateAsUpdate(doc))
    const edit = updateOf(friendDoc, appendText(' friend'))
    expect((await friend.push([{ id, updates: [b64(edit)] }])).body.ok).toEqual([id])
    await page.evaluate(() => window.__test.sync.syncNow())
    await page.waitForFunction(() => document.querySelector('.editor-panel .ProseMirror').textContent === 'start friend', null, WAIT)

    // More broken frames, then the user types: the friend's edit stays, in the page and on the service.
    socket.send({ t: 'aw', note: id, d: awarenessFrame(4242, 6, { user: { name: 'Mallory', color: '#000000' }, cursor: { anchor: nowhere, head: nowhere } }) })
    await typeAtEnd(page, ' mine')
    expect(await editorText(page)).toBe('start friend mine')
    await page.evaluate(() => window.__test.sync.syncNow())
    await expect.poll(() => serviceBody(owner, id), WAIT).toBe('start friend mine')
    expect(await page.evaluate(() => document.querySelector('.collaboration-carets__caret') === null)).toBe(true)
    socket.ws.close()
    expect(errors.filter(text => !text.startsWith('Failed to load resource'))).toEqual([])
  })

  it.each([
    ['a body as deep as the editor shows', MAX_BODY_DEPTH - 1, 200],
    ['a body 5000 quotes deep', 5000, 400],
    ['a body 50000 quotes deep', 50000, 400]
  ])('%s from the attacker: stored only when the editor can show it, and the friend\'s edit survives', async (_what, depth, expected) => {
    const { owner, friend, attacker, id, doc } = await sharedNote()
    // The attacker wraps the paragraph in quotes, built top down in a copy of the document.
    const attackerDoc = new Y.Doc()
    Y.applyUpdate(attackerDoc, Y.encodeStateAsUpdate(doc))
    const deep = updateOf(attackerDoc, d => d.transact(() => {
      let parent = d.getXmlFragment('body')
      for (let level = 0; level < depth; level++) {
        const quote = new Y.XmlElement('blockquote')
        parent.insert(parent.length, [quote])
        parent = quote
      }
      const paragraph = new Y.XmlElement('paragraph')
      parent.insert(0, [paragraph])
      paragraph.insert(0, [new Y.XmlText('deep')])
    }))
    const pushed = await attacker.push([{ id, updates: [b64(deep)] }])
    expect(pushed.body.errors.length === 0 ? 200 : pushed.body.errors[0].status).toBe(expected)

    const friendDoc = new Y.Doc()
    Y.applyUpdate(friendDoc, Y.encodeStateAsUpdate(doc))
    expect((await friend.push([{ id, updates: [b64(updateOf(friendDoc, appendText(' friend')))] }])).body.ok).toEqual([id])

    const { page, errors } = await openApp(standIn.notesUrl, owner.user.token)
    await openNote(page, id)
    await page.waitForFunction(() => document.querySelector('.editor-panel .ProseMirror p').textContent === 'start friend', null, WAIT)
    await typeAtEnd(page, ' mine')
    await page.evaluate(() => window.__test.sync.syncNow())
    await expect.poll(async () => (await serviceBody(owner, id)).split('\n')[0], WAIT).toBe('start friend mine')
    if (expected === 200) expect(await serviceBody(owner, id)).toBe('start friend mine\ndeep')
    // The service has the change before the run that sent it has ended.
    await expect.poll(() => page.evaluate(() => window.__test.sync.syncStatus().state), WAIT).toBe('synced')
    expect(errors.filter(text => !text.startsWith('Failed to load resource'))).toEqual([])
  })

  it.each([
    ['a register time at the end of time', { colour: { v: 'red', t: 2 ** 53 - 1 } }],
    ['a time that is not a number', { colour: { v: 'red', t: 'soon' } }],
    ['a null register', { colour: null }]
  ])('%s from the attacker is refused, and the note\'s fields stay the user\'s to change', async (_what, f) => {
    const { owner, attacker, id } = await sharedNote()
    const pushed = await attacker.push([{ id, f }])
    expect(pushed.body.errors.map(error => error.status)).toEqual([400])
    const { page } = await openApp(standIn.notesUrl, owner.user.token)
    await page.waitForFunction(noteId => window.__test.store.notesById.has(noteId), id, WAIT)
    await page.evaluate(noteId => {
      const { store } = window.__test
      store.setSharedField(store.notesById.get(noteId), 'colour', 'blue')
      return window.__test.sync.syncNow()
    }, id)
    await expect.poll(async () => (await owner.get(`/api/notes/${id}`)).body.f.colour.v, WAIT).toBe('blue')
    // The service has the change before the run that sent it has ended.
    await expect.poll(() => page.evaluate(() => window.__test.sync.syncStatus().state), WAIT).toBe('synced')
  })
})

/**
 * A service of this test's own that answers the client's calls with what the stand-in never
 * sends: every note of `notes` on the first pull page, whole, and each again when asked for.
 */
async function hostileService (notes, me) {
  const pushes = []
  const server = http.createServer((request, response) => {
    const cors = { 'access-control-allow-origin': pageOrigin, 'access-control-allow-headers': 'authorization, content-type', 'access-control-allow-methods': 'GET, POST, PUT, DELETE' }
    const answer = (status, body) => {
      response.writeHead(status, { ...cors, 'content-type': 'application/json' })
      response.end(JSON.stringify(body))
    }
    if (request.method === 'OPTIONS') return answer(204, {})
    let body = ''
    request.on('data', chunk => { body += chunk })
    request.on('end', () => {
      const url = new URL(request.url, 'http://x')
      if (url.pathname === '/api/me') return answer(200, me)
      if (url.pathname === '/api/sync' && request.method === 'POST') {
        const push = JSON.parse(body)
        pushes.push(push)
        return answer(200, { ok: push.notes.map(note => note.id), errors: [] })
      }
      if (url.pathname === '/api/sync') {
        const first = url.searchParams.get('since') === '0'
        return answer(200, { notebooks: [], notes: first ? notes : [], gone: [], goneNotebooks: [], cursor: '9', more: false })
      }
      const whole = notes.find(note => url.pathname === `/api/notes/${note?.id}`)
      if (whole) return answer(200, whole)
      answer(404, { error: 'Not here.' })
    })
  })
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve))
  return { url: `http://127.0.0.1:${server.address().port}`, pushes, close: () => new Promise(resolve => server.close(resolve)) }
}

/** A whole note whose body `fill` makes, with the fields and people given. */
function hostileNote (title, fill, extra = {}) {
  const doc = new Y.Doc()
  doc.getText('title').insert(0, title)
  doc.transact(() => fill(doc))
  return {
    id: crypto.randomUUID(), owner: 'someone', role: 'editor', created: '2026-03-01T10:00:00.000Z', people: [], bytes: 1,
    f: { kind: { v: 'note', t: 5 } }, u: {}, updates: [b64(Y.encodeStateAsUpdate(doc))], full: true, ...extra
  }
}

const quotes = depth => doc => nestQuotes(doc, depth)

const cell = attrs => doc => {
  const table = new Y.XmlElement('table')
  doc.getXmlFragment('body').insert(0, [table])
  const row = new Y.XmlElement('tableRow')
  table.insert(0, [row])
  const td = new Y.XmlElement('tableCell')
  for (const [name, value] of Object.entries(attrs)) td.setAttribute(name, value)
  row.insert(0, [td])
  const paragraph = new Y.XmlElement('paragraph')
  td.insert(0, [paragraph])
  paragraph.insert(0, [new Y.XmlText('cell')])
}

const linked = attrs => doc => {
  const paragraph = new Y.XmlElement('paragraph')
  doc.getXmlFragment('body').insert(0, [paragraph])
  const run = new Y.XmlText()
  paragraph.insert(0, [run])
  run.insert(0, 'link', { link: attrs })
}

/** A body of `count` empty paragraphs. */
const emptyLines = count => doc => {
  const body = doc.getXmlFragment('body')
  for (let at = 0; at < count; at += 1000) body.insert(at, Array.from({ length: Math.min(1000, count - at) }, () => new Y.XmlElement('paragraph')))
}

/** One paragraph of `count` pieces of text, bold and plain in turn, as the editor writes bold. */
const runs = count => doc => {
  const paragraph = new Y.XmlElement('paragraph')
  doc.getXmlFragment('body').insert(0, [paragraph])
  const text = new Y.XmlText()
  paragraph.insert(0, [text])
  text.applyDelta(Array.from({ length: count }, (_, i) => i % 2 === 0 ? { insert: 'bold ', attributes: { bold: {} } } : { insert: 'plain ' }))
}

const plain = text => doc => {
  const paragraph = new Y.XmlElement('paragraph')
  doc.getXmlFragment('body').insert(0, [paragraph])
  paragraph.insert(0, [new Y.XmlText(text)])
}

describe('a hostile service', SLOW, () => {
  it('a page of hostile notes boots, lists, opens what can be shown, refuses the rest, and keeps syncing', async () => {
    const me = { sub: 'me-sub', name: 'Ada', email: 'ada@example.com', email_verified: true }
    const notes = {
      fine: hostileNote('Fine', plain('fine')),
      nullRegister: hostileNote('Null register', plain('x'), { f: { kind: null, colour: { v: 'red', t: 'x' } } }),
      nullPerson: hostileNote('Null person', plain('x'), { people: [null, { sub: 5 }, { sub: 'p', name: null, email: 7, role: 'boss' }] }),
      farFuture: hostileNote('Far future', plain('x'), { f: { colour: { v: 'red', t: 2 ** 53 + 2 } } }),
      deepest: hostileNote('Deepest', quotes(MAX_BODY_DEPTH - 1)),
      deep5000: hostileNote('Deep 5000', quotes(5000)),
      deep50000: hostileNote('Deep 50000', quotes(50000)),
      span: hostileNote('Span', cell({ colspan: 1e9, rowspan: 1e9, colwidth: [1e12] })),
      longest: hostileNote('Longest', emptyLines(MAX_BODY_BLOCKS)),
      tooLong: hostileNote('Too long', emptyLines(MAX_BODY_BLOCKS + 1)),
      mostRuns: hostileNote('Most runs', runs(MAX_BODY_RUNS)),
      tooManyRuns: hostileNote('Too many runs', runs(MAX_BODY_RUNS + 1)),
      link: hostileNote('Link', linked({ href: 'https://peer.example/', class: 'editor-backdrop', target: '_self' })),
      brokenUpdate: { ...hostileNote('Broken', plain('x')), updates: [b64(new Uint8Array([1, 2, 3, 4, 5]))] }
    }
    const service = await hostileService([null, ...Object.values(notes)], me)
    try {
      const { page, errors } = await openApp(service.url, 'any-token')
      await page.waitForFunction(id => window.__test.store.notesById.has(id), notes.fine.id, WAIT)
      await page.waitForFunction(() => window.__test.sync.syncStatus().state === 'error', null, WAIT)
      expect(await page.evaluate(() => window.__test.sync.syncStatus().detail)).toMatch(/^A note couldn't be synced/)
      expect(await page.evaluate(() => document.querySelector('.boot-error, .error-screen') === null)).toBe(true)
      const held = await page.evaluate(() => [...window.__test.store.notesById.values()].map(note => note.preview.title).sort())
      expect(held).toEqual(['Deep 5000', 'Deep 50000', 'Deepest', 'Far future', 'Fine', 'Link', 'Longest', 'Most runs', 'Null person', 'Null register', 'Span', 'Too long', 'Too many runs'])

      // Every note that can be shown opens; the two too deep for the editor say so and leave nothing open.
      for (const [name, note] of Object.entries(notes)) {
        if (name === 'brokenUpdate') continue
        await page.evaluate(id => { location.hash = '#/note/' + id }, note.id)
        if (name === 'deep5000' || name === 'deep50000') {
          await page.waitForFunction(bound => [...document.querySelectorAll('.toast')].some(toast => toast.textContent.includes(`nests deeper than ${bound}`)), MAX_BODY_DEPTH, WAIT)
          expect(await page.evaluate(() => document.querySelector('.editor-panel') === null && !document.body.classList.contains('editing'))).toBe(true)
          continue
        }
        if (name === 'tooLong' || name === 'tooManyRuns') {
          const said = name === 'tooLong'
            ? `Couldn't open this note: its body has more than ${MAX_BODY_BLOCKS.toLocaleString('en-GB')} paragraphs and other blocks, more than the editor can show.`
            : `Couldn't open this note: its body has more than ${MAX_BODY_RUNS.toLocaleString('en-GB')} pieces of differently formatted text, more than the editor can show.`
          await page.waitForFunction(text => [...document.querySelectorAll('.toast')].some(toast => toast.textContent.includes(text)), said, WAIT)
          expect(await page.evaluate(() => document.querySelector('.editor-panel') === null && !document.body.classList.contains('editing'))).toBe(true)
          continue
        }
        await page.waitForSelector('.editor-panel .ProseMirror', WAIT)
        if (name === 'span') {
          expect(await page.evaluate(() => [document.querySelector('.editor-panel td').colSpan, document.querySelector('.editor-panel td').rowSpan])).toEqual([1000, 1])
        }
        if (name === 'link') {
          const link = await page.evaluate(() => { const a = document.querySelector('.editor-panel .ProseMirror a'); return [a.className, a.target, a.rel] })
          expect(link).toEqual(['', '_blank', 'noopener noreferrer nofollow'])
        }
        await page.keyboard.press('Escape')
        await page.waitForFunction(() => document.querySelector('.editor-panel') === null, null, WAIT)
      }

      // The next run asks for the broken note again and still sends what the user changes.
      await page.evaluate(id => {
        const { store } = window.__test
        store.transactNote(store.notesById.get(id), doc => doc.getText('title').insert(0, 'Still '))
        return window.__test.sync.syncNow()
      }, notes.fine.id)
      await expect.poll(() => service.pushes.flatMap(push => push.notes).some(note => note.id === notes.fine.id), WAIT).toBe(true)
      // This service has no live channel, and the notes too deep to show are reported as such.
      const expected = /^Failed to load resource|^WebSocket connection|^Opening a note failed Error: its body (nests deeper|has more than)/
      expect(errors.filter(text => !expected.test(text))).toEqual([])

      // And the page starts again from what it stored.
      await page.reload()
      await page.waitForSelector('header.topbar', WAIT)
      expect(await page.evaluate(() => window.__test.store.notesById.size)).toBe(13)
    } finally {
      await service.close()
    }
  })
})
