#include "tray.h"

#include "closure.h"
#include "tasks.h"

#include <dlfcn.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "gobj.h"

namespace platform::tray {
namespace {

constexpr const char* kLibraries[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// The few calls we make, with the library's enums as plain ints; the indicator is a GObject.
struct Api {
  GObject* (*indicator_new)(const char* id, const char* icon_name, int category);
  void (*set_status)(GObject* indicator, int status);
  void (*set_menu)(GObject* indicator, GtkMenu* menu);
  void (*set_title)(GObject* indicator, const char* title);
  void (*set_icon_full)(GObject* indicator, const char* icon_name, const char* description);
  void (*set_icon_theme_path)(GObject* indicator, const char* path);
};

const Api* load_api() {
  static const Api* api = []() -> const Api* {
    for (const char* name : kLibraries) {
      void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!lib) continue;
      static Api a;
      bool ok = true;
      auto sym = [&](auto& fn, const char* symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, symbol));
        ok = ok && fn != nullptr;
      };
      sym(a.indicator_new, "app_indicator_new");
      sym(a.set_status, "app_indicator_set_status");
      sym(a.set_menu, "app_indicator_set_menu");
      sym(a.set_title, "app_indicator_set_title");
      sym(a.set_icon_full, "app_indicator_set_icon_full");
      sym(a.set_icon_theme_path, "app_indicator_set_icon_theme_path");
      if (ok) return &a;  // the library stays loaded until exit
      dlclose(lib);
    }
    return nullptr;
  }();
  return api;
}

struct Check {
  GtkCheckMenuItem* item;  // owned by the menu
  gulong handler;
  bool mark;
};

// Appindicator asks for the session connection and starts watching for the tray's watcher at
// the same moment (0.5.92 does); when the watcher's answer comes back first, the indicator never
// registers and never tries again. So we look again after a while: a watcher on the bus but no
// connection to it means the indicator lost that race, and we build it anew.
constexpr guint kWatchSeconds = 5;
constexpr int kWatchRounds = 3;
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct Tray {
  const Api* api = nullptr;
  GObj<GDBusConnection> bus;  // held so the watch can ask the bus; empty without one
  std::string id, icon, dir, tooltip;
  std::vector<MenuEntry> entries;  // the marks are brought up to date before a rebuild
  GObj<GObject> indicator;
  GObj<GtkWidget> menu;
  std::map<std::string, Check> checks;
  std::function<void(const std::string&)> on_menu;
  std::function<void(IconEvent)> on_icon;  // for trays that report clicks; appindicator does not
  int watch_rounds = kWatchRounds;
};

Tray* tray = nullptr;  // GUI thread only; set once, lives until exit

struct ItemData {
  std::string id;
};

void set_mark(Check& check, bool mark) {
  check.mark = mark;
  g_signal_handler_block(check.item, check.handler);
  gtk_check_menu_item_set_active(check.item, mark);
  g_signal_handler_unblock(check.item, check.handler);
}

void activate_cb(GtkMenuItem*, gpointer data) {
  const std::string id = handed<ItemData>(data).id;
  auto check = tray->checks.find(id);
  // GTK has already flipped the mark; put it back, on_menu decides what it shows.
  if (check != tray->checks.end()) set_mark(check->second, check->second.mark);
  auto on_menu = tray->on_menu;  // a copy: the handler may call back into this module
  if (on_menu) on_menu(id);
}

bool valid_id(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
}

GtkWidget* make_item(const MenuEntry& entry, std::map<std::string, Check>& checks) {
  if (entry.kind == MenuEntry::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = entry.kind == MenuEntry::Kind::Check
                        ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                        : gtk_menu_item_new_with_label(entry.text.c_str());
  if (entry.kind == MenuEntry::Kind::Check)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
  gulong handler =
      g_signal_connect_data(item, "activate", G_CALLBACK(activate_cb), hand_off(ItemData{entry.id}),
                            free_handed_closure_cb<ItemData>, static_cast<GConnectFlags>(0));
  if (entry.kind == MenuEntry::Kind::Check)
    checks.emplace(entry.id, Check{GTK_CHECK_MENU_ITEM(item), handler, entry.checked});
  return item;
}

// Builds the menu from t.entries and shows a new indicator with it.
Status show(Tray& t) {
  t.menu = take(gtk_menu_new());
  for (const auto& entry : t.entries)
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu.get()), make_item(entry, t.checks));
  gtk_widget_show_all(t.menu.get());
  t.indicator =
      take(t.api->indicator_new(t.id.c_str(), t.icon.c_str(), kCategoryApplicationStatus));
  if (!t.indicator) return error("Failed to create the tray icon");
  t.api->set_icon_theme_path(t.indicator.get(), t.dir.c_str());
  t.api->set_icon_full(t.indicator.get(), t.icon.c_str(), t.tooltip.c_str());
  t.api->set_title(t.indicator.get(), t.tooltip.c_str());
  t.api->set_menu(t.indicator.get(), GTK_MENU(t.menu.get()));
  t.api->set_status(t.indicator.get(), kStatusActive);
  return Status::success();
}

