// @vitest-environment happy-dom
// The importers' pure rules: ENEX dates, Keep colours and times, which zip entries are read and
// how, the entity check and titles. Parsing ENEX needs a real engine: see browser/.

import { deflateRawSync } from 'node:zlib'
import { strToU8, zipSync } from 'fflate'
import { describe, expect, it } from 'vitest'
import { checkNoteSize, importTitle } from '../../../client/import/common.js'
import { MAX_NOTE_BYTES } from '../../../client/editor/limits.js'
import { hasInternalSubset, notebookName, parseEnexDate } from '../../../client/import/enex.js'
import {
  MAX_KEEP_BYTES, TOO_LARGE, entryName, isNoteKey, keepColour, keepColours, keepKey, keepTime, readKeepZip
} from '../../../client/import/keep.js'

describe('parseEnexDate', () => {
  it.each([
    ['20240102T083000Z', '2024-01-02T08:30:00.000Z'],
    ['  \n20240102T083000Z\n  ', '2024-01-02T08:30:00.000Z'],
    ['20240229T235959Z', '2024-02-29T23:59:59.000Z'],
    ['20000229T000000Z', '2000-02-29T00:00:00.000Z'],
    ['19691231T235959Z', '1969-12-31T23:59:59.000Z'],
    // Years below 100 are years below 100, not 19xx.
    ['00500101T000000Z', '0050-01-01T00:00:00.000Z'],
    ['99991231T235959Z', '9999-12-31T23:59:59.000Z']
  ])('reads %j as %s in UTC', (text, iso) => {
    expect(new Date(parseEnexDate(text)).toISOString()).toBe(iso)
  })

  it.each([
    ['20231345T250000Z', 'month 13'],
    ['20230001T000000Z', 'month 0'],
    ['20230229T000000Z', 'no 29th of February in 2023'],
    ['19000229T000000Z', 'no 29th of February in 1900'],
    ['20230431T000000Z', 'no 31st of April'],
    ['20230100T000000Z', 'day 0'],
    ['20230101T240000Z', 'hour 24'],
    ['20230101T006000Z', 'minute 60'],
    ['20230101T000060Z', 'second 60'],
    ['20230101T000000', 'no Z'],
    ['20230101t000000z', 'lower-case letters'],
    ['2023-01-01T00:00:00Z', 'ISO with separators'],
    ['202301011T000000Z', 'nine date digits'],
    ['２０２３0101T000000Z', 'digits that are not ASCII'],
    ['', 'empty'],
    [undefined, 'missing']
  ])('gives nothing for %j (%s)', text => {
    expect(parseEnexDate(text)).toBeUndefined()
  })
})

describe('keepColours', () => {
  it('maps each Keep colour to its palette id', () => {
    expect(keepColours).toEqual({
      DEFAULT: 'default', RED: 'red', ORANGE: 'orange', YELLOW: 'yellow', GREEN: 'green', TEAL: 'teal',
      BLUE: 'blue', CERULEAN: 'darkblue', PURPLE: 'purple', PINK: 'pink', BROWN: 'brown', GRAY: 'grey'
    })
    for (const [name, id] of Object.entries(keepColours)) expect(keepColour(name)).toBe(id)
  })

  it.each([['cerulean'], ['GREY'], ['NEON'], [''], [undefined], [null], [3], ['constructor'], ['__proto__'], ['toString']])(
    'gives default for %j', name => {
      expect(keepColour(name)).toBe('default')
    })
})

describe('keepTime', () => {
  it.each([
    [1700000000123456, 1700000000123],
    [1700000000123999, 1700000000123],
    ['1700000000123456', 1700000000123],
    [' 1700000000123456 ', 1700000000123],
    ['1700000000123456.9', 1700000000123],
    [999, 0],
    [-1500, -2],
    [8.64e18, 8.64e15],
    [-8.64e18, -8.64e15]
  ])('reads %j as %d ms, rounded down', (value, ms) => {
    expect(keepTime(value)).toBe(ms)
  })

  it.each([[0], ['0'], [''], ['abc'], ['0x10'], ['1e15'], [NaN], [Infinity], [8.64e18 + 1e6], [null], [undefined], [true], [[1]]])(
    'gives nothing for %j', value => {
      expect(keepTime(value)).toBeUndefined()
    })
})

