// The editor panel over a large note, driven by run.js: a real store on the page's IndexedDB, a
// note of 2,000 paragraphs and 20 attachments, and a card-like button that opens it.

import '../../client/stylesheet.css'
import * as Y from 'yjs'
import { closeEditor, currentEditorNoteId, openEditor } from '../../client/editor/panel.js'
import { createNote, loadAll, openStore, setCurrentUser, transactNote } from '../../client/store/index.js'
import { addFile } from '../../client/store/files.js'

const PARAGRAPHS = 2000
const ATTACHMENTS = 20

/** A tiny PNG, so image attachments have real bytes to show. */
const PNG = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='), c => c.charCodeAt(0))

let noteId = ''
let opener = null

async function setUp () {
  setCurrentUser({ sub: 'bench-user', name: 'Bench', email: 'bench@example.com', email_verified: true })
  await openStore('bench-user')
  await loadAll()
  const note = createNote({
    init: doc => {
      doc.getText('title').insert(0, 'A long note')
      const blocks = []
      for (let i = 0; i < PARAGRAPHS; i++) {
        const paragraph = new Y.XmlElement('paragraph')
        paragraph.insert(0, [new Y.XmlText(`Paragraph ${i}: some words to fill a line of text in the note body.`)])
        blocks.push(paragraph)
      }
      doc.getXmlFragment('body').insert(0, blocks)
    }
  })
  noteId = note.id
  for (let i = 0; i < ATTACHMENTS; i++) {
    const image = i % 2 === 0
    const file = image
      ? new File([PNG], `picture-${i}.png`, { type: 'image/png' })
      : new File([`file ${i}`], `notes-${i}.txt`, { type: 'text/plain' })
    const info = await addFile(note.id, file)
    transactNote(note, doc => {
      const element = new Y.XmlElement('attachment')
      element.setAttribute('id', info.id)
      element.setAttribute('name', info.name)
      element.setAttribute('mime', info.mime)
      element.setAttribute('size', info.size)
      doc.getXmlFragment('body').insert(Math.floor((i + 1) * PARAGRAPHS / (ATTACHMENTS + 1)), [element])
    })
  }
  opener = document.createElement('button')
  opener.textContent = 'Open'
  opener.addEventListener('click', () => openEditor(noteId))
  document.body.append(opener)
}

const nextFrame = () => new Promise(resolve => requestAnimationFrame(() => resolve()))

/**
 * Clicks the opener and waits for the first frame that paints the body: rAF runs before paint,
 * so the time is taken in a task queued from the frame after the panel is in the page.
 */
async function openOnce () {
  const start = performance.now()
  opener.click()
  await nextFrame()
  await new Promise(resolve => setTimeout(resolve, 0))
  const time = performance.now() - start
  const paragraphs = document.querySelectorAll('.editor-panel .ProseMirror > p').length
  const attachments = document.querySelectorAll('.editor-panel .ProseMirror .att').length
  return { time, paragraphs, attachments }
}

function closeOnce () {
  closeEditor()
  return { open: currentEditorNoteId() !== undefined, panels: document.querySelectorAll('.editor-panel').length }
}

window.bench = { setUp, openOnce, closeOnce }
window.benchReady = true
