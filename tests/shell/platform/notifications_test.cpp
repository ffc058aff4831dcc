/*
 * Checks that show delivers a desktop notification over D-Bus to a notification server on a
 * private session bus. Server registers a Notify method on its own connection and main context,
 * claims the well-known name, and records each call under a mutex. The test then waits on its
 * condition variable for one, two and three calls. The test points DBUS_SESSION_BUS_ADDRESS at the
 * private bus before show is first called, then checks the received fields: the plain metadata,
 * invalid UTF-8 replaced, and a body whose markup characters arrive escaped.
 */
#include "notifications.h"

#include "private_bus.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::notifications {
namespace {

using tests::PrivateBus;

// Holds the fields of one Notify call that the checks need; the icon, actions and hints are
// dropped.
struct Notice {
  std::string app_name, summary, body;
  guint32 replaces_id;
  gint32 timeout;
};

// A notification server that records every Notify call; it answers on a thread of its own.
struct Server {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Notice> notices;

  // Handles each incoming method call on the server's own main loop, and answers anything other
  // than Notify with a D-Bus error. The &s formats borrow strings from params, so they are copied
  // into the std::string fields of Notice before the call returns. The nullptr arguments skip the
  // actions and hints.
  static void method_cb(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Server*>(data);
    if (g_strcmp0(method, "Notify") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "unexpected");
      return;
    }
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    gint32 timeout;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr,
                  nullptr, &timeout);
    {
      std::lock_guard<std::mutex> g(self->lock);
      self->notices.push_back(Notice{app, summary, body, replaces, timeout});
      // Notifying while still holding the lock means wait_for sees the new size as soon as it
      // wakes.
      self->changed.notify_all();
    }
    // Replies with notification id 1, the single out argument the interface declares.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  }

  // Connects to the bus at address as a separate client, exports the Notifications object,
  // requests the well-known name, and then runs the context's main loop on a detached thread. The
  // new context is the thread default while the connection is made and the object registered, so
  // incoming calls are dispatched in it. It is popped before any early return.
  bool start(const std::string& address) {
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // Static, because registration keeps a pointer to the vtable for as long as the object is
    // exported.
    static const GDBusInterfaceVTable vtable = {method_cb, nullptr, nullptr, {}};
    bool ok = connection && g_dbus_connection_register_object(
                                connection, "/org/freedesktop/Notifications", node->interfaces[0],
                                &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context);
    if (!ok) return false;
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    // The server lives until the test process ends, like the bus thread of the program.
    std::thread([context] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(g_main_loop_new(context, FALSE));
    }).detach();
    return true;
  }

  // Waits up to 30 seconds for at least n recorded calls and returns a copy of all of them, or
  // nullopt on timeout. The predicate also counts calls that arrived before the wait began.
  std::optional<std::vector<Notice>> wait_for(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    if (!changed.wait_for(g, std::chrono::seconds(30), [&] { return notices.size() >= n; }))
      return std::nullopt;
    return notices;
  }
};

TEST(Notifications, ReachTheServerOnTheSessionBus) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start()) << "needs dbus-daemon";
  // Before the first use of the shared session connection in this process.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  // Static, because the detached server thread keeps using this object after the test body
  // returns.
  static Server server;
  ASSERT_TRUE(server.start(bus.address));

  show("Tessik Notes", "Tessik Notes is still running",
       "Reminders still pop up. Open it from its icon, or press Ctrl+Alt+N for a quick note.");
  auto first = server.wait_for(1);
  ASSERT_TRUE(first.has_value()) << "no Notify call arrived";
  EXPECT_EQ((*first)[0].app_name, "Tessik Notes");
  EXPECT_EQ((*first)[0].summary, "Tessik Notes is still running");
  EXPECT_EQ((*first)[0].body,
            "Reminders still pop up. Open it from its icon, or press Ctrl+Alt+N for a quick note.");
  // A replaces_id of 0 asks for a new notification rather than an update, and a timeout of -1
  // leaves expiry to the server.
  EXPECT_EQ((*first)[0].replaces_id, 0u);
  EXPECT_EQ((*first)[0].timeout, -1);

  // Text that is not UTF-8 would make the message invalid; it goes out mended instead.
  show("App", "caf\xc3\xa9 \xff", "");
  auto second = server.wait_for(2);
  ASSERT_TRUE(second.has_value()) << "the second notice was lost";
  EXPECT_EQ((*second)[1].summary, "caf\xc3\xa9 \xef\xbf\xbd");
  EXPECT_EQ((*second)[1].body, "");

  // The body is markup to many servers: a reminder's title must show as written, never as
  // tags, links or images.
  show("App", "Tom & Jerry <3", "Tom & Jerry <3 <a href=\"x\">y</a> <img src=\"z\"/>");
  auto third = server.wait_for(3);
  ASSERT_TRUE(third.has_value()) << "the third notice was lost";
  EXPECT_EQ((*third)[2].summary, "Tom & Jerry <3");  // the summary is plain text
  // Every &, <, > and double quote in the body arrives as an entity, so servers that read markup
  // show the text literally.
  EXPECT_EQ((*third)[2].body,
            "Tom &amp; Jerry &lt;3 &lt;a href=&quot;x&quot;&gt;y&lt;/a&gt; &lt;img "
            "src=&quot;z&quot;/&gt;");
}

}  // namespace
}  // namespace platform::notifications
