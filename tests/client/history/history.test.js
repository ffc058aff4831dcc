// @vitest-environment happy-dom
// Earlier versions against the real store (on fake-indexeddb) and real Yjs documents: putting a
// version back, the dialog's lines against a scripted service, and the dialog against the real
// stand-in with its test clock. The desktop bridge object is a test double, so the client takes
// its native path (bearer token, server override).

import 'fake-indexeddb/auto'
import * as Y from 'yjs'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { restoreVersion, showHistory } from '../../../client/history/history.js'
import { emitChange } from '../../../client/store/changes.js'
import { openDoc, releaseDoc } from '../../../client/store/documents.js'
import { loadAll, openStore } from '../../../client/store/lifecycle.js'
import { notesById, setCurrentUser } from '../../../client/store/model.js'
import { createNote } from '../../../client/store/writers.js'
import { setToken } from '../../../client/sync/api.js'
import { toBase64 } from '../../../client/sync/base64.js'
import { fillDoc, node, p, waitUntil } from '../store/helpers.js'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'

const ME = 'user-me'

beforeEach(async () => {
  vi.stubGlobal('__SHELL_IPC__', { invoke: async () => null })
  localStorage.setItem('tessik-notes-server', 'http://service.invalid')
  setCurrentUser({ sub: ME, name: 'Me', email: 'me@example.com', email_verified: true })
  await openStore(`${ME}-${crypto.randomUUID()}`)
  await loadAll()
  for (const open of document.querySelectorAll('dialog, .toast')) open.remove()
})

afterEach(() => {
  vi.unstubAllGlobals()
})

/** A document built from a filling, as a version reply carries it. */
function versionOf (content) {
  const doc = new Y.Doc()
  fillDoc(doc, content)
  return doc
}

/** The note's content as plain values. */
function contentOf (note) {
  const doc = new Y.Doc()
  Y.applyUpdate(doc, note.state)
  const content = {
    title: doc.getText('title').toString(),
    body: doc.getXmlFragment('body').toString(),
    items: doc.getArray('items').toJSON()
  }
  doc.destroy()
  return content
}

const attachment = id => node('attachment', { id, name: 'photo.png', mime: 'image/png', size: 10 })

describe('restoreVersion', () => {
  it('puts back a checklist with its ids, ticks and indents, leaving the fields alone', () => {
    const note = createNote({ kind: 'list', colour: 'red', tags: ['x'], init: doc => fillDoc(doc, { title: 'Now', items: [{ id: 'n1', text: 'new', checked: false, indent: 0 }] }) })
    const fields = JSON.stringify([note.f, note.u])
    const dirty = note.dirty
    restoreVersion(note, versionOf({
      title: 'Shopping',
      items: [{ id: 'a', text: 'milk', checked: true, indent: 0 }, { id: 'b', text: 'eggs', checked: false, indent: 1 }]
    }))
    expect(contentOf(note)).toEqual({
      title: 'Shopping',
      body: '',
      items: [{ id: 'a', text: 'milk', checked: true, indent: 0 }, { id: 'b', text: 'eggs', checked: false, indent: 1 }]
    })
    expect(note.dirty).toBe(dirty + 1)
    expect(note.preview.items.map(item => [item.text, item.checked, item.indent])).toEqual([['milk', true, 0], ['eggs', false, 1]])
    expect(JSON.stringify([note.f, note.u])).toBe(fields)
  })

  it('puts back rich text and attachments, as one change of a note open in the editor', () => {
    const note = createNote({ init: doc => fillDoc(doc, { title: 'Current', body: [p('now')] }) })
    const doc = openDoc(note)
    const updates = []
    doc.on('update', update => updates.push(update))
    try {
      const bold = new Y.XmlText()
      const version = versionOf({ title: 'Old', body: [node('heading', { level: 2 }, 'Head'), node('paragraph', {}, bold), attachment('f1')] })
      version.getXmlFragment('body').get(1).get(0).insert(0, 'strong words', { bold: true })
      restoreVersion(note, version)
      expect(updates).toHaveLength(1)
      expect(doc.getText('title').toString()).toBe('Old')
      expect(contentOf(note).body).toBe('<heading level="2">Head</heading><paragraph><bold>strong words</bold></paragraph>' +
        '<attachment id="f1" mime="image/png" name="photo.png" size="10"></attachment>')
    } finally {
      releaseDoc(note.id)
    }
  })
})

