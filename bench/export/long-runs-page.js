// The page of the long-runs benchmark: the real store on the page's IndexedDB and the whole
// export of one note ("Export all my notes" of a store holding only it), saved through a bridge
// double that takes the zip and answers at once.

import * as Y from 'yjs'
import * as store from '../../client/store/index.js'
import { exportNotes } from '../../client/export/export.js'

window.__SHELL_IPC__ = { invoke: async command => (command === 'save_file' ? '/home/bench/export.zip' : null) }

/** A paragraph, or a heading, of one text. */
function block (type, text) {
  const element = new Y.XmlElement(type)
  if (type === 'heading') element.setAttribute('level', /** @type {any} */ (2))
  const run = new Y.XmlText()
  run.insert(0, text)
  element.insert(0, [run])
  return element
}

/** The notes measured, each with its title and one block of its body. */
const CASES = {
  letters: ['Letters', 'paragraph', 'a' + 'x'.repeat(200000) + 'b'],
  blanks: ['Blanks', 'paragraph', 'a' + ' '.repeat(200000) + 'b'],
  'heading of #': ['Hashes', 'heading', '#'.repeat(60000) + 'x'],
  'title of #': ['#'.repeat(60000) + 'x', 'paragraph', 'body']
}

const notes = {}

window.bench = {
  cases: Object.keys(CASES),
  async setUp () {
    const sub = 'bench-' + crypto.randomUUID()
    store.setCurrentUser({ sub, name: 'Bench', email: 'bench@example.com', email_verified: true })
    await store.openStore(sub)
    await store.loadAll()
    for (const [name, [title, type, text]] of Object.entries(CASES)) {
      notes[name] = store.createNote({
        init: doc => {
          doc.getText('title').insert(0, title)
          doc.getXmlFragment('body').insert(0, [block(type, text)])
        }
      })
    }
    await store.flushSaves()
  },
  /** The whole export of one case's note; answers its time and the toasts it left. */
  async exportOne (name) {
    for (const toast of document.querySelectorAll('.toast')) toast.remove()
    const started = performance.now()
    await exportNotes([notes[name]], 'all')
    const ms = performance.now() - started
    return { ms, toasts: [...document.querySelectorAll('.toast > span')].map(span => span.textContent) }
  }
}
window.benchReady = true
