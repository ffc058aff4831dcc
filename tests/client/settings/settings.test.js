// @vitest-environment happy-dom
// The settings dialog's pure pieces in a DOM library: the "Put them in" selects, the import's
// result line and reasons, and the push key's Base64url decoding. The dialog itself runs in
// Chromium (settings.browser.test.js).

import { afterEach, describe, expect, it } from 'vitest'
import { base64UrlToBytes } from '../../../client/reminders/web-push.js'
import { MAX_REASONS_SHOWN, importResultNodes, importedText, notebookSelect } from '../../../client/settings/settings.js'
import { notebooksById } from '../../../client/store/index.js'
import { newNotebookRecord } from '../../../client/store/records.js'

const notebook = (id, name, role, deleted = false) => {
  const f = { name: { v: name, t: 1 }, ...(deleted ? { deleted: { v: true, t: 2 } } : {}) }
  notebooksById.set(id, newNotebookRecord({ id, owner: 'owner', role, f, pf: {}, people: [], known: true }))
}

afterEach(() => notebooksById.clear())

describe('notebook selects', () => {
  const options = select => [...select.options].map(option => [option.value, option.textContent])

  it('Evernote starts on one notebook per file; viewer and deleted notebooks are not offered', () => {
    notebook('b', 'Work', 'editor')
    notebook('a', 'Home', 'owner')
    notebook('c', 'Shared to look at', 'viewer')
    notebook('d', 'Gone', 'owner', true)
    const select = notebookSelect(true)
    expect(options(select)).toEqual([
      ['per-file', 'A new notebook for each file'],
      ['', 'No notebook (just Notes)'],
      ['a', 'Home'],
      ['b', 'Work']
    ])
    expect(select.value).toBe('per-file')
    expect(select.getAttribute('aria-label')).toBe('Put them in')
  })

  it('Keep starts on no notebook and never offers one per file', () => {
    notebook('a', 'Home', 'owner')
    const select = notebookSelect(false)
    expect(options(select)).toEqual([['', 'No notebook (just Notes)'], ['a', 'Home']])
    expect(select.value).toBe('')
  })

  it('a notebook name that looks like markup stays text', () => {
    notebook('a', '<img src=x onerror=alert(1)>', 'owner')
    const select = notebookSelect(false)
    expect(select.options[1].textContent).toBe('<img src=x onerror=alert(1)>')
    expect(select.querySelector('img')).toBeNull()
  })
})

describe('import result', () => {
  it.each([
    [1, 1, ' Imported 1 note and 1 file.'],
    [1, 0, ' Imported 1 note and 0 files.'],
    [0, 1, ' Imported 0 notes and 1 file.'],
    [12, 3, ' Imported 12 notes and 3 files.']
  ])('%i notes and %i files', (imported, files, start) => {
    expect(importedText({ imported, files })).toBe(start + " They sync to your other devices when you're online.")
  })

  it('no reasons: the result line alone', () => {
    const nodes = importResultNodes({ imported: 2, files: 0, skipped: [] })
    expect(nodes).toHaveLength(1)
    expect(nodes[0].className).toBe('good')
    expect(nodes[0].querySelector('svg')).not.toBeNull()
  })

  it.each([
    [1, '1 thing couldn\'t come over', 1],
    [250, '250 things couldn\'t come over', MAX_REASONS_SHOWN]
  ])('%i reasons', (count, summary, listed) => {
    const skipped = Array.from({ length: count }, (_, index) => `<b>reason ${index}</b>`)
    const [, details] = importResultNodes({ imported: 0, files: 0, skipped })
    expect(details.querySelector('summary').textContent).toBe(summary)
    const items = [...details.querySelectorAll('li')]
    expect(items).toHaveLength(listed)
    expect(items[0].textContent).toBe('<b>reason 0</b>')
    expect(details.querySelector('b')).toBeNull()
  })
})

describe('import result with refused files', () => {
  const shown = nodes => nodes.map(node => [node.nodeName.toLowerCase(), node.className ?? '',
    node.nodeName === 'DETAILS' ? [...node.querySelectorAll('li')].map(li => li.textContent) : node.textContent])
  const bad = 'bad.enex: not well-formed XML: error on line 5 at column 20: xmlParseEntityRef: no name'

  it.each([
    ['a refused file leads, the rest of the reasons under the summary', { imported: 2, files: 1, skipped: [bad, 'Trip: a damaged file'] }, [bad], [
      ['p', 'bad', "Couldn't import " + bad],
      ['p', 'good', " Imported 2 notes and 1 file. They sync to your other devices when you're online."],
      ['details', '', ['Trip: a damaged file']]
    ]],
    ['nothing imported from files all refused: no green line', { imported: 0, files: 0, skipped: [bad, 'x.xml: not an Evernote export'] },
      [bad, 'x.xml: not an Evernote export'], [
        ['p', 'bad', "Couldn't import " + bad],
        ['p', 'bad', "Couldn't import x.xml: not an Evernote export"]
      ]],
    ['a note reason like a file\'s stays a note reason', { imported: 1, files: 0, skipped: [bad] }, [], [
      ['p', 'good', " Imported 1 note and 0 files. They sync to your other devices when you're online."],
      ['details', '', [bad]]
    ]]
  ])('%s', (_, result, refused, expected) => {
    expect(shown(importResultNodes(result, refused))).toEqual(expected)
  })
})

describe('base64UrlToBytes', () => {
  it.each([
    ['', []],
    ['AA', [0]],
    ['AAE', [0, 1]],
    ['AAEC', [0, 1, 2]],
    ['-_8', [251, 255]],
    ['_-A', [255, 224]],
    ['AA==', [0]]
  ])('%j', (text, bytes) => {
    expect([...base64UrlToBytes(text)]).toEqual(bytes)
  })

  it('a 65-byte push key decodes whole', () => {
    const key = Buffer.from([4, ...Array.from({ length: 64 }, (_, i) => (i * 37) % 256)])
    expect([...base64UrlToBytes(key.toString('base64url'))]).toEqual([...key])
  })

  it.each([['A'], ['A*B=']])('%j is refused', text => {
    expect(() => base64UrlToBytes(text)).toThrow()
  })
})