/**
 * A scripted service behind fetch: `list` answers the version list (or throws), `versions` maps
 * a version id to its document, or to a function answering the reply.
 */
function scriptedService ({ list, versions = {} }) {
  const requests = []
  vi.stubGlobal('fetch', vi.fn(async url => {
    const path = new URL(url).pathname
    requests.push(path)
    const json = (body, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } })
    const versionId = /\/history\/(.+)$/.exec(path)?.[1]
    if (versionId === undefined) return typeof list === 'function' ? list() : json(list)
    const answer = versions[decodeURIComponent(versionId)]
    if (typeof answer === 'function') return answer()
    if (answer === undefined) return json({ error: "That version isn't there." }, 404)
    return json({ data: toBase64(Y.encodeStateAsUpdate(answer)) })
  }))
  return requests
}

const dialogBox = () => document.querySelector('dialog.dlg')
const columnText = () => dialogBox()?.querySelector('.versions')?.textContent
const paneOf = () => dialogBox()?.querySelector('.version-preview')
const buttons = () => [...(dialogBox()?.querySelectorAll('.version') ?? [])]
const marked = () => buttons().map(button => button.classList.contains('on'))

/** A note the service knows, with a role. */
function knownNote (role = 'owner', title = 'Plan') {
  const note = createNote({ init: doc => fillDoc(doc, { title, body: [p('today')] }) })
  note.known = true
  note.role = role
  return note
}

const AT = '2030-01-10T18:30:00.000Z'