describe('the Keep entries of a zip', () => {
  it.each([
    ['Takeout/Keep/x.json', 'x.json', true],
    ['Keep/x.json', 'x.json', true],
    ['Takeout/Keep/Labels.json', 'Labels.json', false],
    ['Takeout/Keep/Labels.txt', 'Labels.txt', false],
    ['Takeout/Keep/x.html', 'x.html', false],
    ['Takeout/Keep/photo.jpg', 'photo.jpg', false],
    ['Takeout/Keep/sub/y.json', 'sub/y.json', false],
    ['Takeout/Keep/Keep/z.json', 'z.json', true],
    ['Other/Keep/Keep stuff/Keep/w.json', 'w.json', true],
    ['Takeout/Keep/', undefined, false],
    ['Takeout/MyKeep/x.json', undefined, false],
    ['Takeout/Keeps/x.json', undefined, false],
    ['Takeout/Drive/x.json', undefined, false],
    ['keep/x.json', undefined, false],
    ['x.json', undefined, false]
  ])('%s has the key %j and is a note: %s', (name, key, note) => {
    expect(keepKey(name)).toBe(key)
    if (key !== undefined) expect(isNoteKey(key)).toBe(note)
  })

  it('reads names as UTF-8 when they decode strictly, else as Latin-1', () => {
    expect(entryName(Buffer.from('Keep/Café.json', 'utf8'))).toBe('Keep/Café.json')
    expect(entryName(Buffer.from('Keep/Caf\xe9.json', 'latin1'))).toBe('Keep/Café.json')
  })

  it('takes only Keep files, the first of two with one key', () => {
    const zip = zipSync({
      'Takeout/Keep/a.json': strToU8('1'), 'Takeout/Drive/b.json': strToU8('2'), 'Keep/a.json': strToU8('3'), 'Takeout/Keep/': new Uint8Array(0)
    })
    const entries = readKeepZip(zip)
    expect([...entries.keys()]).toEqual(['a.json'])
    expect(new TextDecoder().decode(entries.get('a.json'))).toBe('1')
  })

  it('refuses a zip whose Keep files declare more than the cap, before unpacking any', () => {
    // Two entries whose sizes are written as far larger than their data, as a zip bomb's are.
    const data = deflateRawSync(Buffer.alloc(600 * 1024, 7), { level: 0 })
    const declared = Math.floor(MAX_KEEP_BYTES / 2) + 1
    const entry = (name, offset) => {
      const nameBytes = Buffer.from(name)
      const local = Buffer.alloc(30)
      local.writeUInt32LE(0x04034b50, 0)
      local.writeUInt16LE(20, 4)
      local.writeUInt16LE(8, 8)
      local.writeUInt32LE(data.length, 18)
      local.writeUInt32LE(declared, 22)
      local.writeUInt16LE(nameBytes.length, 26)
      const central = Buffer.alloc(46)
      central.writeUInt32LE(0x02014b50, 0)
      central.writeUInt16LE(20, 4)
      central.writeUInt16LE(20, 6)
      central.writeUInt16LE(8, 10)
      central.writeUInt32LE(data.length, 20)
      central.writeUInt32LE(declared, 24)
      central.writeUInt16LE(nameBytes.length, 28)
      central.writeUInt32LE(offset, 42)
      return { local: Buffer.concat([local, nameBytes, data]), central: Buffer.concat([central, nameBytes]) }
    }
    const first = entry('Takeout/Keep/a.bin', 0)
    const second = entry('Takeout/Keep/b.bin', first.local.length)
    const locals = Buffer.concat([first.local, second.local])
    const centrals = Buffer.concat([first.central, second.central])
    const end = Buffer.alloc(22)
    end.writeUInt32LE(0x06054b50, 0)
    end.writeUInt16LE(2, 8)
    end.writeUInt16LE(2, 10)
    end.writeUInt32LE(centrals.length, 12)
    end.writeUInt32LE(locals.length, 16)
    expect(() => readKeepZip(Buffer.concat([locals, centrals, end]))).toThrow(TOO_LARGE)
  })
})

