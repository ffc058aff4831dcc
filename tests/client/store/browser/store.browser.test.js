// The store against the real IndexedDB of headless Chromium: fake-indexeddb is not the real
// thing. The page is built with Vite and served from loopback only.

import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { build } from 'vite'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { waitUntil } from '../helpers.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const CHROMIUM = '/usr/bin/chromium'
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'
]
const TYPES = { '.html': 'text/html', '.js': 'text/javascript' }

let outDir
let profileDir
let server
let context
let pageUrl
const pageErrors = []

/** Serves the built page from `root`, on 127.0.0.1 only. */
function serve (root) {
  const httpServer = http.createServer((request, response) => {
    const file = path.join(root, path.normalize(new URL(request.url, 'http://127.0.0.1').pathname))
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end()
      return
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' })
    response.end(fs.readFileSync(file))
  })
  return new Promise(resolve => httpServer.listen(0, '127.0.0.1', () => resolve(httpServer)))
}

/** A new tab with the store loaded. */
async function openPage () {
  const page = await context.newPage()
  page.on('pageerror', error => pageErrors.push(error.message))
  await page.goto(pageUrl)
  await page.waitForFunction(() => window.storeReady === true, null, { timeout: 30000 })
  return page
}

beforeAll(async () => {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`Chromium is needed at ${CHROMIUM} for the browser tests.`)
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'store-page-'))
  profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'store-chromium-'))
  await build({
    root: here,
    configFile: false,
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: path.join(here, 'page.html') } }
  })
  server = await serve(outDir)
  pageUrl = `http://127.0.0.1:${server.address().port}/page.html`
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS
  })
})

afterEach(() => {
  expect(pageErrors.splice(0)).toEqual([])
})

afterAll(async () => {
  await context?.close()
  await new Promise(resolve => (server ? server.close(resolve) : resolve()))
  for (const dir of [outDir, profileDir]) if (dir) fs.rmSync(dir, { recursive: true, force: true })
})

