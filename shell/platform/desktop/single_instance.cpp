#include "single_instance.h"

#include "closure.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "gobj.h"
#include "result.h"

namespace platform::single_instance {
namespace {

constexpr const char* kInterface = "org.SingleInstance.DBus";
constexpr const char* kIntrospection =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg name='argv' type='as' direction='in'/>"
    "<arg name='cwd' type='s' direction='in'/></method>"
    "</interface></node>";

// DBus RequestName flag and replies.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

using Context = std::unique_ptr<GMainContext, Free<g_main_context_unref>>;
using Loop = std::unique_ptr<GMainLoop, Free<g_main_loop_unref>>;

// Handed to the registered object; freed by GDBus when the object goes, which is never.
struct Service {
  Callback callback;
};

std::string valid_utf8(const std::string& text) {
  GStr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

std::string current_dir() {
  std::string buf(4096, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return valid_utf8(buf.c_str());
    if (errno != ERANGE || buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
}

// The session bus is normally private to its user, but its policy can say otherwise, so a
// hand-over is taken only from a process of our own user.
bool caller_is_same_user(GDBusConnection* connection, const char* sender) {
  g_autoptr(GError) err = nullptr;
  GVar reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err));
  if (!reply) return false;
  guint32 uid = 0;
  g_variant_get(reply.get(), "(u)", &uid);
  return uid == getuid();
}

void method_call_cb(GDBusConnection* connection, const char* sender, const char*, const char*,
                    const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                    gpointer data) {
  if (g_strcmp0(method, "ExecuteCallback") != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
    return;
  }
  if (!sender || !caller_is_same_user(connection, sender)) {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.AccessDenied",
                                               "Only the same user may hand over a launch");
    return;
  }
  // GDBus has checked the signature against the introspection data already.
  GStrv argv_in(nullptr);
  const char* cwd = nullptr;
  char** strv = nullptr;
  g_variant_get(params, "(^as&s)", &strv, &cwd);
  argv_in.reset(strv);
  std::vector<std::string> argv;
  for (char** p = argv_in.get(); p && *p; ++p) argv.emplace_back(*p);
  std::string dir = cwd ? cwd : "";
  g_dbus_method_invocation_return_value(invocation, nullptr);
  auto* service = &handed<Service>(data);
  if (service->callback) service->callback(std::move(argv), std::move(dir));
}

const GDBusInterfaceVTable kVTable = {method_call_cb, nullptr, nullptr, {}};

GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(node, kInterface);
}

[[noreturn]] void hand_over(GDBusConnection* connection, const std::string& name,
                            const std::string& path, const std::vector<std::string>& argv) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& a : argv) g_variant_builder_add(&args, "s", valid_utf8(a).c_str());
  std::string cwd = current_dir();
  g_autoptr(GError) err = nullptr;
  // The launch ends either way: an owner that vanished a moment ago cannot be told, and
  // starting a second copy beside one that is quitting is not what the user asked for.
  GVar reply(g_dbus_connection_call_sync(connection, name.c_str(), path.c_str(), kInterface,
                                         "ExecuteCallback",
                                         g_variant_new("(ass)", &args, cwd.c_str()), nullptr,
                                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err));
  ignore(reply);
  std::exit(0);
}

}  // namespace

std::string bus_name(std::string_view app_id) { return std::string(app_id) + ".SingleInstance"; }

std::string object_path(std::string_view bus_name) {
  std::string path = "/";
  for (char c : bus_name) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

void claim(std::string_view app_id, const std::vector<std::string>& argv, Callback callback) {
  std::string name = bus_name(app_id);
  std::string path = object_path(name);
  if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str()) ||
      !g_variant_is_object_path(path.c_str()))
    return;  // an id no bus would take; run without the guarantee

  // Method calls are dispatched in the context that is thread-default while the object is
  // registered, so register under the bus thread's context, not the GUI one.
  Context context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  g_autoptr(GError) err = nullptr;
  GStr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  GObj<GDBusConnection> connection;
  if (address) {
    connection = take(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err));
  }
  guint registration = 0;
  if (connection) {
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    registration = g_dbus_connection_register_object(
        connection.get(), path.c_str(), interface_info(), &kVTable,
        hand_off(Service{std::move(callback)}), free_handed_cb<Service>, &err);
  }
  g_main_context_pop_thread_default(context.get());
  if (!registration) return;  // no session bus: run without the guarantee

  GVar reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err));
  guint32 answer = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &answer);
  if (reply && answer != kPrimaryOwner && answer != kAlreadyOwner)
    hand_over(connection.get(), name, path, argv);
  if (!reply) {
    ignore(g_dbus_connection_unregister_object(connection.get(), registration));
    return;  // the bus refused the name: run without the guarantee
  }

  // The connection, the context and the thread live as long as the process.
  std::thread([context = std::move(context), connection = std::move(connection)] {
    g_main_context_push_thread_default(context.get());
    Loop loop(g_main_loop_new(context.get(), FALSE));
    g_main_loop_run(loop.get());
  }).detach();
}

}  // namespace platform::single_instance
