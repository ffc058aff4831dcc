// Cookie settings of the web page: a plain deferred script, so it works before and without the
// app's modules. It offers TessikCookies.open and opens the same dialog for any element that
// carries data-cookie-settings. Its notice never shows by itself.
(function () {
  'use strict'
  if (window.TessikCookies) return

  const script = document.currentScript
  const base = script instanceof HTMLScriptElement && script.src ? script.src : document.baseURI

  const style = document.createElement('link')
  style.rel = 'stylesheet'
  style.href = new URL('cookie-notice.css', base).href
  document.head.appendChild(style)

  const TEXTS = [
    'Tessik Notes uses no advertising or tracking cookies.',
    'Your notes, checklists and attached files are kept on this device in the browser\u2019s database, so they work offline.',
    'Local storage keeps your name and e-mail address from the last start, so the app opens offline, and a few settings: the list layout, the notebook new notes go into and which reminders have been shown. In the desktop app it also holds the key that keeps this device signed in.',
    'On the web, the notes service sets one cookie that keeps you signed in. Signing out removes it, and removes your notes and your name from this device (they stay safe in your account).'
  ]

  function make (tag, cls, text) {
    const node = document.createElement(tag)
    if (cls) node.className = cls
    if (text) node.textContent = text
    return node
  }

  let box = null

  /** Shows the cookie-settings dialog; closes with its button, Escape or a click beside it. */
  function open () {
    if (box && box.open) return
    box = make('dialog', 'cookie-dlg')
    box.setAttribute('aria-labelledby', 'cookie-dlg-title')
    const title = make('h2', '', 'Cookies and storage')
    title.id = 'cookie-dlg-title'
    box.appendChild(title)
    for (const text of TEXTS) box.appendChild(make('p', '', text))
    const actions = make('div', 'cookie-dlg-actions')
    const close = make('button', 'cookie-dlg-close', 'Close')
    close.type = 'button'
    close.addEventListener('click', () => box.close())
    actions.appendChild(close)
    box.appendChild(actions)
    box.addEventListener('click', event => { if (event.target === box) box.close() })
    box.addEventListener('close', () => box.remove())
    document.body.appendChild(box)
    box.showModal()
  }

  document.addEventListener('click', event => {
    const target = event.target instanceof Element ? event.target.closest('[data-cookie-settings]') : null
    if (!target) return
    event.preventDefault()
    open()
  })

  window.TessikCookies = Object.freeze({ open })
})()