describe('the store in Chromium', () => {
  it('writes notes, notebooks, files and the cursor, and reads them back after a reload', async () => {
    const page = await openPage()
    const written = await page.evaluate(async () => {
      const { store, Y } = window
      store.setCurrentUser({ sub: 'alice', name: 'Alice', email: 'alice@example.com', email_verified: true })
      await store.openStore('alice')
      await store.loadAll()
      const note = store.createNote({
        tags: ['home'],
        init: doc => {
          doc.getText('title').insert(0, 'Café list')
          const paragraph = new Y.XmlElement('paragraph')
          paragraph.insert(0, [new Y.XmlText('bread')])
          doc.getXmlFragment('body').insert(0, [paragraph])
        }
      })
      store.setSharedField(note, 'colour', 'teal')
      store.transactNote(note, doc => doc.getText('title').insert(doc.getText('title').length, '!'))
      const notebook = store.createNotebook('Errands')
      const file = await store.addFile(note.id, new Blob(['attached bytes'], { type: 'text/plain' }), 'a.txt')
      await store.putKv('cursor', '42')
      await store.flushSaves()
      // A read after the notebook's write waits for that write's transaction.
      await store.getAllNotebooks()
      return { noteId: note.id, notebookId: notebook.id, fileId: file.id }
    })

    await page.reload()
    await page.waitForFunction(() => window.storeReady === true)
    const read = await page.evaluate(async ({ noteId, notebookId, fileId }) => {
      const { store, Y } = window
      await store.openStore('alice')
      await store.loadAll()
      const note = store.notesById.get(noteId)
      const doc = new Y.Doc()
      Y.applyUpdate(doc, store.heldBytes(note.state))
      const blob = await store.fileBlob(fileId)
      const url = await store.fileUrl(fileId)
      return {
        ids: [...store.notesById.keys()],
        stateHeld: typeof note.state,
        acked: [...store.heldBytes(note.acked)],
        title: doc.getText('title').toString(),
        preview: note.preview,
        colour: store.fieldValue(note.f, 'colour'),
        pendingColour: store.fieldValue(note.pf, 'colour'),
        dirty: note.dirty,
        notebook: store.fieldValue(store.notebooksById.get(notebookId).f, 'name'),
        fileText: await blob.text(),
        fileType: blob.type,
        urlText: await (await fetch(url)).text(),
        cursor: await store.getKv('cursor'),
        found: store.queryNotes({ kind: 'notes' }, 'cafe').map(found => found.id)
      }
    }, written)
    await page.close()

    expect(read).toEqual({
      ids: [written.noteId],
      // As it was stored, until something reads its bytes.
      stateHeld: 'string',
      acked: [0],
      title: 'Café list!',
      preview: { title: 'Café list!', text: 'bread', items: [], files: [], search: 'cafe list! bread  home ' },
      colour: 'teal',
      pendingColour: 'teal',
      dirty: 2,
      notebook: 'Errands',
      fileText: 'attached bytes',
      fileType: 'text/plain',
      urlText: 'attached bytes',
      cursor: '42',
      found: [written.noteId]
    })
  })

  it('keeps two users\' databases side by side, writing pending saves before switching', async () => {
    const page = await openPage()
    const result = await page.evaluate(async () => {
      const { store } = window
      const titled = title => ({ init: doc => doc.getText('title').insert(0, title) })
      store.setCurrentUser({ sub: 'bob', name: 'Bob', email: 'bob@example.com', email_verified: true })
      await store.openStore('bob')
      await store.loadAll()
      store.createNote(titled('Bob flushed'))
      await store.flushSaves()
      store.createNote(titled('Bob pending'))

      store.setCurrentUser({ sub: 'dora', name: 'Dora', email: 'dora@example.com', email_verified: true })
      await store.openStore('dora')
      await store.loadAll()
      const doraBefore = store.notesById.size
      store.createNote(titled('Dora note'))
      await store.flushSaves()

      const titles = async sub => {
        await store.openStore(sub)
        await store.loadAll()
        return [...store.notesById.values()].map(note => note.preview.title).sort()
      }
      const names = (await indexedDB.databases()).map(info => info.name)
      return { doraBefore, bob: await titles('bob'), dora: await titles('dora'), names }
    })
    await page.close()
    expect(result.doraBefore).toBe(0)
    expect(result.bob).toEqual(['Bob flushed', 'Bob pending'])
    expect(result.dora).toEqual(['Dora note'])
    expect(result.names).toEqual(expect.arrayContaining(['tessik-notes-bob', 'tessik-notes-dora']))
  })

  it('loads every note once, in key order, whatever its key looks like', async () => {
    const page = await openPage()
    // Keys on both sides of the bounds the load reads its parts between, and outside them.
    const keys = ['', '0', '0fff', '1', '19', '9zz', 'A-upper', 'a', 'a0', 'b', 'eeee', 'f', 'ffff', 'note-7', 'z', '~', 'é',
      '3f2c9a1e-0b7d-4c55-9e3a-1d2f3a4b5c6d', 'c8e1b2a4-7f6d-4e3c-8b2a-9d8c7b6a5f4e']
    const loaded = await page.evaluate(async keys => {
      const { store } = window
      await store.openStore('frank')
      const record = id => store.newNoteRecord({
        id, owner: 'frank', role: 'owner', created: 0, edited: 0, f: {}, u: {}, pf: {}, pu: {},
        state: new Uint8Array([0, 0]), acked: new Uint8Array([0]), dirty: 0,
        preview: store.emptyPreview(), people: [], bytes: 0, known: true
      })
      for (const id of keys) await store.putNote(record(id))
      await store.loadAll()
      return [...store.notesById.keys()]
    }, keys)
    // IndexedDB orders text keys by code unit, as JavaScript's default sort does.
    expect(loaded).toEqual([...keys].sort())
    await page.close()
  })

  it('deleteStore resolves while another connection holds the database; the deletion follows its close', async () => {
    const page = await openPage()
    const result = await page.evaluate(async () => {
      const { store } = window
      await store.openStore('carol')
      await store.putKv('cursor', '1')
      const other = await new Promise((resolve, reject) => {
        const request = indexedDB.open('tessik-notes-carol')
        request.onsuccess = () => resolve(request.result)
        request.onerror = () => reject(request.error)
      })
      await store.deleteStore('carol')
      const afterDelete = await store.getKv('cursor').then(() => 'read', error => error.message)
      const listedWhileHeld = (await indexedDB.databases()).some(info => info.name === 'tessik-notes-carol')
      window.otherConnection = other
      return { afterDelete, listedWhileHeld }
    })
    expect(result).toEqual({ afterDelete: "The notes store isn't open.", listedWhileHeld: true })
    await page.evaluate(() => window.otherConnection.close())
    // Asked again from here: waitForFunction would take an async predicate's promise as its answer.
    await waitUntil(() => page.evaluate(async () =>
      !(await indexedDB.databases()).some(info => info.name === 'tessik-notes-carol')), 'the deletion after the close', 30000)
    await page.close()
  })

  it('writes a note changed just before its page closes', async () => {
    // The page is closed well inside the save pause, so only the flush on pagehide can write it.
    const page = await openPage()
    const id = await page.evaluate(async () => {
      const { store } = window
      await store.openStore('erin')
      await store.loadAll()
      return store.createNote({ init: doc => doc.getText('title').insert(0, 'Last words') }).id
    })
    await page.close()
    const reader = await openPage()
    const titles = await reader.evaluate(async () => {
      const { store } = window
      await store.openStore('erin')
      return (await store.getAllNotes()).map(note => [note.id, note.preview.title])
    })
    await reader.close()
    expect(titles).toEqual([[id, 'Last words']])
  })
})

