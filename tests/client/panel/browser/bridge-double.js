// Test double of the desktop shell's bridge (the real one exists only inside the program). It
// makes the client take its desktop paths: bearer token, service address from storage, and the
// save command, whose calls are recorded instead of showing a save dialog.

window.__shellCalls = []
window.__SHELL_IPC__ = {
  invoke: async (command, args) => {
    window.__shellCalls.push({ command, args })
    return null
  }
}

// Counts document key listeners, so a test can see that a closed panel left none behind.
window.__keyListeners = 0
const add = document.addEventListener.bind(document)
const remove = document.removeEventListener.bind(document)
const seen = new Set()
document.addEventListener = (type, listener, options) => {
  if (type === 'keydown' && !seen.has(listener)) {
    seen.add(listener)
    window.__keyListeners++
  }
  return add(type, listener, options)
}
document.removeEventListener = (type, listener, options) => {
  if (type === 'keydown' && seen.delete(listener)) window.__keyListeners--
  return remove(type, listener, options)
}
