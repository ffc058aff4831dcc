// Global-shortcut page functions. The shell registers its one shortcut natively; these are
// granted to no page.
;(function () {
  var shell = window.__SHELL__
  if (!shell) return
  function list (value) {
    return Array.isArray(value) ? value : [value]
  }
  shell.globalShortcut = Object.freeze({
    register: function (shortcuts) {
      return shell.core.invoke('global-shortcut:register', { shortcuts: list(shortcuts) })
    },
    unregister: function (shortcuts) {
      return shell.core.invoke('global-shortcut:unregister', { shortcuts: list(shortcuts) })
    },
    isRegistered: function (shortcut) {
      return shell.core.invoke('global-shortcut:is_registered', { shortcut: shortcut })
    }
  })
})()
