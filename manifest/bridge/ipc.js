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

  // A byte array among the arguments (a file to save, a zip of tens of megabytes) goes as the
  // JSON array of numbers the shell reads, written straight into the body's bytes from a table
  // of the 256 numbers' digits: JSON.stringify of Array.from(bytes) makes a number per byte,
  // then a string of the whole, and takes seconds for such a file. The text is the same.
  var DIGITS = new Uint8Array(256 * 4)
  for (var n = 0; n < 256; n++) {
    var digits = String(n)
    DIGITS[n * 4] = digits.length
    for (var d = 0; d < digits.length; d++) DIGITS[n * 4 + 1 + d] = digits.charCodeAt(d)
  }

  function hasByteArray (args) {
    if (args === null || typeof args !== 'object' || Array.isArray(args) || typeof args.toJSON === 'function') return false
    return Object.keys(args).some(function (key) { return args[key] instanceof Uint8Array })
  }

  function byteArrayLength (bytes) {
    var length = bytes.length > 0 ? bytes.length + 1 : 2
    for (var i = 0; i < bytes.length; i++) length += DIGITS[bytes[i] * 4]
    return length
  }

  function writeByteArray (bytes, out, at) {
    out[at++] = 91 // [
    for (var i = 0; i < bytes.length; i++) {
      if (i > 0) out[at++] = 44 // ,
      var k = bytes[i] * 4
      var length = DIGITS[k]
      out[at] = DIGITS[k + 1]
      if (length > 1) out[at + 1] = DIGITS[k + 2]
      if (length > 2) out[at + 2] = DIGITS[k + 3]
      at += length
    }
    out[at++] = 93 // ]
    return at
  }

  // The UTF-8 JSON text of an object of arguments with byte arrays, as JSON.stringify writes it:
  // the text before each byte array, the array, and the text after the last.
  function bodyWithBytes (args) {
    var encoder = new TextEncoder()
    var heads = []
    var arrays = []
    var text = '{'
    var members = 0
    Object.keys(args).forEach(function (key) {
      var value = args[key]
      var isArray = value instanceof Uint8Array
      var json = isArray ? '' : JSON.stringify(value)
      if (json === undefined) return // left out, as JSON.stringify leaves it out
      var member = (members++ > 0 ? ',' : '') + JSON.stringify(key) + ':'
      if (!isArray) {
        text += member + json
        return
      }
      heads.push(encoder.encode(text + member))
      arrays.push(value)
      text = ''
    })
    var tail = encoder.encode(text + '}')
    var size = tail.length
    for (var i = 0; i < arrays.length; i++) size += heads[i].length + byteArrayLength(arrays[i])
    var out = new Uint8Array(size)
    var at = 0
    for (var j = 0; j < arrays.length; j++) {
      out.set(heads[j], at)
      at = writeByteArray(arrays[j], out, at + heads[j].length)
    }
    out.set(tail, at)
    return out
  }

  function send (call) {
    var isBytes = call.args instanceof ArrayBuffer || ArrayBuffer.isView(call.args)
    var body = isBytes
      ? call.args
      : hasByteArray(call.args) ? bodyWithBytes(call.args) : JSON.stringify(call.args === undefined ? {} : call.args)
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