describe('putNotes in Chromium', () => {
  /** A page with the store of `sub` open, and `window.records(n)` making n plain note records. */
  async function storePage (sub) {
    const page = await openPage()
    await page.evaluate(async sub => {
      const { store } = window
      await store.openStore(sub)
      window.records = (count, prefix) => Array.from({ length: count }, (_, index) => store.newNoteRecord({
        id: `${prefix}-${String(index).padStart(5, '0')}`, owner: sub, role: 'owner', created: 0, edited: 0,
        f: {}, u: {}, pf: {}, pu: {}, state: new Uint8Array(64), acked: new Uint8Array([0]), dirty: 0,
        preview: store.emptyPreview(), people: [], bytes: 0, known: true
      }))
    }, sub)
    return page
  }

  const storedIds = page => page.evaluate(async () => (await window.store.getAllNotes()).map(note => note.id))

  it('is all or nothing: one record that cannot be stored, or a full disk at the commit, writes none and rejects', async () => {
    const page = await storePage('gina')
    const badRecord = await page.evaluate(async () => {
      const bad = window.records(3, 'bad')
      bad[2].cannotBeStored = () => {}
      return window.store.putNotes(bad).then(() => 'resolved', error => error.name)
    })
    expect(badRecord).toBe('DataCloneError')
    expect(await storedIds(page)).toEqual([])
    // Every request succeeds, then the transaction fails at its end, as a full disk makes it when
    // it commits (a quota cannot be lowered here): the commit is held back so the abort can land.
    const full = await page.evaluate(async () => {
      const { put } = IDBObjectStore.prototype
      const { commit } = IDBTransaction.prototype
      IDBTransaction.prototype.commit = function () {}
      IDBObjectStore.prototype.put = function (...args) {
        const request = put.apply(this, args)
        request.addEventListener('success', () => this.transaction.abort())
        return request
      }
      try {
        return await window.store.putNotes(window.records(3, 'full')).then(() => 'resolved', error => error.name)
      } finally {
        Object.assign(IDBObjectStore.prototype, { put })
        Object.assign(IDBTransaction.prototype, { commit })
      }
    })
    expect(full).toBe('AbortError')
    expect(await storedIds(page)).toEqual([])
    await page.close()
  })

  it('commits at once: written even when the page stops answering right after the call and is then closed', async () => {
    const page = await storePage('hugo')
    const written = page.waitForEvent('console', message => message.text() === 'putNotes called')
    // The page's thread never comes back to its event loop: only a commit asked for in the call
    // itself can complete the transaction before the page goes.
    page.evaluate(() => {
      window.store.putNotes(window.records(200, 'held'))
      console.log('putNotes called')
      for (;;) {}
    }).catch(() => 'the page went')
    await written
    await page.close()
    const reader = await storePage('hugo')
    const ids = await storedIds(reader)
    expect(ids).toHaveLength(200)
    await reader.close()
  })
})