describe('the Earlier versions dialog', () => {
  it.each([
    ['no versions', { list: [] }, undefined, 'No earlier versions yet. A version is kept each day the note changes.'],
    ['an error of the service', { list: () => new Response(JSON.stringify({ error: 'Not allowed.' }), { status: 403, headers: { 'content-type': 'application/json' } }) }, undefined, 'Not allowed.'],
    ['no reply while offline', { list: () => { throw new TypeError('Failed to fetch') } }, false, "You're offline. Earlier versions need a connection."],
    ['a reply that is not a list', { list: { nope: true } }, undefined, 'No earlier versions yet. A version is kept each day the note changes.']
  ])('shows one line in the column for %s, the pick hint in the pane', async (_, script, onLine, line) => {
    scriptedService(script)
    if (onLine === false) vi.stubGlobal('navigator', { onLine: false })
    const note = knownNote()
    const opened = showHistory(note)
    expect(dialogBox()?.querySelector('h2')?.textContent).toBe('Earlier versions of "Plan"')
    await opened
    expect(columnText()).toBe(line)
    expect(paneOf()?.textContent).toBe('Pick a version to see it.')
  })

  it('asks nothing for a note the service has never had', async () => {
    const requests = scriptedService({ list: [] })
    const note = knownNote()
    note.known = false
    await showHistory(note)
    expect([requests, columnText()]).toEqual([[], 'No earlier versions yet. A version is kept each day the note changes.'])
  })

  it.each([
    ['a checklist as ticked and unticked entries', 'owner',
      { title: 'List', items: [{ id: 'a', text: 'milk', checked: true, indent: 0 }, { id: 'b', text: 'eggs', checked: false, indent: 1 }] },
      { heading: 'List', items: ['☑ milk', '☐ eggs'], text: undefined, button: true }],
    ['a text under "Untitled"', 'editor', { body: [p('old words')] },
      { heading: 'Untitled', items: [], text: 'old words', button: true }],
    ['a viewer without the button', 'viewer', { title: 'Seen', body: [p('x')] },
      { heading: 'Seen', items: [], text: 'x', button: false }]
  ])('previews %s', async (_, role, content, expected) => {
    scriptedService({ list: [{ id: 'v1', at: AT }], versions: { v1: versionOf(content) } })
    await showHistory(knownNote(role))
    expect(buttons().length).toBe(1)
    buttons()[0].click()
    await waitUntil(() => paneOf()?.querySelector('h3') != null, 'the preview')
    const pane = paneOf()
    expect({
      heading: pane.querySelector('h3').textContent,
      items: [...pane.querySelectorAll('ul.card-items li')].map(li => li.textContent),
      text: pane.querySelector('pre.version-text')?.textContent,
      button: [...pane.querySelectorAll('button.btn')].some(button => button.textContent === 'Put this version back')
    }).toEqual(expected)
    expect(marked()).toEqual([true])
  })

  it('keeps only the reply of the version chosen last, and unmarks one that fails', async () => {
    let releaseFirst
    let firstAnswered
    const slow = new Promise(resolve => { releaseFirst = resolve })
    const answered = new Promise(resolve => { firstAnswered = resolve })
    scriptedService({
      list: [{ id: 'v1', at: AT }, { id: 'v2', at: AT }, { id: 'v3', at: AT }],
      versions: {
        v1: async () => {
          await slow
          setImmediate(firstAnswered)
          return new Response(JSON.stringify({ data: toBase64(Y.encodeStateAsUpdate(versionOf({ title: 'one' }))) }), { headers: { 'content-type': 'application/json' } })
        },
        v2: versionOf({ title: 'two' }),
        v3: () => new Response(JSON.stringify({ data: '!!not base64' }), { headers: { 'content-type': 'application/json' } })
      }
    })
    await showHistory(knownNote())
    buttons()[0].click()
    buttons()[1].click()
    await waitUntil(() => paneOf()?.querySelector('h3')?.textContent === 'two', 'the second version')
    releaseFirst()
    await answered
    for (let turn = 0; turn < 5; turn++) await new Promise(resolve => setImmediate(resolve))
    expect([paneOf().querySelector('h3').textContent, marked()]).toEqual(['two', [false, true, false]])

    buttons()[2].click()
    await waitUntil(() => paneOf()?.querySelector('h3') == null, 'the hint again')
    expect([paneOf().textContent, marked()]).toEqual(['Pick a version to see it.', [false, false, false]])
  })

  it('puts a version back only once confirmed; cancelling leaves the dialog open', async () => {
    scriptedService({ list: [{ id: 'v1', at: AT }], versions: { v1: versionOf({ title: 'Old title', body: [p('old')] }) } })
    const note = knownNote('owner', 'New title')
    await showHistory(note)
    buttons()[0].click()
    await waitUntil(() => paneOf()?.querySelector('button.btn') != null, 'the button')

    paneOf().querySelector('button.btn').click()
    await waitUntil(() => document.querySelectorAll('dialog.dlg').length === 2, 'the question')
    const asked = [...document.querySelectorAll('dialog.dlg')][1]
    expect(asked.querySelector('p').textContent).toBe("Put this version back? The note's current text is replaced (you can find it here again tomorrow).")
    ;[...asked.querySelectorAll('button')].find(button => button.textContent === 'Cancel').click()
    await waitUntil(() => document.querySelectorAll('dialog.dlg').length === 1, 'the question to close')
    expect(contentOf(note).title).toBe('New title')
    expect(buttons()).toHaveLength(1)

    paneOf().querySelector('button.btn').click()
    await waitUntil(() => document.querySelectorAll('dialog.dlg').length === 2, 'the question again')
    ;[...[...document.querySelectorAll('dialog.dlg')][1].querySelectorAll('button')].find(button => button.textContent === 'Put it back').click()
    await waitUntil(() => document.querySelectorAll('dialog.dlg').length === 0, 'every dialog to close')
    expect(contentOf(notesById.get(note.id))).toMatchObject({ title: 'Old title', body: '<paragraph>old</paragraph>' })
    expect([...document.querySelectorAll('.toast > span')].map(span => span.textContent)).toEqual(['Version put back'])
  })
})

