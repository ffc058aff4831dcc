import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getFile, putFile, readFileRecord } from '../../../client/store/db.js'
import {
  addFile, fileBlob, fileBytes, fileUrl, isImage, setFileSyncHooks, sizeText
} from '../../../client/store/files.js'
import { deleteStore, openStore } from '../../../client/store/lifecycle.js'

// The sync engine and the notes service client are other modules; these tests stand in for the
// two calls the attachment store makes through its hook point, and count them.
let syncRequests
let fetches
let serviceFiles

beforeEach(() => {
  syncRequests = []
  fetches = []
  serviceFiles = new Map()
  setFileSyncHooks({
    scheduleSync: ms => syncRequests.push(ms),
    fetchFile: async id => {
      fetches.push(id)
      const blob = serviceFiles.get(id)
      if (!blob) throw new Error("Couldn't fetch the file.")
      return blob
    }
  })
})

describe('addFile', () => {
  let sub
  beforeEach(async () => {
    sub = `files-${crypto.randomUUID()}`
    await openStore(sub)
  })
  afterEach(() => deleteStore(sub))

  it('stores the file and asks for a sync in 500 ms', async () => {
    const file = new File(['hello'], 'hello.txt', { type: 'text/plain' })
    const info = await addFile('note-1', file)
    expect(info).toEqual({ id: info.id, name: 'hello.txt', mime: 'text/plain', size: 5 })
    expect(syncRequests).toEqual([500])
    const record = await getFile(info.id)
    expect(Object.keys(record)).toEqual(['id', 'noteId', 'name', 'mime', 'size', 'blob', 'uploaded', 'created'])
    expect(record).toMatchObject({ noteId: 'note-1', name: 'hello.txt', mime: 'text/plain', size: 5, uploaded: false })
    expect(await record.blob.text()).toBe('hello')
  })

  it.each([
    ['a blob without a name', new Blob(['x'], { type: 'image/png' }), undefined, 'file', 'image/png'],
    ['a given empty name', new File(['x'], 'own.png', { type: 'image/png' }), '', '', 'image/png'],
    ['a given name over the file\'s own', new File(['x'], 'own.png'), 'given.png', 'given.png', 'application/octet-stream'],
    ['an empty type', new Blob(['x']), 'a.bin', 'a.bin', 'application/octet-stream']
  ])('stores %s', async (_, file, name, storedName, mime) => {
    const info = await addFile('n', file, name)
    expect(info).toMatchObject({ name: storedName, mime, size: 1 })
    expect(await getFile(info.id)).toMatchObject({ name: storedName, mime })
  })

  it('refuses something that is not a file', async () => {
    await expect(addFile('n', 'not bytes')).rejects.toThrow('An attachment must be a file or a blob.')
  })
})

describe('addFile without a store', () => {
  it('fails before asking for a sync', async () => {
    await expect(addFile('n', new Blob(['x']))).rejects.toThrow("The notes store isn't open.")
    expect(syncRequests).toEqual([])
  })
})

describe('fileUrl and fileBlob', () => {
  let sub
  let getSpy
  beforeEach(async () => {
    sub = `urls-${crypto.randomUUID()}`
    await openStore(sub)
    getSpy = vi.spyOn(IDBObjectStore.prototype, 'get')
  })
  afterEach(async () => {
    getSpy.mockRestore()
    await deleteStore(sub)
  })

  it('gives a URL for bytes on the device without fetching', async () => {
    const { id } = await addFile('n', new Blob(['local'], { type: 'text/plain' }))
    const url = await fileUrl(id)
    expect(url).toMatch(/^blob:/)
    expect(fetches).toEqual([])
  })

  it('shares one lookup between calls at once, stores the fetched bytes, then answers from memory', async () => {
    await putFile({ id: 'remote', noteId: 'n9', name: 'pic.png', mime: 'image/png', size: 3, uploaded: true, created: 1 })
    serviceFiles.set('remote', new Blob(['png'], { type: 'image/png' }))
    const [one, two] = await Promise.all([fileUrl('remote'), fileUrl('remote')])
    expect(one).toMatch(/^blob:/)
    expect(two).toBe(one)
    expect(fetches).toEqual(['remote'])
    const stored = await getFile('remote')
    expect(stored).toMatchObject({ id: 'remote', noteId: 'n9', name: 'pic.png', mime: 'image/png', size: 3, uploaded: true })
    expect(await stored.blob.text()).toBe('png')
    const readsBefore = getSpy.mock.calls.length
    expect(await fileUrl('remote')).toBe(one)
    expect(getSpy.mock.calls.length).toBe(readsBefore)
  })

  it('gives none when the fetch fails and tries again on a later call', async () => {
    expect(await fileUrl('missing')).toBeUndefined()
    serviceFiles.set('missing', new Blob(['now'], { type: 'text/plain' }))
    expect(await fileUrl('missing')).toMatch(/^blob:/)
    expect(fetches).toEqual(['missing', 'missing'])
    expect(await getFile('missing')).toMatchObject({ noteId: '', name: '', uploaded: true })
  })

  it('fileUrl fails when the record cannot be read', async () => {
    await deleteStore(sub)
    await expect(fileUrl('any')).rejects.toThrow("The notes store isn't open.")
    await openStore(sub)
  })

  it('fileBlob fetches a file not on the device once, then reads it from the database', async () => {
    serviceFiles.set('doc', new Blob(['pdf bytes'], { type: 'application/pdf' }))
    expect(await (await fileBlob('doc')).text()).toBe('pdf bytes')
    expect(await getFile('doc')).toMatchObject({ mime: 'application/pdf', size: 9, uploaded: true })
    expect(await (await fileBlob('doc')).text()).toBe('pdf bytes')
    expect(fetches).toEqual(['doc'])
  })

  it('a failed write of fetched bytes: fileBlob gives none, fileUrl rejects and caches nothing', async () => {
    serviceFiles.set('unkept', new Blob(['bytes'], { type: 'text/plain' }))
    const putSpy = vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(() => {
      throw new DOMException('The disk is full.', 'QuotaExceededError')
    })
    try {
      expect(await fileBlob('unkept')).toBeUndefined()
      await expect(fileUrl('unkept')).rejects.toThrow('The disk is full.')
    } finally {
      putSpy.mockRestore()
    }
    expect(await getFile('unkept')).toBeUndefined()
    // Nothing was cached: once writes work again the next call fetches and keeps the bytes.
    expect(await fileUrl('unkept')).toMatch(/^blob:/)
    expect(await getFile('unkept')).toMatchObject({ uploaded: true, size: 5 })
  })

  it('fileBlob gives none when the fetch fails', async () => {
    expect(await fileBlob('nowhere')).toBeUndefined()
    expect(await getFile('nowhere')).toBeUndefined()
  })
})

