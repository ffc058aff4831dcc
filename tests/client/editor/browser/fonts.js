// The stylesheet asks for its fonts beside the page, as the real build places them.

import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const fonts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../client/fonts')

/** Copies the client's fonts next to a built test page, when the tree has them. */
export function copyFonts (outDir) {
  if (fs.existsSync(fonts)) fs.cpSync(fonts, path.join(outDir, 'fonts'), { recursive: true })
}
