import './stylesheet.css'

// The desktop shell puts its bridge into the page before any script runs.
const shell = globalThis.__SHELL__

if (shell) {
  shell.core.invoke('app_ready').catch((err) => console.error('app_ready failed', err))
}
