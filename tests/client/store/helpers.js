// Builders and waits shared by the store's tests.

import * as Y from 'yjs'
import { onStoreChange } from '../../../client/store/changes.js'

/**
 * Resolves with the next store change notice.
 * @returns {Promise<import('../../../client/store/changes.js').StoreChange>}
 */
export function nextChange () {
  return new Promise(resolve => {
    const stop = onStoreChange(change => {
      stop()
      resolve(change)
    })
  })
}

/**
 * Collects every notice into an array until `stop` is called.
 */
export function recordChanges () {
  const changes = []
  const stop = onStoreChange(change => changes.push(change))
  return { changes, stop }
}

/**
 * Waits, turn by turn of the task queue, until `condition` holds; fails with `what` after a
 * generous timeout. Uses setImmediate, which the tests' fake timers leave alone.
 * @param {() => boolean | Promise<boolean>} condition
 * @param {string} what
 */
export async function waitUntil (condition, what, timeoutMs = 10000) {
  const started = performance.now()
  while (!(await condition())) {
    if (performance.now() - started > timeoutMs) throw new Error(`Timed out waiting for ${what}`)
    await new Promise(resolve => setImmediate(resolve))
  }
}

/** Lets pending microtasks run (change notices are delivered in one). */
export const microtasks = () => new Promise(resolve => setImmediate(resolve))

/** A text node. */
export const text = value => new Y.XmlText(value)

/**
 * An element with attributes and children; plain texts become text nodes.
 * @param {string} name
 * @param {Record<string, string>} [attrs]
 * @param {...(Y.XmlElement | Y.XmlText | string)} children
 */
export function node (name, attrs = {}, ...children) {
  const element = new Y.XmlElement(name)
  for (const [key, value] of Object.entries(attrs)) element.setAttribute(key, value)
  element.insert(0, children.map(child => (typeof child === 'string' ? text(child) : child)))
  return element
}

export const p = (...children) => node('paragraph', {}, ...children)
export const br = () => node('hardBreak')

/**
 * Fills a document: a title, top-level body nodes and checklist items.
 * @param {Y.Doc} doc
 * @param {{ title?: string, body?: Y.XmlElement[], items?: object[] }} content
 */
export function fillDoc (doc, { title = '', body = [], items = [] } = {}) {
  doc.transact(() => {
    if (title) doc.getText('title').insert(0, title)
    if (body.length > 0) doc.getXmlFragment('body').insert(0, body)
    if (items.length > 0) {
      doc.getArray('items').insert(0, items.map(fields => {
        const map = new Y.Map()
        for (const [key, value] of Object.entries(fields)) map.set(key, value)
        return map
      }))
    }
  })
  return doc
}

/** A new document holding `content`. */
export const docWith = content => fillDoc(new Y.Doc(), content)

/**
 * Fills the body of `doc` with `depth` nested quotes around one paragraph of `text`, built from
 * the top down: Yjs itself recurses when it takes in a nested element made apart.
 * @param {Y.Doc} doc
 * @param {number} depth
 */
export function nestQuotes (doc, depth, text = 'deep') {
  doc.transact(() => {
    let parent = doc.getXmlFragment('body')
    for (let level = 0; level < depth; level++) {
      const quote = new Y.XmlElement('blockquote')
      parent.insert(0, [quote])
      parent = quote
    }
    const paragraph = new Y.XmlElement('paragraph')
    parent.insert(0, [paragraph])
    paragraph.insert(0, [new Y.XmlText(text)])
  })
}
