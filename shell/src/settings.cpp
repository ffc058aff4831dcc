#include "settings.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "gobj.h"
#include "user_dirs.h"
#include "command_args.h"
#include "json.h"

namespace shell {

namespace {

constexpr std::string_view kToldKey = "told_about_tray";
// The outermost array or object counts as the first level.
constexpr int kSettingsMaxDepth = 127;

std::optional<std::string> nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string join(std::string base, std::string_view name) {
  if (base.empty() || base.back() != '/') base += '/';
  base += name;
  return base;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The flag of a parsed record, or nothing when the record breaks the file's rules.
std::optional<bool> told_flag(const platform::json::Value& record) {
  using Kind = platform::json::Value::Kind;
  if (record.kind == Kind::Array) {
    if (record.array.empty()) return false;
    if (record.array.size() != 1) return std::nullopt;
    const auto& only = record.array.front();
    if (only.kind != Kind::Bool) return std::nullopt;
    return only.boolean;
  }
  if (record.kind != Kind::Object) return std::nullopt;
  std::optional<bool> told;
  bool seen = false;
  for (const auto& [key, value] : record.object) {
    if (key != kToldKey) continue;
    if (seen || value.kind != Kind::Bool) return std::nullopt;  // a duplicate, or not a boolean
    seen = true;
    told = value.boolean;
  }
  return told.value_or(false);
}

// The file's bytes, or nothing. Opened without blocking and read only when it is a regular
// file no bigger than the cap, so a FIFO or a device there cannot hang the start.
std::optional<std::string> read_small_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSettingsBytes) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxSettingsBytes)) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

std::optional<std::string> settings_path(const std::string& identifier) {
  std::optional<std::string> base;
  std::optional<std::string> xdg = nonempty_env("XDG_CONFIG_HOME");
  if (xdg && xdg->front() == '/') {
    base = *xdg;
  } else if (auto home = platform::home_directory()) {
    base = join(*home, ".config");
  }
  if (!base) return std::nullopt;
  return join(join(*base, identifier), "settings.json");
}

Settings parse_settings(std::string_view bytes) {
  Settings settings;
  platform::json::ParseOptions options;
  options.max_depth = kSettingsMaxDepth;
  auto record = platform::json::parse(bytes, options);
  if (!record) return settings;
  settings.told_about_tray = told_flag(*record).value_or(false);
  return settings;
}

Settings load_settings(const std::string& identifier) {
  std::optional<std::string> path = settings_path(identifier);
  if (!path) return Settings{};
  std::optional<std::string> text = read_small_file(*path);
  return text ? parse_settings(*text) : Settings{};
}

void write_settings_json(bool told, std::string& out) {
  out += "{\n  \"";
  out += kToldKey;
  out += "\": ";
  out += told ? "true" : "false";
  out += "\n}";
}

platform::Status write_file(const std::string& path, std::string bytes) {
  // Not g_file_set_contents_full: without its consistency flag this GLib leaves the old file's
  // tail behind a shorter text instead of truncating.
  int fd = g_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return platform::error(os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      g_close(fd, nullptr);
      return platform::error(os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  // A delayed write error (a full disk on some file systems) shows up only here.
  g_autoptr(GError) error = nullptr;
  if (!g_close(fd, &error)) return platform::error(error->message);
  return platform::Status::success();
}

std::optional<std::string> settings_dir(const std::string& identifier) {
  std::optional<std::string> path = settings_path(identifier);
  if (!path) return std::nullopt;
  return parent_of(*path);
}

void save_settings(const std::string& identifier, bool told) {
  std::optional<std::string> path = settings_path(identifier);
  if (!path) return;
  // A failure here shows again in the write below, which is dropped too.
  platform::ignore(platform::make_private_dir(parent_of(*path)));
  std::string bytes;
  bytes.reserve(128);
  write_settings_json(told, bytes);
  platform::ignore(write_file(*path, std::move(bytes)));
}

}  // namespace shell
