// Stands in for the settings dialog's feature loader in the test page: the real feature module
// where the checkout has it, else a small fake that does what the dialog relies on (so the
// dialog can be tested before every feature is there). Which fakes ran is kept in
// window.__fakeFeatures for the test to report.

import { strToU8, zipSync } from 'fflate'
import { isDesktop, saveFile } from '../../../../client/platform/shell.js'
import { createNote, createNotebook } from '../../../../client/store/index.js'
import { toast } from '../../../../client/ui/kit.js'

const real = import.meta.glob([
  '../../../../client/reminders/notifications.js',
  '../../../../client/export/export.js',
  '../../../../client/import/enex.js',
  '../../../../client/import/keep.js'
])

export const MISSING_FEATURE = "That part of Tessik Notes isn't in this build."

/** One note per <note> element of each file; a notebook per file when asked. */
async function importEnex (files, target, onProgress) {
  let imported = 0
  for (const file of files) {
    const text = await file.text()
    const count = (text.match(/<note>/g) ?? []).length
    const notebook = target === 'per-file' ? createNotebook(file.name.replace(/\.enex$/, '')).id : target
    for (let index = 0; index < count; index++) {
      onProgress(imported + 1, count, file.name)
      createNote({ kind: 'note', notebook })
      imported++
    }
  }
  return { imported, files: 0, skipped: [] }
}

const fakes = {
  'reminders/notifications.js': {
    enableNotifications: async verbose => {
      if (!isDesktop()) return false
      if (verbose) toast("Tessik Notes shows reminders while it's running (it keeps running in the tray).")
      return true
    }
  },
  'export/export.js': {
    exportNotes: async (notes, mode) => {
      const zip = zipSync({ 'notes.json': strToU8(JSON.stringify({ mode, ids: notes.map(note => note.id) })) })
      await saveFile('Tessik Notes ' + new Date().toISOString().slice(0, 10) + '.zip', new Blob([zip]))
    }
  },
  'import/enex.js': { importEnex },
  'import/keep.js': {
    importKeep: async () => { throw new Error('This zip holds no Keep notes.') }
  }
}

window.__fakeFeatures = []

export function loadFeature (path) {
  const load = real['../../../../client/' + path]
  if (load) return load()
  window.__fakeFeatures.push(path)
  return Promise.resolve(fakes[path])
}
