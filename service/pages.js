// The identity stand-in's HTML: the sign-in and sign-up form and the page for a request that
// cannot go back to the app. Every value from the request goes in through `escapeHtml`, and the
// pages carry a policy that allows no script and no framing.

import { MIN_PASSWORD_LENGTH } from './limits.js'
import { AUTHORIZE_PATH, PARAMS, REDIRECT_URIS } from './registration.js'

const escapeHtml = text => String(text).replace(/[&<>"']/g, c => `&#${c.charCodeAt(0)};`)

const PAGE_STYLE = `body{font:16px/1.5 system-ui,sans-serif;background:#EAF2FD;color:#14213d;margin:0}
main{max-width:360px;margin:48px auto;background:#fff;border-radius:12px;padding:24px 28px;box-shadow:0 2px 12px #0002}
h1{font-size:22px;margin:0 0 16px}label{display:block;margin:12px 0 4px;font-weight:600}
input{width:100%;box-sizing:border-box;padding:8px;border:1px solid #9ab;border-radius:6px;font:inherit}
.row{display:flex;flex-direction:row-reverse;gap:8px;margin-top:20px}button{flex:1;padding:9px;border-radius:6px;border:0;font:inherit;cursor:pointer}
.go{background:#266BD9;color:#fff}.ghost{background:#e4e9f2}.bad{color:#b3261e}a{color:#266BD9}`

function pageHeaders () {
  const formTargets = REDIRECT_URIS.map(uri => new URL(uri).origin).join(' ')
  return {
    'content-type': 'text/html; charset=utf-8',
    'content-security-policy': `default-src 'none'; style-src 'unsafe-inline'; form-action 'self' ${formTargets}; frame-ancestors 'none'; base-uri 'none'`,
    'x-frame-options': 'DENY',
    'referrer-policy': 'no-referrer',
  }
}

/** A page that only says `message`, answered with `status`. */
export function messagePage (status, message) {
  const body = `<!doctype html><html lang="en-GB"><meta charset="utf-8"><title>Tessik ID</title><style>${PAGE_STYLE}</style>
<main><h1>Tessik ID</h1><p class="bad">${escapeHtml(message)}</p></main></html>`
  return { status, headers: pageHeaders(), body }
}

/**
 * The sign-in form (or the sign-up form), carrying the authorization request in hidden fields,
 * with `message` above it and the address and name typed so far filled in again. The primary
 * button comes first, so that Enter in a field presses it (a form's default button is its first
 * submit button); the row is laid out reversed to show Cancel on the left.
 */
export function formPage (params, { signUp, message = '', email = '', name = '' }) {
  const hidden = PARAMS.filter(key => key !== 'prompt')
    .map(key => `<input type="hidden" name="${key}" value="${escapeHtml(params[key])}">`).join('')
  const other = new URLSearchParams(Object.entries(params).filter(([key]) => key !== 'prompt' && params[key] !== ''))
  if (!signUp) other.set('prompt', 'create')
  const switchLink = `${AUTHORIZE_PATH}?${other}`
  const fields = signUp
    ? `<label for="name">Your name</label><input id="name" name="name" autocomplete="name" value="${escapeHtml(name)}" required>
<label for="email">Email address</label><input id="email" name="email" type="email" autocomplete="email" value="${escapeHtml(email)}" required>
<label for="password">Password (at least ${MIN_PASSWORD_LENGTH} characters)</label><input id="password" name="password" type="password" autocomplete="new-password" required>`
    : `<label for="email">Email address</label><input id="email" name="email" type="email" autocomplete="email" value="${escapeHtml(email)}" required>
<label for="password">Password</label><input id="password" name="password" type="password" autocomplete="current-password" required>`
  const title = signUp ? 'Create your Tessik ID' : 'Sign in to Tessik ID'
  const submit = signUp ? 'Create my Tessik ID' : 'Sign in'
  const alternative = signUp
    ? `<p>Already have a Tessik ID? <a href="${escapeHtml(switchLink)}">Sign in</a></p>`
    : `<p>New here? <a href="${escapeHtml(switchLink)}">Create a free Tessik ID</a></p>`
  const body = `<!doctype html><html lang="en-GB"><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>${title}</title><style>${PAGE_STYLE}</style>
<main><h1>${title}</h1>${message ? `<p class="bad" role="alert">${escapeHtml(message)}</p>` : ''}
<form method="post" action="${AUTHORIZE_PATH}">${hidden}<input type="hidden" name="mode" value="${signUp ? 'signup' : 'signin'}">
${fields}
<div class="row"><button class="go" type="submit">${submit}</button><button class="ghost" type="submit" name="cancel" value="1" formnovalidate>Cancel</button></div>
</form>${alternative}</main></html>`
  return { status: 200, headers: pageHeaders(), body }
}
