// The whole client booted as in the desktop shell, against the stand-in. The shell's bridge is
// the one thing that cannot run here: a test double stands in for it (commands answer null, its
// events are kept so a test can raise them). The modules are handed to the test through `t`.

import '../../../../client/stylesheet.css'
import * as Y from 'yjs'

const shellListeners = new Map()
window.__SHELL__ = {
  core: { invoke: async () => null },
  event: {
    listen: async (name, callback) => {
      shellListeners.set(name, callback)
      return () => shellListeners.delete(name)
    }
  }
}

const [store, files, views, menus, card, tags, kit, state, shell, engine] = await Promise.all([
  import('../../../../client/store/index.js'),
  import('../../../../client/store/files.js'),
  import('../../../../client/ui/views.js'),
  import('../../../../client/ui/menus.js'),
  import('../../../../client/ui/card.js'),
  import('../../../../client/ui/tags.js'),
  import('../../../../client/ui/kit.js'),
  import('../../../../client/ui/state.js'),
  import('../../../../client/ui/shell.js'),
  import('../../../../client/sync/engine.js')
])
const { boot } = await import('../../../../client/bridge/boot.js')

window.t = {
  Y, store, files, views, menus, card, tags, kit, ui: state.ui, shell, engine,
  raiseShellEvent: name => shellListeners.get(name)?.({ payload: null })
}
boot().then(() => { window.booted = true }, error => { window.bootError = String(error?.stack ?? error) })

/**
 * Makes a note of the signed-in user from plain data: a title, paragraphs and checklist items.
 * @returns {string} the note id
 */
window.t.makeNote = ({ title = '', text = [], items = [], ...options } = {}) => store.createNote({
  ...options,
  init: doc => {
    if (title) doc.getText('title').insert(0, title)
    const paragraphs = text.map(line => {
      const paragraph = new Y.XmlElement('paragraph')
      paragraph.insert(0, [new Y.XmlText(line)])
      return paragraph
    })
    if (paragraphs.length > 0) doc.getXmlFragment('body').insert(0, paragraphs)
    if (items.length > 0) {
      doc.getArray('items').insert(0, items.map(item => {
        const entry = new Y.Map()
        entry.set('id', crypto.randomUUID())
        entry.set('text', item.text)
        entry.set('checked', Boolean(item.checked))
        entry.set('indent', item.indent ?? 0)
        return entry
      }))
    }
  }
}).id

/** The content of a note's document as plain data: title, body element names with attributes, items. */
window.t.contentOf = id => {
  const note = store.notesById.get(id)
  const doc = new Y.Doc()
  Y.applyUpdate(doc, note.state)
  const content = {
    title: doc.getText('title').toString(),
    body: doc.getXmlFragment('body').toArray().map(node => ({ name: node.nodeName, attrs: node.getAttributes?.() ?? {} })),
    items: doc.getArray('items').toArray().map(entry => entry.toJSON())
  }
  doc.destroy()
  return content
}
