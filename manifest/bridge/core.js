// The page's bridge object: command calls, event subscriptions and the shell's event delivery.
;(function () {
  if (window.__SHELL__) return
  var ipc = window.__SHELL_IPC__
  var handlers = new Map()

  function invoke (cmd, args, options) {
    return ipc.invoke(cmd, args === undefined ? {} : args, options)
  }

  function listen (event, handler, options) {
    if (typeof handler !== 'function') return Promise.reject('event handler must be a function')
    var target = options && options.target ? options.target : null
    return invoke('event:listen', { event: event, target: target }).then(function (id) {
      handlers.set(id, handler)
      return function unlisten () {
        handlers.delete(id)
        return invoke('event:unlisten', { event: event, id: id })
      }
    })
  }

  // Called by the shell for each event it sends to a subscription of this page.
  function deliver (id, message) {
    var handler = handlers.get(id)
    if (!handler) return
    try {
      handler(message)
    } catch (err) {
      setTimeout(function () { throw err })
    }
  }

  var shell = {
    core: { invoke: invoke },
    event: { listen: listen }
  }
  Object.defineProperty(shell, '__deliver', { value: deliver })
  window.__SHELL__ = shell
})()
