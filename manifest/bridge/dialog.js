// Dialog page functions. The shell shows its dialogs natively and grants these to no page.
;(function () {
  var shell = window.__SHELL__
  if (!shell) return
  function options (value) {
    return value && typeof value === 'object' ? value : {}
  }
  shell.dialog = Object.freeze({
    save: function (opts) { return shell.core.invoke('dialog:save', { options: options(opts) }) },
    open: function (opts) { return shell.core.invoke('dialog:open', { options: options(opts) }) },
    message: function (text, opts) {
      var o = typeof opts === 'string' ? { title: opts } : options(opts)
      return shell.core.invoke('dialog:message', { message: String(text), title: o.title || null, kind: o.kind || null })
    },
    ask: function (text, opts) {
      var o = typeof opts === 'string' ? { title: opts } : options(opts)
      return shell.core.invoke('dialog:message', { message: String(text), title: o.title || null, buttons: 'YesNo' })
    },
    confirm: function (text, opts) {
      var o = typeof opts === 'string' ? { title: opts } : options(opts)
      return shell.core.invoke('dialog:message', { message: String(text), title: o.title || null, buttons: 'OkCancel' })
    }
  })
})()