describe('documents stored as text', () => {
  it("a collaborator's document and state vector come back from the store byte for byte, in a new page", async () => {
    const writer = await openPage()
    const written = await writer.evaluate(async () => {
      const { store, Y } = window
      store.setCurrentUser({ sub: 'kit', name: 'Kit', email: 'kit@example.com', email_verified: true })
      await store.openStore('kit')
      const note = store.createNote({ init: doc => doc.getText('title').insert(0, 'Mine') })
      // What another user of the note wrote: every plane of text, controls, a document larger
      // than a text chunk, and a client id whose state vector bytes run above 127.
      const theirs = new Y.Doc()
      theirs.clientID = 0xfffffff
      Y.applyUpdate(theirs, note.state)
      theirs.getText('title').insert(0, '\u0000\u202e\ud83d\ude00 \u00ff ')
      const body = theirs.getXmlFragment('body')
      const paragraph = new Y.XmlElement('paragraph')
      paragraph.insert(0, [new Y.XmlText('\u00e9\u4e2d\ud800\udc00'.repeat(5000))])
      body.insert(0, [paragraph])
      store.applyRemoteUpdates(note, [Y.encodeStateAsUpdate(theirs)], false)
      await store.flushSaves()
      return { id: note.id, state: [...note.state], acked: [...note.acked], title: note.preview.title }
    })
    await writer.close()
    const reader = await openPage()
    const read = await reader.evaluate(async id => {
      const { store } = window
      store.setCurrentUser({ sub: 'kit', name: 'Kit', email: 'kit@example.com', email_verified: true })
      await store.openStore('kit')
      await store.loadAll()
      const note = store.notesById.get(id)
      const doc = store.openDoc(note)
      const text = doc.getXmlFragment('body').toJSON().length
      store.releaseDoc(id)
      return { state: [...store.heldBytes(note.state)], acked: [...store.heldBytes(note.acked)], held: typeof note.state, title: note.preview.title, text }
    }, written.id)
    await reader.close()
    expect(read.held).toBe('string')
    expect(read.state).toEqual(written.state)
    expect(read.acked).toEqual(written.acked)
    expect(written.acked.some(byte => byte > 127)).toBe(true)
    expect(read.title).toBe(written.title)
    expect(read.text).toBeGreaterThan(8192)
  })
})

