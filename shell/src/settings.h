#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace shell {

// The record of "settings.json".
struct Settings {
  bool told_about_tray = false;
};

// The shell's shared state, created once by setup. Each flag has its own lock and the two locks
// are never held together; neither flag goes back to false during a run.
struct State {
  std::mutex told_lock;
  bool told_about_tray = false;
  std::mutex quitting_lock;
  bool quitting = false;
};

// Full path of "settings.json" in the per-user configuration directory named after
// `identifier`: XDG_CONFIG_HOME when set, non-empty and absolute, else HOME (or the user
// database's home directory) joined with ".config". Nothing when no base directory is known.
std::optional<std::string> settings_path(const std::string& identifier);

// Reads the settings file's text. Strict: an object whose "told_about_tray" is a boolean (other
// members skipped, a second "told_about_tray" refused), or an array holding at most that one
// boolean; white space only around it, no byte-order mark, valid UTF-8, at most 127 levels of
// nesting. Any fault gives the default; nothing is reported.
Settings parse_settings(std::string_view bytes);

// Bigger files are not settings this program wrote; they read as no settings.
inline constexpr long kMaxSettingsBytes = 64 * 1024;

// The settings of this user; never fails (a missing, unreadable or invalid file, and anything
// that is not a regular file of at most kMaxSettingsBytes, gives the default). Main thread.
Settings load_settings(const std::string& identifier);

// Appends the record as indented JSON to `out`: 29 bytes for true, with no trailing newline.
void write_settings_json(bool told, std::string& out);

// Writes `bytes` to `path` in place: created with mode 0666 less the umask, or truncated. The
// error is the system's text with its number, e.g. "Permission denied (os error 13)".
platform::Status write_file(const std::string& path, std::string bytes);

// The folder that holds "settings.json", or nothing when settings_path gives none.
std::optional<std::string> settings_dir(const std::string& identifier);

// Creates the configuration directory owner-only (with its ancestors) and writes the record
// there. Every failure is dropped on purpose: the caller keeps the flag in memory.
void save_settings(const std::string& identifier, bool told);

}  // namespace shell