void rebuild(Tray& t) {
  for (auto& entry : t.entries) {
    auto check = t.checks.find(entry.id);
    if (entry.kind == MenuEntry::Kind::Check && check != t.checks.end())
      entry.checked = check->second.mark;
  }
  // The old item and its menu must leave the bus before the new ones take the same paths.
  // When the lost callback still holds a reference, dropping ours would not do that, so we
  // dispose by hand; and since the library's dispose must not run twice, that indicator keeps
  // our reference and is never finalized.
  GObject* old = G_OBJECT(t.indicator.release());
  if (old->ref_count > 1)
    g_object_run_dispose(old);
  else
    g_object_unref(old);
  gtk_widget_destroy(t.menu.get());
  t.menu.reset();
  t.checks.clear();
  ignore(show(t));
}

bool connected(Tray& t) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(t.indicator.get()), "connected"))
    return true;  // a library that cannot tell us: nothing to repair
  gboolean yes = FALSE;
  g_object_get(t.indicator.get(), "connected", &yes, nullptr);
  return yes;
}

void watcher_known_cb(GObject* source, GAsyncResult* result, gpointer) {
  GVar reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (!reply || !tray->indicator) return;
  gboolean watcher = FALSE;
  g_variant_get(reply.get(), "(b)", &watcher);
  if (watcher && !connected(*tray)) rebuild(*tray);
}

gboolean watch_cb(gpointer) {
  if (!tray->indicator || connected(*tray)) return G_SOURCE_REMOVE;
  g_dbus_connection_call(tray->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcherName),
                         G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         watcher_known_cb, nullptr);
  return --tray->watch_rounds > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

Status write_icon(const std::string& path, const uint8_t* rgba, int width, int height) {
  if (!rgba || width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return error("Invalid tray icon image");
  // The pixbuf borrows the bytes only while it is saved here.
  GObj<GdkPixbuf> pixbuf = take(gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, width,
                                                         height, width * 4, nullptr, nullptr));
  if (!pixbuf) return error("Invalid tray icon image");
  g_autoptr(GError) err = nullptr;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &err, nullptr))
    return error("Failed to encode tray icon: " + std::string(err->message));
  GStr png(buffer);
  if (!g_file_set_contents_full(path.c_str(), png.get(), static_cast<gssize>(size),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err))
    return error("Failed to write tray icon: " + std::string(err->message));
  return Status::success();
}

Status create(Options options) {
  assert_main_thread("tray::create");
  if (tray) return error("A tray icon already exists");
  if (!valid_id(options.id)) return error("Invalid tray id: \"" + options.id + "\"");
  const Api* api = load_api();
  if (!api)
    return error(
        "Failed to load the tray library (libayatana-appindicator3.so.1 or "
        "libappindicator3.so.1)");

  GStr dir(g_build_filename(g_get_user_runtime_dir(), options.id.c_str(), nullptr));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0)
    return error("Failed to create tray icon folder: " + std::string(g_strerror(errno)));
  GStr icon(g_build_filename(dir.get(), "icon.png", nullptr));
  Status written = write_icon(icon.get(), options.rgba, options.width, options.height);
  if (!written) return written;

  auto t = std::make_unique<Tray>();
  t->api = api;
  t->bus = take(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  t->id = options.id;
  t->icon = icon.get();
  t->dir = dir.get();
  t->tooltip = options.tooltip;
  t->entries = std::move(options.entries);
  t->on_menu = std::move(options.on_menu);
  t->on_icon = std::move(options.on_icon);
  Status shown = show(*t);
  if (!shown) return shown;
  // Never destroyed: the desktop shows the icon until the process exits.
  tray = t.release();
  if (tray->bus) g_timeout_add_seconds(kWatchSeconds, watch_cb, nullptr);
  return Status::success();
}

Status set_checked(const std::string& id, bool checked) {
  assert_main_thread("tray::set_checked");
  if (!tray) return error("No tray icon");
  auto check = tray->checks.find(id);
  if (check == tray->checks.end()) return error("No check entry \"" + id + "\" in the tray menu");
  set_mark(check->second, checked);
  return Status::success();
}

}  // namespace platform::tray
