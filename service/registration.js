// The one app registered with the identity stand-in, and the shape of its authorization request;
// shared by the sign-in logic and its pages.

/** The one client the stand-in knows, and the redirect addresses registered for it. */
export const CLIENT_ID = 'tessik-notes-desktop'
export const REDIRECT_URIS = ['http://127.0.0.1:53683/callback']

/** Where the authorization endpoint and its pages live on the identity stand-in. */
export const AUTHORIZE_PATH = '/oauth/v2/authorize'

/** The query parameters of an authorization request, carried through the form as they came. */
export const PARAMS = ['client_id', 'redirect_uri', 'response_type', 'scope', 'code_challenge', 'code_challenge_method', 'state', 'prompt']
