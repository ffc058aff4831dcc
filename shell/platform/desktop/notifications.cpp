#include "notifications.h"

#include <gio/gio.h>

#include <mutex>

#include "gobj.h"
#include "tasks.h"

namespace platform::notifications {
namespace {

// D-Bus strings must be valid UTF-8; anything else would make the message invalid.
std::string valid_utf8(const std::string& text) {
  GStr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

// GLib keeps the shared session connection only while someone holds it, and a connection that
// goes away drops what it has not sent yet; so we hold it for the life of the process.
std::mutex bus_lock;
GObj<GDBusConnection>& held_bus() {
  static GObj<GDBusConnection> bus;
  return bus;
}

GObj<GDBusConnection> session_bus() {
  std::lock_guard<std::mutex> g(bus_lock);
  auto& bus = held_bus();
  if (!bus || g_dbus_connection_is_closed(bus.get()))
    bus = take(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  return wrap(bus.get());
}

}  // namespace

std::string body_markup(const std::string& body) {
  GStr escaped(g_markup_escape_text(valid_utf8(body).c_str(), -1));
  return escaped.get();
}

namespace {

void send(const std::string& app_name, const std::string& title, const std::string& body) {
  GObj<GDBusConnection> bus = session_bus();
  if (!bus) return;  // no session bus: the notice is dropped
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* params =
      g_variant_new("(susssasa{sv}i)", valid_utf8(app_name).c_str(), 0u, "",
                    valid_utf8(title).c_str(), body_markup(body).c_str(), &actions, &hints, -1);
  // No reply callback: the message goes out marked as needing no reply, so nothing here waits
  // on the server and a failure has nowhere to go, as intended.
  g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications",
                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "Notify", params, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

}  // namespace

void show(std::string app_name, std::string title, std::string body) {
  spawn_task([app_name = std::move(app_name), title = std::move(title), body = std::move(body)] {
    send(app_name, title, body);
  });
}

}  // namespace platform::notifications
