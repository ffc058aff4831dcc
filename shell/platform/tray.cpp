/*
 * Shows one tray indicator for the process through a library loaded at run time, with a GTK menu
 * whose clicks are passed to on_menu. create checks the id, loads the function table, writes the
 * icon as a PNG into a folder named after the id under the user runtime directory, then builds the
 * menu and the indicator and keeps them in the file-wide tray. Check entries keep their own mark
 * in a Check record. activate_cb puts the mark back after GTK flips it, so set_checked alone
 * changes it, with the item's handler blocked so on_menu is not called again.
 */
#include "tray.h"

#include <dlfcn.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <map>
#include <memory>

#include "gobj.h"

namespace platform::tray {
namespace {

// Tried in this order; the first library in which all six symbols resolve is used.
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

// The table is resolved at most once. Later calls return the cached result, including nullptr when
// no library had every symbol, so a failed load is never retried.
const Api* load_api() {
  static const Api* api = []() -> const Api* {
    for (const char* name : kLibraries) {
      void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!lib) continue;
      // Shared by both tries. Each sym call overwrites its field, so values left by a closed
      // library are replaced before ok is checked again.
      static Api a;
      bool ok = true;
      // Casts the untyped dlsym result to the field's own function pointer type. Any missing
      // symbol turns ok false for this library.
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

// mark is the state last chosen through set_mark; handler is the "activate" connection, blocked
// while the mark is set from code.
struct Check {
  GtkCheckMenuItem* item;  // owned by the menu
  gulong handler;
  bool mark;
};

struct Tray {
  GObj<GObject> indicator;
  GObj<GtkWidget> menu;
  std::map<std::string, Check> checks;
  std::function<void(const std::string&)> on_menu;
  std::function<void(IconEvent)> on_icon;  // kept for trays that report clicks; appindicator does not
};

Tray* tray = nullptr;  // GUI thread only; set once, lives until exit

// One per menu item, handed to its "activate" handler as user data and freed by free_item_data_cb
// when that connection goes away.
struct ItemData {
  std::string id;
};

void free_item_data_cb(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// Setting the state of a check item emits "activate". Blocking the handler first keeps this call
// from reaching activate_cb and on_menu.
void set_mark(Check& check, bool mark) {
  check.mark = mark;
  g_signal_handler_block(check.item, check.handler);
  gtk_check_menu_item_set_active(check.item, mark);
  g_signal_handler_unblock(check.item, check.handler);
}

void activate_cb(GtkMenuItem*, gpointer data) {
  const std::string id = static_cast<ItemData*>(data)->id;
  auto check = tray->checks.find(id);
  // GTK has already flipped the mark; put it back, on_menu decides what it shows.
  if (check != tray->checks.end()) set_mark(check->second, check->second.mark);
  auto on_menu = tray->on_menu;  // a copy: the handler may call back into this module
  if (on_menu) on_menu(id);
}

// The id becomes one folder name under the runtime directory. Empty, "." and ".." and any id with
// "/" in it, such as "a/b", are rejected.
bool valid_id(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos;
}

// Separators get no handler. Only Check entries go into checks; emplace keeps the first entry when
// two share an id.
GtkWidget* make_item(const MenuEntry& entry, std::map<std::string, Check>& checks) {
  if (entry.kind == MenuEntry::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = entry.kind == MenuEntry::Kind::Check
                        ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                        : gtk_menu_item_new_with_label(entry.text.c_str());
  if (entry.kind == MenuEntry::Kind::Check)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
  gulong handler = g_signal_connect_data(item, "activate", G_CALLBACK(activate_cb),
                                         new ItemData{entry.id}, free_item_data_cb,
                                         static_cast<GConnectFlags>(0));
  if (entry.kind == MenuEntry::Kind::Check)
    checks.emplace(entry.id, Check{GTK_CHECK_MENU_ITEM(item), handler, entry.checked});
  return item;
}

}  // namespace

// The 4096 bound keeps width * 4 and the pixel buffer within int range, e.g. a rowstride of 16384
// at most. G_FILE_SET_CONTENTS_CONSISTENT writes a temporary file and renames it over path, with
// mode 0600.
Status write_icon(const std::string& path, const uint8_t* rgba, int width, int height) {
  if (!rgba || width <= 0 || height <= 0 || width > 4096 || height > 4096)
    return error("Invalid tray icon image");
  // The pixbuf borrows the bytes only while it is saved here.
  GObj<GdkPixbuf> pixbuf = take(gdk_pixbuf_new_from_data(
      rgba, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, nullptr, nullptr));
  if (!pixbuf) return error("Invalid tray icon image");
  g_autoptr(GError) err = nullptr;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &err, nullptr))
    return error("Failed to encode tray icon: " + std::string(err->message));
  // Takes ownership of the PNG bytes that gdk_pixbuf_save_to_buffer allocated.
  GStr png(buffer);
  if (!g_file_set_contents_full(path.c_str(), png.get(), static_cast<gssize>(size),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err))
    return error("Failed to write tray icon: " + std::string(err->message));
  return Status::success();
}

// Every check runs before the Tray is made, and tray is set only after the indicator exists. On
// any error tray stays null, so a later call can try again.
Status create(Options options) {
  if (tray) return error("A tray icon already exists");
  if (!valid_id(options.id)) return error("Invalid tray id: \"" + options.id + "\"");
  const Api* api = load_api();
  if (!api)
    return error(
        "Failed to load the tray library (libayatana-appindicator3.so.1 or "
        "libappindicator3.so.1)");

  // The folder is private to the user (0700); creating it again when it already exists is not an
  // error.
  GStr dir(g_build_filename(g_get_user_runtime_dir(), options.id.c_str(), nullptr));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0)
    return error("Failed to create tray icon folder: " + std::string(g_strerror(errno)));
  GStr icon(g_build_filename(dir.get(), "icon.png", nullptr));
  Status written = write_icon(icon.get(), options.rgba, options.width, options.height);
  if (!written) return written;

  auto t = std::make_unique<Tray>();
  t->menu = take(gtk_menu_new());
  for (const auto& entry : options.entries)
    gtk_menu_shell_append(GTK_MENU_SHELL(t->menu.get()), make_item(entry, t->checks));
  gtk_widget_show_all(t->menu.get());
  t->on_menu = std::move(options.on_menu);
  t->on_icon = std::move(options.on_icon);

  // The icon is named by its full path; the theme path set below points at its folder as well.
  t->indicator = take(api->indicator_new(options.id.c_str(), icon.get(), kCategoryApplicationStatus));
  if (!t->indicator) return error("Failed to create the tray icon");
  api->set_icon_theme_path(t->indicator.get(), dir.get());
  api->set_icon_full(t->indicator.get(), icon.get(), options.tooltip.c_str());
  api->set_title(t->indicator.get(), options.tooltip.c_str());
  api->set_menu(t->indicator.get(), GTK_MENU(t->menu.get()));
  api->set_status(t->indicator.get(), kStatusActive);
  // Never destroyed: the desktop shows the icon until the process exits.
  tray = t.release();
  return Status::success();
}

// Fails when there is no tray or when id is not a check entry; plain items and separators are not
// in checks.
Status set_checked(const std::string& id, bool checked) {
  if (!tray) return error("No tray icon");
  auto check = tray->checks.find(id);
  if (check == tray->checks.end()) return error("No check entry \"" + id + "\" in the tray menu");
  set_mark(check->second, checked);
  return Status::success();
}

}  // namespace platform::tray
