// System-opener page functions, and the click interception that sends new-window links to the
// opener. The opener's page command is granted to no page, so such clicks open nothing unless
// the page handles them itself (the client opens links through `open_external`).
;(function () {
  var shell = window.__SHELL__
  if (!shell) return
  var PROTOCOLS = ['http:', 'https:', 'mailto:', 'tel:']
  function openUrl (url) {
    return shell.core.invoke('opener:open_url', { url: String(url) })
  }
  shell.opener = Object.freeze({ openUrl: openUrl })
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return
    var path = event.composedPath ? event.composedPath() : []
    var anchor = null
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) { anchor = path[i]; break }
    }
    if (!anchor || !anchor.href) return
    var newContext = anchor.target === '_blank' || event.ctrlKey || event.shiftKey
    if (!newContext) return
    var protocol
    try { protocol = new URL(anchor.href).protocol } catch (e) { return }
    if (PROTOCOLS.indexOf(protocol) === -1) return
    event.preventDefault()
    openUrl(anchor.href).catch(function () {})
  })
})()
