// The page side of the command transport: every call is a POST to the shell's ipc scheme, so
// the shell sees which view sent it and the Origin of the page that made it.
;(function () {
  if (window.__SHELL_IPC__) return
  var ENDPOINT = 'ipc://localhost/'
  var POLL_MS = 50
  var queue = []
  var timer = null

  function transportReady () {
    return typeof window.fetch === 'function'
  }

  function send (call) {
    var isBytes = call.args instanceof ArrayBuffer || ArrayBuffer.isView(call.args)
    var body = isBytes ? call.args : JSON.stringify(call.args === undefined ? {} : call.args)
    window.fetch(ENDPOINT + encodeURIComponent(call.cmd), {
      method: 'POST',
      body: body,
      headers: { 'Content-Type': isBytes ? 'application/octet-stream' : 'text/plain;charset=UTF-8' },
      cache: 'no-store'
    }).then(function (response) {
      return response.text().then(function (text) {
        var value = text === '' ? null : JSON.parse(text)
        if (response.ok) call.resolve(value)
        else call.reject(typeof value === 'string' ? value : String(value))
      })
    }).catch(function (err) {
      call.reject(String(err && err.message ? err.message : err))
    })
  }

  function flush () {
    if (!transportReady()) return
    clearInterval(timer)
    timer = null
    var pending = queue
    queue = []
    pending.forEach(send)
  }

  function invoke (cmd, args, options) {
    return new Promise(function (resolve, reject) {
      var call = { cmd: cmd, args: args === undefined ? {} : args, options: options, resolve: resolve, reject: reject }
      if (transportReady() && queue.length === 0) return send(call)
      queue.push(call)
      if (timer === null) timer = setInterval(flush, POLL_MS)
    })
  }

  Object.defineProperty(window, '__SHELL_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    configurable: false,
    writable: false
  })
})()