describe('fileBytes', () => {
  let sub
  beforeEach(async () => {
    sub = `bytes-${crypto.randomUUID()}`
    await openStore(sub)
  })
  afterEach(() => deleteStore(sub))

  const record = (id, fields) => ({ id, noteId: 'n', name: 'pic.png', mime: 'image/png', size: 3, uploaded: false, created: 1, ...fields })

  it('reads the bytes held here whatever the upload state, fetching none', async () => {
    await putFile(record('new', { blob: new Blob(['abc'], { type: 'image/png' }) }))
    await putFile(record('sent', { blob: new Blob(['def'], { type: 'image/png' }), uploaded: true }))
    const read = await Promise.all(['new', 'sent'].map(async id => new TextDecoder().decode((await fileBytes(id)).bytes)))
    expect(read).toEqual(['abc', 'def'])
    expect(fetches).toEqual([])
  })

  it('fetches and keeps a copy that cannot be read, and a file not here; none when neither comes', async () => {
    await putFile(record('broken', { blob: new Blob(['xyz'], { type: 'image/png' }), uploaded: true }))
    serviceFiles.set('broken', new Blob(['xyz'], { type: 'image/png' }))
    serviceFiles.set('remote', new Blob(['uvw'], { type: 'image/png' }))
    // The copy here fails however often it is read; what the service sends reads.
    const original = Blob.prototype.arrayBuffer
    const read = vi.spyOn(Blob.prototype, 'arrayBuffer')
    read.mockImplementation(function () {
      if (fetches.length === 0) return Promise.reject(new DOMException('The object can not be found here.', 'NotFoundError'))
      return original.call(this)
    })
    try {
      expect(new TextDecoder().decode((await fileBytes('broken')).bytes)).toBe('xyz')
      expect(new TextDecoder().decode((await fileBytes('remote')).bytes)).toBe('uvw')
      expect(await fileBytes('nowhere')).toBeUndefined()
    } finally {
      read.mockRestore()
    }
    expect(fetches).toEqual(['broken', 'remote', 'nowhere'])
    expect(await getFile('remote')).toMatchObject({ uploaded: true, size: 3 })
  })

  it('keeps a write of the record waiting until a read of its bytes is done', async () => {
    await putFile(record('held', { blob: new Blob(['old']) }))
    let release = () => {}
    const reading = readFileRecord('held', held => new Promise(resolve => { release = () => resolve(held?.name) }))
    let written = false
    const write = putFile(record('held', { blob: new Blob(['new']), name: 'renamed.png' })).then(() => { written = true })
    for (let turn = 0; turn < 20; turn++) await new Promise(resolve => setTimeout(resolve, 0))
    expect(written).toBe(false)
    release()
    expect(await reading).toBe('pic.png')
    await write
    expect(await getFile('held')).toMatchObject({ name: 'renamed.png' })
  })
})

describe('isImage', () => {
  it.each([
    ['image/png', true], ['image/jpeg', true], ['image/jpg', true], ['image/gif', true],
    ['image/webp', true], ['image/avif', true], ['image/bmp', true], ['image/svg+xml', true],
    ['image/tiff', false], ['image/PNG', false], ['application/pdf', false],
    ['image/png; charset=binary', false], ['', false]
  ])('%s: %s', (mime, expected) => {
    expect(isImage(mime)).toBe(expected)
  })
})

describe('sizeText', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [10_239, '10.0 KB'],
    [10_240, '10 KB'], [10_752, '11 KB'], [1_048_575, '1024 KB'], [1_048_576, '1.0 MB'],
    [1_101_005, '1.1 MB'], [10_485_760, '10 MB'], [26_214_400, '25 MB'],
    [1_073_741_824, '1.0 GB'], [1_099_511_627_776, '1024.0 GB']
  ])('%d bytes: %s', (bytes, expected) => {
    expect(sizeText(bytes)).toBe(expected)
  })
})
