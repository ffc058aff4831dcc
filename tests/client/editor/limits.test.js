// File names as the service stores them: at most 255 UTF-16 units, cut with the extension kept.

import { describe, expect, it } from 'vitest'
import { MAX_FILE_NAME, fitFileName } from '../../../client/editor/limits.js'

describe('fitFileName', () => {
  const long = n => 'a'.repeat(n)
  it.each([
    ['short.pdf', 'short.pdf'],
    [long(255), long(255)],
    [long(256), long(254) + '…'],
    [long(300) + '.pdf', long(250) + '….pdf'],
    // No extension worth keeping: a dot early, a long tail, white space after the dot.
    ['a.' + long(300), 'a.' + long(252) + '…'],
    [long(300) + '.tar gz', long(254) + '…'],
    // Spaces before the cut go; a character of two units is never halved.
    [long(249) + '   ' + long(10) + '.pdf', long(249) + '….pdf'],
    ['😀'.repeat(200) + '.jpeg', '😀'.repeat(124) + '….jpeg'],
    [undefined, ''],
    // Hostile names: only an extension, emoji alone, dots alone, direction controls.
    ['.' + long(300), '.' + long(253) + '…'],
    ['😀'.repeat(300), '😀'.repeat(127) + '…'],
    ['.'.repeat(300), '.'.repeat(253) + '….'],
    // A right-to-left override would show "photo\u202egpj.exe" as "photoexe.jpg".
    ['photo\u202egpj.exe', 'photogpj.exe'],
    ['\u2066a\u202bb\u202cc\u2069.pdf', 'abc.pdf'],
    ['\u202e'.repeat(300) + '.pdf', '.pdf']
  ])('%j', (name, fitted) => {
    const result = fitFileName(name)
    expect(result).toBe(fitted)
    expect(result.length).toBeLessThanOrEqual(MAX_FILE_NAME)
  })
})
