// A page of the web app's origin that turns notifications on the way Settings does on the web.
import { enableWebNotifications } from '../../../../client/reminders/web-push.js'

window.__enable = enableWebNotifications
