// Start-at-login page functions. The shell drives this service itself and grants them to no page.
;(function () {
  var shell = window.__SHELL__
  if (!shell) return
  function call (name) {
    return function () { return shell.core.invoke('autostart:' + name, {}) }
  }
  shell.autostart = Object.freeze({
    enable: call('enable'),
    disable: call('disable'),
    isEnabled: call('is_enabled')
  })
})()
