// Notification page functions. Pages ask for notifications through the app's own `notify`
// command; these are granted to no page.
;(function () {
  var shell = window.__SHELL__
  if (!shell) return
  function notify (options) {
    var o = typeof options === 'string' ? { title: options } : (options || {})
    return shell.core.invoke('notification:notify', { options: o })
  }
  shell.notification = Object.freeze({
    sendNotification: notify,
    isPermissionGranted: function () {
      return shell.core.invoke('notification:is_permission_granted', {})
    },
    requestPermission: function () {
      return shell.core.invoke('notification:request_permission', {})
    }
  })
})()
