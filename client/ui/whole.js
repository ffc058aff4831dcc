// Actions that need every note (an export, emptying the bin, deleting a notebook with its count)
// wait for the whole store: in the first moment after start only the newest notes are in memory.

import { wholeStore, wholeStoreLoaded } from '../store/index.js'
import { TOAST_LASTING, toast } from './kit.js'

/**
 * Resolves once every note is in memory, at once when it already is; while it waits a toast
 * says so. Rejects when the rest of the store could not be read.
 * @returns {Promise<void>}
 */
export async function whenWholeStore () {
  if (wholeStoreLoaded()) return
  const progress = toast('Loading all your notes…', null, TOAST_LASTING)
  try {
    await wholeStore()
  } finally {
    progress.close()
  }
}
