// For the type check only: the values the build writes into the client (vite.config.js), and
// the cookie-settings script's one global.
declare const __TESSIK_NOTES_ORIGIN__: string
declare const __TESSIK_IDENTITY_ORIGIN__: string
declare const __TESSIK_MAKER_DOMAIN__: string
declare const __TESSIK_VERSION__: string
interface Window { TessikCookies?: { open (): void } }
declare const __TESSIK_LINKS__: { site: string, privacy: string, cookies: string, account: string }