describe('the newest notes first, through the index on edit time', () => {
  it.each([1, 2, 3, 4])('an upgrade from version %i keeps every record, indexes the stored notes and stores documents as text, empty maps and lists as null', async version => {
    const page = await openPage()
    const result = await page.evaluate(async version => {
      const { store } = window
      // The database as that version made it, with records in every store.
      const old = await new Promise((resolve, reject) => {
        const request = indexedDB.open(`tessik-notes-ivy-${version}`, version)
        request.onupgradeneeded = () => {
          const db = request.result
          const notes = db.createObjectStore('notes', { keyPath: 'id' })
          if (version >= 2) notes.createIndex('byEdited', 'edited', { unique: false })
          db.createObjectStore('notebooks', { keyPath: 'id' })
          db.createObjectStore('files', { keyPath: 'id' }).createIndex('byNote', 'noteId', { unique: false })
          db.createObjectStore('kv')
        }
        request.onsuccess = () => resolve(request.result)
        request.onerror = () => reject(request.error)
      })
      // Documents with every byte value, and one longer than a text chunk.
      const every = Uint8Array.from({ length: 256 }, (_, k) => 255 - k)
      const long = Uint8Array.from({ length: 20000 }, (_, k) => (k * 7) % 256)
      // One note with pending registers, people and a checklist: what is not empty stays.
      const person = { sub: 'ivy', name: 'Ivy', email: 'ivy@example.com', role: 'owner', me: true }
      const notes = [['n-a', 30], ['n-b', 10], ['n-c', 50], ['n-d', 30], ['n-e', 'not a time']].map(([id, edited], k) => ({
        id, owner: 'ivy', role: 'owner', created: 1, edited, f: { kind: { v: 'note', t: 1 } }, u: {},
        pf: k === 3 ? { colour: { v: 'teal', t: 2 } } : {}, pu: {},
        state: k === 0 ? every : k === 1 ? long : new Uint8Array([0, 0]), acked: new Uint8Array([0, 200, 1]), dirty: 0,
        preview: { ...store.emptyPreview(), title: id, items: k === 3 ? [{ text: 'milk', checked: false, indent: 0 }] : [] },
        people: k === 3 ? [person] : [], bytes: 2, known: true
      }))
      // Version 3 stored documents as text, one character a byte.
      const asStored = bytes => (version >= 3 ? String.fromCharCode(...bytes) : bytes)
      const tx = old.transaction(['notes', 'notebooks', 'files', 'kv'], 'readwrite')
      for (const note of notes) tx.objectStore('notes').put({ ...note, state: asStored(note.state), acked: asStored(note.acked) })
      tx.objectStore('notebooks').put({ id: 'b-1', owner: 'ivy', role: 'owner', f: { name: { v: 'Work', t: 1 } }, pf: {}, people: [], known: true })
      tx.objectStore('files').put({ id: 'file-1', noteId: 'n-a', name: 'a.txt' })
      tx.objectStore('kv').put('17', 'cursor')
      await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error) })
      old.close()

      const db = await store.openStore(`ivy-${version}`)
      const indexes = [...db.transaction('notes').store.indexNames]
      const newest = (await store.getNewestNotes(3)).map(note => note.id)
      const everyNote = await store.getAllNotes()
      const plain = note => ({ ...note, state: [...store.heldBytes(note.state)], acked: [...store.heldBytes(note.acked)] })
      const kept = JSON.stringify(everyNote.map(plain)) === JSON.stringify(notes.map(plain))
      const raw = await db.getAll('notes')
      const empties = note => [note.pf, note.pu, note.people, note.preview.items, note.preview.files]
      return {
        version: db.version,
        stored: [...new Set(raw.flatMap(note => [typeof note.state, typeof note.acked]))],
        storedEmpties: raw.map(note => empties(note).map(value => (value === null ? null : 'kept'))),
        // Read back as one shared, frozen empty map and list: no object of its own per note.
        sharedEmpties: [...new Set(everyNote.flatMap(empties).filter(value => Object.keys(value).length === 0))]
          .map(value => [Array.isArray(value) ? 'list' : 'map', Object.isFrozen(value)]),
        indexes,
        newest,
        all: (await store.getNewestNotes(10)).map(note => note.id),
        kept,
        notebooks: (await store.getAllNotebooks()).map(notebook => notebook.id),
        files: (await store.getAllFiles()).map(file => file.id),
        cursor: await store.getKv('cursor')
      }
    }, version)
    await page.close()
    const none = [null, null, null, null, null]
    expect(result).toEqual({
      version: 5,
      stored: ['string'],
      storedEmpties: [none, none, none, ['kept', null, 'kept', 'kept', null], none],
      sharedEmpties: [['map', true], ['list', true]],
      indexes: ['byEdited'],
      // Latest first; one time's notes in key order; a time that is no number is not indexed.
      newest: ['n-c', 'n-a', 'n-d'],
      all: ['n-c', 'n-a', 'n-d', 'n-b'],
      kept: true,
      notebooks: ['b-1'],
      files: ['file-1'],
      cursor: '17'
    })
  })

  it('an upgrade rewrites a store of more notes than it reads at a time, every one of them', async () => {
    const page = await openPage()
    const result = await page.evaluate(async () => {
      const { store } = window
      const old = await new Promise((resolve, reject) => {
        const request = indexedDB.open('tessik-notes-ivy-many', 3)
        request.onupgradeneeded = () => {
          const db = request.result
          db.createObjectStore('notes', { keyPath: 'id' }).createIndex('byEdited', 'edited', { unique: false })
          db.createObjectStore('notebooks', { keyPath: 'id' })
          db.createObjectStore('files', { keyPath: 'id' }).createIndex('byNote', 'noteId', { unique: false })
          db.createObjectStore('kv')
        }
        request.onsuccess = () => resolve(request.result)
        request.onerror = () => reject(request.error)
      })
      const tx = old.transaction('notes', 'readwrite')
      for (let k = 0; k < 1203; k++) {
        tx.objectStore('notes').put({
          id: `n-${String(k).padStart(4, '0')}`, owner: 'ivy', role: 'owner', created: 1, edited: k, f: {}, u: {}, pf: {}, pu: {},
          state: '\u0000\u0000', acked: '\u0000', dirty: 0, preview: { ...store.emptyPreview(), title: String(k) }, people: [], bytes: 2, known: true
        })
      }
      await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error) })
      old.close()
      const db = await store.openStore('ivy-many')
      const raw = await db.getAll('notes')
      return {
        count: raw.length,
        rewritten: raw.filter(note => note.pf === null && note.people === null && note.preview.items === null).length,
        titles: raw.every((note, k) => note.preview.title === String(k))
      }
    })
    await page.close()
    expect(result).toEqual({ count: 1203, rewritten: 1203, titles: true })
  })

  it('loads the newest and the pinned notes first, then the rest without losing what changed meanwhile', async () => {
    const page = await openPage()
    const result = await page.evaluate(async () => {
      const { store } = window
      store.setCurrentUser({ sub: 'hal', name: 'Hal', email: 'hal@example.com', email_verified: true })
      await store.openStore('hal')
      const record = (id, edited, pinned = false) => store.newNoteRecord({
        id, owner: 'hal', role: 'owner', created: 0, edited, f: { kind: { v: 'note', t: 1 } },
        u: { pinned: { v: pinned, t: 1 } }, pf: {}, pu: {},
        state: new Uint8Array([0, 0]), acked: new Uint8Array([0]), dirty: 0,
        preview: { ...store.emptyPreview(), title: id }, people: [], bytes: 0, known: true
      })
      const stored = []
      for (let k = 0; k < 40; k++) stored.push(record(`n-${String(k).padStart(2, '0')}`, 1000 + Math.floor(k / 2), k === 3))
      for (const note of stored) await store.putNote(note)
      // The first full load notes which notes are pinned, for the next start.
      await store.loadAll()
      await store.flushSaves()
      const plainOrder = store.queryNotes({ kind: 'notes' }, '').map(note => note.id)

      await store.loadFirst(5)
      const first = [...store.notesById.keys()]
      const firstOrder = store.queryNotes({ kind: 'notes' }, '').map(note => note.id)
      const loadedFirst = store.wholeStoreLoaded()
      // What the user does on the first screen, before the rest is in.
      const edited = store.notesById.get('n-39')
      store.setUserField(edited, 'tags', ['kept'])
      const made = store.createNote({ init: doc => doc.getText('title').insert(0, 'Made early') })
      await store.deleteNoteLocally('n-38')
      // Whatever waits for the whole store sees every note once it settles.
      const waited = store.wholeStore().then(() => store.notesById.size)
      await store.loadAll()
      const sizeWaited = await waited
      const sizeWhole = await store.wholeStore().then(() => store.notesById.size)
      const after = store.queryNotes({ kind: 'notes' }, '').map(note => note.id)
      await store.flushSaves()
      const reread = (await store.getAllNotes()).find(note => note.id === 'n-39')
      return {
        first,
        firstOrder,
        loadedFirst,
        whole: store.wholeStoreLoaded(),
        plainOrder,
        after,
        sameObject: store.notesById.get('n-39') === edited,
        tags: store.fieldValue(store.notesById.get('n-39').u, 'tags'),
        storedTags: store.fieldValue(reread.u, 'tags'),
        made: made.id,
        size: store.notesById.size,
        sizeWaited,
        sizeWhole,
        pinnedStored: await store.getKv('pinnedNotes')
      }
    })
    await page.close()
    // The five newest (the two of 1019, the two of 1018, the first in key order of 1017) and the
    // pinned one, in key order.
    expect(result.first).toEqual(['n-03', 'n-34', 'n-36', 'n-37', 'n-38', 'n-39'])
    expect(result.loadedFirst).toBe(false)
    expect(result.whole).toBe(true)
    // The first screen lists in the order the whole store gives them.
    expect(result.plainOrder.slice(0, 6)).toEqual(['n-38', 'n-39', 'n-36', 'n-37', 'n-34', 'n-35'])
    expect(result.firstOrder).toEqual(result.plainOrder.filter(id => result.first.includes(id)))
    // The new note is the latest; the deleted one stays gone; every stored note is in once.
    expect(result.after.slice(0, 6)).toEqual([result.made, 'n-39', 'n-36', 'n-37', 'n-34', 'n-35'])
    expect(result.after).not.toContain('n-38')
    expect(new Set(result.after).size).toBe(40)
    expect(result.size).toBe(40)
    expect(result).toMatchObject({ sameObject: true, tags: ['kept'], storedTags: ['kept'], pinnedStored: ['n-03'], sizeWaited: 40, sizeWhole: 40 })
  })
})