describe('hasInternalSubset', () => {
  it.each([
    ['<!DOCTYPE en-export [<!ENTITY a "x">]><en-export/>', true],
    ['<?xml version="1.0"?>\n<!-- made by hand -->\n<!DOCTYPE en-export [\n<!entity a "x">\n]>\n<en-export/>', true],
    ['\ufeff<!DOCTYPE x [<!ENTITY % p "y">]><en-export/>', true],
    // A comment that names the root first does not hide the document type after it.
    ['<!-- <en-export> --><!DOCTYPE en-export [<!ENTITY a "x">]><en-export/>', true],
    // What the subset holds is never read: a processing instruction holding "]>" or a lone
    // quote ended the old scan early, and the declarations after it were never seen.
    ['<!DOCTYPE en-export [<?x ]> ?><!ENTITY a "x">]><en-export/>', true],
    ["<!DOCTYPE en-export [<?x ' ?><!ENTITY a \"x\">]><en-export/>", true],
    ['<!DOCTYPE en-export [<!ATTLIST a b CDATA "]>"><!ENTITY a "x">]><en-export/>', true],
    // An empty subset, and one after the identifiers, are subsets too.
    ['<!DOCTYPE en-export []><en-export/>', true],
    ['<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export3.dtd" [<!ENTITY a "x">]><en-export/>', true],
    ["<!DOCTYPE en-export PUBLIC '-//E//DTD' 'e.dtd'\n[<!ENTITY a 'x'>]><en-export/>", true],
    ['<!doctype en-export[<!ENTITY a "x">]><en-export/>', true],
    // Whatever else follows the identifiers, or a literal never closed, is refused too.
    ['<!DOCTYPE en-export SYSTEM "e.dtd" junk><en-export/>', true],
    ['<!DOCTYPE en-export SYSTEM "e.dtd', true],
    // What real exports write.
    ['<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export3.dtd"><en-export/>', false],
    ['<?xml version="1.0" encoding="UTF-8"?>\r\n<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">\r\n<en-export/>', false],
    ['<!DOCTYPE en-export PUBLIC "-//E//DTD" "e.dtd" ><en-export/>', false],
    ['<!DOCTYPE en-export><en-export/>', false],
    // Only the prolog counts: a "[" in the content is text.
    ['<?xml version="1.0"?><en-export><note><content><![CDATA[<!DOCTYPE x [<!ENTITY in a note>]>]]></content></note></en-export>', false],
    ['plain text', false],
    ['', false]
  ])('%j: %s', (text, subset) => {
    expect(hasInternalSubset(text)).toBe(subset)
  })
})

describe('names', () => {
  it.each([
    ['Weekly plan', 'Weekly plan'],
    ['\n      Weekly plan\n    ', 'Weekly plan'],
    ['Line one\nline two\r\n\tand a tab', 'Line one line two and a tab'],
    ['a \n b', 'a   b'],
    [undefined, ''],
    [42, '42']
  ])('title %j is %j', (text, title) => {
    expect(importTitle(text)).toBe(title)
  })

  it.each([['Travel.enex', 'Travel'], ['Travel.ENEX', 'Travel'], ['.enex', 'Evernote'], ['notes.enex.enex', 'notes.enex'], ['a.xml', 'a.xml']])(
    'file %j makes the notebook %j', (file, name) => {
      expect(notebookName(file)).toBe(name)
    })
})

describe('checkNoteSize with hostile titles', () => {
  it.each([
    ['only an extension', '.pdf'],
    ['300 emoji', '😀'.repeat(300)],
    ['direction controls', '\u202e\u2066evil\u2069.exe'],
    ['a name of dots', '.'.repeat(300)],
    ['markup', '<img src=x onerror=alert(1)>']
  ])('a small note titled with %s passes', (_, title) => {
    expect(() => checkNoteSize(title, '<p>body</p>', 4)).not.toThrow()
  })

  it.each([
    ['a title past the bound', 'T'.repeat(MAX_NOTE_BYTES + 1), 0],
    ['a body whose text alone is past it', 'Short', MAX_NOTE_BYTES]
  ])('%s is refused with a sentence naming the size, built not at all', (_, title, textLength) => {
    expect(() => checkNoteSize(title, '<p>x</p>', textLength)).toThrow(/^too large to sync \(\d+\.\d MB; a note can hold up to \d+\.\d MB\)$/)
  })
})
