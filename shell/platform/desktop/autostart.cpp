/*
 * Manages a desktop autostart entry under HOME/.config/autostart, named Config::entry_name plus
 * ".desktop". entry_path validates the name and builds the path that is_enabled, enable and
 * disable share. enable resolves the running executable, builds the text with entry_text and
 * writes the file whole. is_enabled only tests that the file exists, and disable removes it. Exec
 * arguments pass through two escaping layers: first the Exec quoting of exec_argument, then the
 * string-value escapes of value_text.
 */
#include "autostart.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "gobj.h"
#include "user_dirs.h"

namespace platform::autostart {
namespace {

constexpr const char* kNoHome = "Failed to find home directory";

// Characters that oblige an Exec argument to be quoted.
bool is_reserved(char c) {
  // strchr also matches the string's terminator, so without the '\0' test a NUL byte would count
  // as reserved.
  return std::strchr(" \t\n\"'\\><~|&;$*?#`()", c) != nullptr && c != '\0';
}

// One Exec argument: quoted when it needs it (an empty one too, or it would vanish), with the
// characters that stay special inside quotes escaped, and "%" doubled so that it is never
// read as a field code.
std::string exec_argument(const std::string& arg) {
  bool quote = arg.empty();
  for (char c : arg) quote = quote || is_reserved(c);
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    // For example, a"b becomes "a\"b", and 50% off becomes "50%% off", quoted because the space
    // requires quoting.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// The escapes of a desktop entry string value, so that a value always stays on its own line.
// Other control characters are left as they are: no path or name we write carries them.
std::string value_text(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<std::string> entry_dir() {
  auto home = home_directory();
  if (!home) return error(kNoHome);
  GStr dir(g_build_filename(home->c_str(), ".config", "autostart", nullptr));
  return std::string(dir.get());
}

bool valid_entry_name(const std::string& name) {
  // A slash, "." or ".." would lead out of the autostart directory, and a NUL would cut short the
  // C string the path is built from.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::string entry_text(const std::string& entry_name, const std::string& exe_path,
                       const std::vector<std::string>& args) {
  // Value escaping runs over the finished Exec line, so the backslash in "a\"b" is doubled again
  // in the file; a reader undoes the value escapes before the quoting.
  std::string exec = exec_argument(exe_path);
  for (const auto& arg : args) exec += " " + exec_argument(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         value_text(entry_name) +
         "\n"
         "Comment=" +
         value_text(entry_name + " startup script") +
         "\n"
         "Exec=" +
         value_text(exec) +
         "\n"
         "StartupNotify=false\n"
         "Terminal=false";
}

Result<std::string> entry_path(const Config& config) {
  auto dir = entry_dir();
  // Returns the Result still carrying its error.
  if (!dir) return dir;
  if (!valid_entry_name(config.entry_name))
    return error("Invalid autostart entry name: \"" + config.entry_name + "\"");
  GStr path(g_build_filename(dir->c_str(), (config.entry_name + ".desktop").c_str(), nullptr));
  return std::string(path.get());
}

Result<bool> is_enabled(const Config& config) {
  auto path = entry_path(config);
  if (!path) return error(path.error());
  GStatBuf st;
  // Uses lstat, so a symlink at the path counts as enabled even when its target is gone.
  if (g_lstat(path->c_str(), &st) == 0) return true;
  // ENOTDIR, which means a file sits where a directory should be on the path, also means there is
  // no entry.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return error("Failed to read autostart entry: " + std::string(g_strerror(errno)));
}

std::string program_path(std::string link_text,
                         const std::function<bool(const std::string&)>& exists) {
  static constexpr std::string_view kDeleted = " (deleted)";
  // Linux appends " (deleted)" to /proc/self/exe when the running file was removed or replaced.
  // The suffix is dropped only when no file has the full text, so a program whose name really ends
  // that way keeps it; "/opt/app/app (deleted)" becomes "/opt/app/app".
  if (link_text.size() > kDeleted.size() &&
      link_text.compare(link_text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
      !exists(link_text)) {
    link_text.resize(link_text.size() - kDeleted.size());
  }
  return link_text;
}

Status enable(const Config& config) {
  auto path = entry_path(config);
  if (!path) return error(path.error());
  g_autoptr(GError) err = nullptr;
  GStr exe(g_file_read_link("/proc/self/exe", &err));
  if (!exe) return error("Failed to find the running executable: " + std::string(err->message));
  GStr dir(g_path_get_dirname(path->c_str()));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0)
    return error("Failed to create autostart directory: " + std::string(g_strerror(errno)));
  const std::string program = program_path(
      exe.get(), [](const std::string& p) { return g_file_test(p.c_str(), G_FILE_TEST_EXISTS); });
  std::string text = entry_text(config.entry_name, program, config.args);
  // The consistent mode writes a temporary file and renames it over the entry, so a reader sees
  // either the old text or the new text whole; the entry gets mode 0644.
  if (!g_file_set_contents_full(path->c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &err))
    return error("Failed to write autostart entry: " + std::string(err->message));
  return Status::success();
}

Status disable(const Config& config) {
  auto path = entry_path(config);
  if (!path) return error(path.error());
  // A missing entry counts as already disabled, so disabling twice succeeds.
  if (g_unlink(path->c_str()) != 0 && errno != ENOENT)
    return error("Failed to remove autostart entry: " + std::string(g_strerror(errno)));
  return Status::success();
}

}  // namespace platform::autostart