describe('a role that changes while the dialog is open', () => {
  const answer = label => [...[...document.querySelectorAll('dialog.dlg')][1].querySelectorAll('button')].find(button => button.textContent === label).click()
  const putBackButton = () => [...(paneOf()?.querySelectorAll('button.btn') ?? [])].find(button => button.textContent === 'Put this version back')
  /** An editor's dialog showing a version, its button offered; answers the note. */
  const showVersionAsEditor = async () => {
    scriptedService({ list: [{ id: 'v1', at: AT }], versions: { v1: versionOf({ title: 'Old', body: [p('old')] }) } })
    const note = knownNote('editor', 'Now')
    await showHistory(note)
    buttons()[0].click()
    await waitUntil(() => putBackButton() != null, 'the button')
    return note
  }

  it('takes the button away and back as the role is lowered and raised', async () => {
    const note = await showVersionAsEditor()
    note.role = 'viewer'
    emitChange({ note: note.id })
    await waitUntil(() => putBackButton() == null, 'the button to go')
    expect([putBackButton(), paneOf().querySelector('h3').textContent]).toEqual([undefined, 'Old'])
    note.role = 'editor'
    emitChange({ note: note.id })
    await waitUntil(() => putBackButton() != null, 'the button to come back')
  })

  it('puts nothing back when the role was lowered while the question was open', async () => {
    const note = await showVersionAsEditor()
    putBackButton().click()
    await waitUntil(() => document.querySelectorAll('dialog.dlg').length === 2, 'the question')
    // Lowered without a notice reaching the dialog: the click itself checks.
    note.role = 'viewer'
    answer('Put it back')
    await waitUntil(() => document.querySelectorAll('dialog.dlg').length === 1, 'the question to close')
    await new Promise(resolve => setImmediate(resolve))
    expect([contentOf(note).title, putBackButton(), [...document.querySelectorAll('.toast > span')].map(span => span.textContent)])
      .toEqual(['Now', undefined, ["You can only view this note now, so the version wasn't put back."]])
  })

  it('asks nothing when the role was lowered before the click reached the button', async () => {
    const note = await showVersionAsEditor()
    note.role = 'viewer'
    putBackButton().click()
    await waitUntil(() => putBackButton() == null, 'the button to go')
    expect([document.querySelectorAll('dialog.dlg').length, contentOf(note).title]).toEqual([1, 'Now'])
  })
})

/**
 * The stand-in as its own process on a free loopback port, with its test controls and a fresh
 * data folder; the page environment of this file cannot host it in-process.
 */
async function startStandIn (origin) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'history-stand-in-'))
  const child = spawn(process.execPath, [path.resolve('service/main.js'), '--port', '0', '--id-port', '0', '--data', dataDir, '--test', '--allow-origin', origin],
    { stdio: ['ignore', 'pipe', 'inherit'] })
  const notesUrl = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', line => {
      const [name, url] = line.split(' ')
      if (name === 'notes') resolve(url)
    })
    child.once('exit', code => reject(new Error(`the stand-in exited with ${code}`)))
  })
  const call = async (method, route, token, body) => {
    const headers = { 'content-type': 'application/json', ...(token ? { authorization: 'Bearer ' + token } : {}) }
    const res = await fetch(notesUrl + route, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
    return { status: res.status, body: await res.json() }
  }
  return {
    notesUrl,
    call,
    async close () {
      const exited = new Promise(resolve => child.once('exit', resolve))
      child.kill('SIGTERM')
      await exited
      fs.rmSync(dataDir, { recursive: true, force: true })
    }
  }
}

describe('the dialog against the stand-in', () => {
  let standIn
  beforeAll(async () => {
    standIn = await startStandIn(location.origin)
  })
  afterAll(() => standIn?.close())

  it('lists a day once it has ended and previews it as the service kept it', async () => {
    const user = (await standIn.call('POST', '/test/users', undefined, { email: 'owner@example.com', name: 'Owner' })).body
    localStorage.setItem('tessik-notes-server', standIn.notesUrl)
    setToken(user.token)
    const note = createNote({ init: doc => fillDoc(doc, { title: 'Kept', body: [p('first day')] }) })
    const t = 1000
    const pushed = await standIn.call('POST', '/api/sync', user.token, {
      notebooks: [],
      notes: [{
        id: note.id,
        f: { kind: { v: 'note', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } },
        u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: [], t } },
        updates: [toBase64(note.state)]
      }]
    })
    expect(pushed.status).toBe(200)
    note.known = true

    await showHistory(note)
    expect(columnText()).toBe('No earlier versions yet. A version is kept each day the note changes.')
    dialogBox().remove()

    expect((await standIn.call('POST', '/test/clock', undefined, { advance: 86400000 })).status).toBe(200)
    await showHistory(note)
    expect(buttons().length).toBe(1)
    buttons()[0].click()
    await waitUntil(() => paneOf()?.querySelector('h3') != null, 'the preview')
    expect([paneOf().querySelector('h3').textContent, paneOf().querySelector('pre').textContent]).toEqual(['Kept', 'first day'])
  })
})
