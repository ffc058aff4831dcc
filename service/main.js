// Command line of the stand-in: node service/main.js [--port N] [--id-port N] [--data DIR]
// [--dev-login] [--tls-cert FILE --tls-key FILE [--notes-tls]] [--allow-origin ORIGIN]... [--host H] [--test]
// [--web DIR]

import { SHELL_ORIGIN, defaultDataDir, startService } from './server.js'

const USAGE = `Usage: node service/main.js [options]
  --port N             notes service port (default 8787; 0 picks a free one)
  --id-port N          identity stand-in port (default 8788; 0 picks a free one)
  --host ADDRESS       address to bind (default 127.0.0.1)
  --data DIR           folder of the SQLite file (default ${defaultDataDir()})
  --dev-login          offer the development sign-in
  --tls-cert FILE      PEM certificate; with --tls-key the identity stand-in serves https
  --tls-key FILE       PEM private key
  --notes-tls          serve the notes service (https and wss) with the same pair
  --allow-origin O     an origin allowed by CORS; repeatable; replaces the default ${SHELL_ORIGIN}
  --test               mount the test controls under /test/ (loopback only)
  --web DIR            serve the built web client in DIR at "/", with browser sessions in a cookie
`

function fail (message) {
  process.stderr.write(`${message}\n\n${USAGE}`)
  process.exit(2)
}

function parsePort (text, flag) {
  if (!/^\d{1,5}$/.test(text ?? '') || Number(text) > 65535) fail(`${flag} needs a port number.`)
  return Number(text)
}

function parseArgs (argv) {
  const options = {}
  const origins = []
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i]
    const value = () => {
      if (i + 1 >= argv.length) fail(`${flag} needs a value.`)
      return argv[++i]
    }
    switch (flag) {
      case '--port': options.port = parsePort(value(), flag); break
      case '--id-port': options.idPort = parsePort(value(), flag); break
      case '--host': options.host = value(); break
      case '--data': options.dataDir = value(); break
      case '--dev-login': options.devLogin = true; break
      case '--tls-cert': options.tlsCert = value(); break
      case '--tls-key': options.tlsKey = value(); break
      case '--notes-tls': options.notesTls = true; break
      case '--allow-origin': origins.push(value()); break
      case '--test': options.test = true; break
      case '--web': options.webRoot = value(); break
      case '--help': process.stdout.write(USAGE); process.exit(0); break
      default: fail(`Unknown option ${flag}.`)
    }
  }
  if (origins.length > 0) options.allowOrigins = origins
  return options
}

const running = await startService(parseArgs(process.argv.slice(2))).catch(error => {
  process.stderr.write(`The stand-in could not start: ${error.message}\n`)
  process.exit(1)
})
// The web app's address comes first, the line a person looks for. These lines are what scripts
// wait for, each read by its name; keep their form.
if (running.webUrl) process.stdout.write(`web ${running.webUrl}\n`)
process.stdout.write(`notes ${running.notesUrl}\nidentity ${running.identityUrl}\n`)

const stop = () => {
  running.close().then(() => process.exit(0), () => process.exit(1))
}
process.once('SIGINT', stop)
process.once('SIGTERM', stop)