describe('records that cannot be used as stored', () => {
  it('the upgrade from version 4 repairs what it can, re-encodes a long history once and sets aside, never deletes, the rest', async () => {
    const page = await openPage()
    const result = await page.evaluate(async () => {
      const { store, Y } = window
      const old = await new Promise((resolve, reject) => {
        const request = indexedDB.open('tessik-notes-odd', 4)
        request.onupgradeneeded = () => {
          const db = request.result
          db.createObjectStore('notes', { keyPath: 'id' }).createIndex('byEdited', 'edited', { unique: false })
          db.createObjectStore('notebooks', { keyPath: 'id' })
          db.createObjectStore('files', { keyPath: 'id' }).createIndex('byNote', 'noteId', { unique: false })
          db.createObjectStore('kv')
        }
        request.onsuccess = () => resolve(request.result)
        request.onerror = () => reject(request.error)
      })
      const titled = title => {
        const doc = new Y.Doc()
        doc.getText('title').insert(0, title)
        return doc
      }
      const text = bytes => {
        let out = ''
        for (let at = 0; at < bytes.length; at += 8192) out += String.fromCharCode(...bytes.subarray(at, at + 8192))
        return out
      }
      // A note typed into and cut many times over: its merged history is much larger than it.
      const long = titled('Long')
      const updates = [Y.encodeStateAsUpdate(long)]
      long.on('update', update => updates.push(update))
      for (let round = 0; round < 60; round++) {
        long.getText('title').insert(4, 'x'.repeat(8192))
        long.getText('title').delete(4, 8192)
      }
      const history = Y.mergeUpdates(updates)
      const record = (id, fields) => ({
        id, owner: 'odd', role: 'owner', created: 1, edited: 1, f: {}, u: {}, pf: null, pu: null,
        state: text(Y.encodeStateAsUpdate(titled(id))), acked: '\u0000', dirty: 0,
        preview: { ...store.emptyPreview(), title: id, items: null, files: null }, people: null, bytes: 2, known: true, ...fields
      })
      const notes = [
        record('buffer', { state: Y.encodeStateAsUpdate(titled('buffer')).buffer }),
        record('no-vector', { acked: undefined }),
        record('no-preview', { preview: undefined }),
        record('wide', { state: '\u0100\u0001', known: false, dirty: 1 }),
        record('no-state', { state: undefined }),
        record('long', { state: text(history), acked: text(Y.encodeStateVector(long)) })
      ]
      const tx = old.transaction('notes', 'readwrite')
      for (const note of notes) tx.objectStore('notes').put(note)
      await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error) })
      old.close()

      await store.openStore('odd')
      await store.loadAll()
      const titleOf = note => {
        const doc = new Y.Doc()
        Y.applyUpdate(doc, store.heldBytes(note.state))
        return doc.getText('title').toString()
      }
      const held = id => store.notesById.get(id)
      const vector = state => [...Y.encodeStateVectorFromUpdate(state)]
      return {
        ids: [...store.notesById.keys()].sort(),
        titles: Object.fromEntries([...store.notesById.values()].map(note => [note.id, titleOf(note)])),
        previews: Object.fromEntries([...store.notesById.values()].map(note => [note.id, note.preview.title])),
        acked: [...store.heldBytes(held('no-vector').acked)],
        wide: { dirty: held('wide').dirty, known: held('wide').known },
        longBefore: history.length,
        longAfter: store.heldBytes(held('long').state).length,
        sameVector: JSON.stringify(vector(history)) === JSON.stringify(vector(store.heldBytes(held('long').state))),
        setAside: {
          wide: (await store.getKv('set-aside:wide'))?.state ?? null,
          noState: (await store.getKv('set-aside:no-state'))?.id ?? null
        },
        refetch: await store.getKv('retry')
      }
    })
    await page.close()
    expect(result.ids).toEqual(['buffer', 'long', 'no-preview', 'no-state', 'no-vector', 'wide'])
    // Each note reads; one whose document is lost starts empty, to be fetched whole from the
    // service, and one never sent is made again from its preview, to go up as new.
    expect(result.titles).toEqual({ buffer: 'buffer', long: 'Long', 'no-preview': 'no-preview', 'no-state': '', 'no-vector': 'no-vector', wide: 'wide' })
    expect(result.previews).toMatchObject({ 'no-preview': 'no-preview', 'no-state': 'no-state', wide: 'wide' })
    expect(result.acked).toEqual([0])
    expect(result.wide).toEqual({ dirty: 1, known: false })
    expect(result.refetch).toEqual(['no-state'])
    expect(result.setAside).toEqual({ wide: '\u0100\u0001', noState: 'no-state' })
    // The long history is gone, its state vector kept.
    expect(result.longBefore).toBeGreaterThan(400000)
    expect(result.longAfter).toBeLessThan(2000)
    expect(result.sameVector).toBe(true)
  })
})
