// Small builders and readers shared by the editor's tests.

import * as Y from 'yjs'

/**
 * A Yjs XML fragment as plain data: elements as { name, attrs, children } with their attribute
 * values as stored, texts as their deltas (marks are the formatting attributes).
 * @param {Y.XmlFragment | Y.XmlElement | Y.XmlText} type
 */
export function describeY (type) {
  if (type instanceof Y.XmlText) return { text: type.toDelta() }
  const children = type.toArray().map(describeY)
  if (type instanceof Y.XmlElement) return { name: type.nodeName, attrs: type.getAttributes(), children }
  return children
}

/** ProseMirror JSON builders, in the spirit of doc(p('x')). */
export const doc = (...content) => ({ type: 'doc', content })
export const p = (...content) => ({ type: 'paragraph', content: content.map(inline) })
export const node = (type, attrs, ...content) => ({ type, ...(attrs ? { attrs } : {}), ...(content.length ? { content: content.map(inline) } : {}) })
export const text = (value, ...marks) => ({ type: 'text', text: value, ...(marks.length ? { marks: marks.map(mark => typeof mark === 'string' ? { type: mark } : mark) } : {}) })
const inline = child => typeof child === 'string' ? text(child) : child

// Outside HTML that must lose every active part: the stored fragment and the HTML written from
// it hold none of it, while the plain text survives where there is any.
export const HOSTILE = [
  ['script element', '<p>a</p><script>window.hacked = 1</script>'],
  ['img with onerror', '<p>b<img src="x" onerror="window.hacked = 1"></p>'],
  ['svg with onload', '<svg onload="window.hacked = 1"><text>c</text></svg>'],
  ['iframe', '<iframe src="javascript:window.hacked = 1"></iframe><p>d</p>'],
  ['javascript link', '<p><a href="javascript:window.hacked = 1">e</a></p>'],
  ['mixed-case javascript link', '<p><a href="JaVaScRiPt:window.hacked = 1">f</a></p>'],
  ['javascript link with entities and spaces', '<p><a href=" &#106;ava&#x73;cript&colon;window.hacked = 1">g</a></p>'],
  ['javascript link with tabs and newlines', '<p><a href="java\tscr\nipt:window.hacked = 1">h</a></p>'],
  ['javascript link after control characters', '<p><a href="&#1;&#20;javascript:window.hacked = 1">i</a></p>'],
  ['data link', '<p><a href="data:text/html,<script>window.hacked = 1</script>">j</a></p>'],
  ['style with url()', '<p style="background: url(https://evil.example/x.png)">k</p><style>p { background: url(x) }</style>'],
  ['event attribute on a paragraph', '<p onclick="window.hacked = 1" onmouseover="window.hacked = 1">l</p>'],
  ['attachment with an event attribute', '<div data-attachment="" id="x" onclick="window.hacked = 1" name="n" mime="text/plain" size="1"></div>'],
  ['object and embed', '<object data="javascript:window.hacked = 1"></object><embed src="x.swf"><p>m</p>'],
  ['form and input', '<form action="javascript:window.hacked = 1"><input onfocus="window.hacked = 1" autofocus></form><p>n</p>']
]
export const FORBIDDEN = [/script/i, /onerror/i, /onload/i, /onclick/i, /onmouseover/i, /onfocus/i, /iframe/i, /javascript/i,
  /data:/i, /url\(/i, /hacked/, /<img/i, /<svg/i, /<object/i, /<embed/i, /<form/i, /<input/i, /style=/i]

