// The shell's end of the command transport for the export benchmark: the real page bridge
// (manifest/bridge/ipc.js, imported after this) makes its request body as in the program, and
// this fetch only takes it, records when and how large, and answers as the shell does when the
// file is saved.

export const sent = { bytes: 0, at: 0 }

window.fetch = async (url, init) => {
  if (String(url).endsWith('/save_file')) {
    sent.at = performance.now()
    sent.bytes = typeof init.body === 'string' ? init.body.length : init.body.byteLength
  }
  return new Response('null')
}
