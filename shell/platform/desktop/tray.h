#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "result.h"

// A tray icon with a menu, through the StatusNotifierItem protocol of appindicator. The
// library is loaded at run time: libayatana-appindicator3.so.1 first, then
// libappindicator3.so.1. GUI thread only; the icon and its menu live until the process exits.
//
// Appindicator never reports clicks on the icon itself: a click opens the menu, so a menu
// entry has to be the way back to the program, and on_icon is not called on such desktops.
// Nor does it know tooltips: the tooltip becomes the indicator's title.
namespace platform::tray {

struct MenuEntry {
  enum class Kind { Item, Check, Separator } kind;
  std::string id;    // handed to on_menu; empty for a separator
  std::string text;  // shown as it is, without mnemonics
  bool checked = false;
};

enum class IconEvent { LeftClickUp, Other };

struct Options {
  std::string id;       // the indicator's id, also the folder of its icon file
  const uint8_t* rgba;  // width * height * 4 bytes, read during create() only
  int width;
  int height;
  std::string tooltip;
  std::vector<MenuEntry> entries;                      // in the order shown
  std::function<void(const std::string& id)> on_menu;  // on the GUI thread
  std::function<void(IconEvent)> on_icon;              // see above
};

// Writes the image to g_get_user_runtime_dir()/<id>/icon.png, which the desktop's tray reads,
// builds the menu and shows the indicator. Errors: "Failed to load the tray library
// (libayatana-appindicator3.so.1 or libappindicator3.so.1)" when neither loads, an invalid
// id or image, a failure to write the icon file, or a second call.
Status create(Options options);

// Sets the mark of the check entry `id` without calling on_menu. A click on a check entry
// does not change its mark either: on_menu is told, and it decides the mark through this.
Status set_checked(const std::string& id, bool checked);

// Writes a width x height RGBA image as a PNG file at `path`, replacing it in one rename.
// Any thread.
Status write_icon(const std::string& path, const uint8_t* rgba, int width, int height);

}  // namespace platform::tray
