#pragma once

#include <functional>
#include <string>
#include <vector>

#include "result.h"

// Start at login as an XDG autostart desktop entry. The entry always lives in
// HOME/.config/autostart, whatever XDG_CONFIG_HOME says, so that the file is found where the
// desktop's session manager looks by default. Any thread; every call reads the file system afresh.
namespace platform::autostart {

struct Config {
  std::string entry_name;         // also the file name, "<entry_name>.desktop"
  std::vector<std::string> args;  // launch arguments written after the executable
};

// The entry's eight lines, separated by LF, with no LF after the last. The executable and each
// argument are quoted by the Desktop Entry rules only when they hold a reserved character, and
// every value is escaped so that no text can start a line of its own. Pure.
std::string entry_text(const std::string& entry_name, const std::string& exe_path,
                       const std::vector<std::string>& args);

// The program's path from the text of /proc/self/exe. After a package upgrade has replaced the
// file, the kernel adds " (deleted)"; that suffix goes unless a file of that very name exists.
std::string program_path(std::string link_text, const std::function<bool(const std::string&)>& exists);

// HOME/.config/autostart/<entry_name>.desktop. HOME comes from the environment, else the user
// database; without either the error is "Failed to find home directory". An entry name that
// is empty, ".", ".." or holds "/" is refused.
Result<std::string> entry_path(const Config& config);

// True exactly when the entry file exists.
Result<bool> is_enabled(const Config& config);

// Writes the entry for the running executable (/proc/self/exe), creating missing directories
// and replacing an existing file in one rename.
Status enable(const Config& config);

// Removes the entry file; an entry that is already gone counts as success.
Status disable(const Config& config);

}  // namespace platform::autostart
