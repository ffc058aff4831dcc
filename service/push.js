// Web push for the web build: the application server key and subscriptions. The stand-in keeps
// subscriptions but never delivers a push message, so it holds no private key.

import { generateKeyPairSync } from 'node:crypto'
import { httpError, json } from './http.js'

const ENDPOINT_MAX = 2048
const KEY = /^[A-Za-z0-9_-]{1,200}$/

/** The public key, made once per data folder (raw uncompressed P-256 point, Base64url). */
function publicKey (service) {
  let key = service.db.getMeta('push-key')
  if (!key) {
    const { publicKey: made } = generateKeyPairSync('ec', { namedCurve: 'prime256v1' })
    const jwk = made.export({ format: 'jwk' })
    const point = Buffer.concat([Buffer.from([4]), Buffer.from(jwk.x, 'base64url'), Buffer.from(jwk.y, 'base64url')])
    key = point.toString('base64url')
    service.db.write(() => service.db.putMeta('push-key', key))
  }
  return key
}

/** GET /api/push/key */
export async function pushKey (request, service) {
  return json({ key: publicKey(service) })
}

/** POST /api/push/subscribe with a push subscription's JSON form. */
export async function pushSubscribe (request, service) {
  const { endpoint, keys } = request.body
  let url
  try {
    url = typeof endpoint === 'string' && endpoint.length <= ENDPOINT_MAX ? new URL(endpoint) : null
  } catch {
    url = null
  }
  if (!url || url.protocol !== 'https:') throw httpError(400, 'The push subscription needs an https endpoint.')
  if (!keys || typeof keys !== 'object' || !KEY.test(keys.p256dh ?? '') || !KEY.test(keys.auth ?? '')) {
    throw httpError(400, 'The push subscription needs its keys.')
  }
  const record = { endpoint: url.href, keys: { p256dh: keys.p256dh, auth: keys.auth } }
  service.db.write(() => service.db.putPushSubscription(url.href, request.session.id, request.user.sub,
    JSON.stringify(record), service.clock.now()))
  return json({ ok: true })
}
