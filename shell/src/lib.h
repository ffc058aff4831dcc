#pragma once

#include <string>
#include <vector>

#include "autostart.h"
#include "context.h"
#include "result.h"
#include "settings.h"
#include "shortcut.h"
#include "tray.h"
#include "windows.h"

namespace shell {

// Labels of the program's windows; the tray icon's id is the main window's label.
inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kSignInLabel = "signin";
inline constexpr const char* kOwnScheme = "tessik";
inline constexpr const char* kOwnHost = "localhost";
inline constexpr const char* kOwnOrigin = "tessik://localhost";

// What every handler reaches through the application handle. Set up by run on the main
// thread before the loop starts; read-only afterwards except `state`, which has its own locks.
struct AppHandle {
  manifest::AppManifest manifest;
  std::vector<std::string> args;
  platform::autostart::Config autostart;
  platform::shortcut::Shortcut quick_note_shortcut{};
  State* state = nullptr;  // set by setup_app; lives until exit
  bool automation = false;
};

AppHandle& app_handle();
State& app_state();

// The process entry's body: assembles the shell and runs its loop. Never returns.
[[noreturn]] void run(int argc, char** argv);

platform::Status setup_app(AppHandle& app, platform::shortcut::Shortcut shortcut);

// Main thread.
void on_tray_menu_event(AppHandle& app, const std::string& id);
void on_tray_icon_event(AppHandle& app, platform::tray::IconEvent event);
void on_main_window_event(AppHandle& app, platform::WindowEvent event, bool& prevent);
void show_main_window(AppHandle& app);
void open_quick(AppHandle& app, const std::string& event);

// Off the main thread (the shortcut listener and the bus thread); both only post.
void on_global_shortcut(AppHandle& app, const platform::shortcut::Shortcut& fired,
                        platform::shortcut::KeyState state);
void on_second_instance(AppHandle& app, std::vector<std::string> argv, std::string cwd);

}  // namespace shell
