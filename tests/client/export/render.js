// Markdown read back by a CommonMark renderer of the registry (micromark, with its GFM extension
// for task lists, tables and strike), raw HTML and every link address let through as a renderer
// without a sanitiser would, and the result parsed by happy-dom.

import { micromark } from 'micromark'
import { gfm, gfmHtml } from 'micromark-extension-gfm'
import { Window } from 'happy-dom'

const window = new Window()

/**
 * The Markdown as HTML, in plain CommonMark or with GFM.
 * @param {string} markdown
 * @param {{ flavour?: 'commonmark' | 'gfm' }} [options]
 */
export function renderMarkdown (markdown, { flavour = 'gfm' } = {}) {
  const options = { allowDangerousHtml: true, allowDangerousProtocol: true }
  return flavour === 'gfm'
    ? micromark(markdown, { ...options, extensions: [gfm()], htmlExtensions: [gfmHtml()] })
    : micromark(markdown, options)
}

/** The rendered Markdown as a parsed body element. */
export function renderedBody (markdown, options) {
  const doc = new window.DOMParser().parseFromString(`<body>${renderMarkdown(markdown, options)}</body>`, 'text/html')
  return doc.body
}

// What a renderer may make of note text: nothing that runs, loads or leads elsewhere.
const HARMLESS = new Set(['p', 'br', 'strong', 'em', 'del', 'code', 'pre', 'a', 'img', 'ul', 'ol', 'li', 'input', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'blockquote', 'hr', 'table', 'thead', 'tbody', 'tr', 'th', 'td'])

/**
 * What in the rendered Markdown is live: elements outside the harmless set, event attributes,
 * addresses with a scheme other than http(s) or mailto, a live element read in either flavour.
 * @param {string} markdown
 * @returns {string[]}
 */
export function liveParts (markdown) {
  const found = []
  for (const flavour of /** @type {const} */ (['commonmark', 'gfm'])) {
    for (const element of renderedBody(markdown, { flavour }).querySelectorAll('*')) {
      const tag = element.localName
      if (!HARMLESS.has(tag)) found.push(`${flavour}: <${tag}>`)
      for (const { name, value } of element.attributes) {
        if (name.startsWith('on')) found.push(`${flavour}: ${tag} ${name}`)
        if ((name === 'href' || name === 'src') && /^\s*[a-z][a-z0-9+.-]*:/i.test(value) && !/^(https?|mailto):/i.test(value.trim())) found.push(`${flavour}: ${tag} ${name}=${value}`)
      }
    }
  }
  return found
}

/**
 * The lists of rendered Markdown as an outline: per item its depth, its tick (null outside a
 * task list) and its own text.
 * @param {string} markdown
 * @returns {[number, boolean | null, string][]}
 */
export function outline (markdown) {
  const rows = []
  const walk = (node, depth) => {
    for (const child of node.children) {
      if (child.localName === 'li') {
        const box = [...child.children].find(c => c.localName === 'input') ?? child.querySelector(':scope > p > input')
        const own = [...child.childNodes]
          .filter(n => !(n.nodeType === 1 && ['ul', 'ol'].includes(n.localName)))
          .map(n => n.textContent).join('').trim()
        rows.push([depth, box ? box.hasAttribute('checked') : null, own])
        walk(child, depth + 1)
      } else {
        walk(child, depth)
      }
    }
  }
  walk(renderedBody(markdown), 0)
  return rows
}
