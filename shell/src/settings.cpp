#include "settings.h"
#include "utf8.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "command_args.h"

namespace shell {

namespace {

constexpr std::string_view kToldKey = "told_about_tray";
// The outermost array or object counts as the first level.
constexpr int kSettingsMaxDepth = 127;

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    unsigned char b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// The settings file's reader. It is separate from the bridge's JSON reader because it must
// tell only whether the one flag is there; every method returns false on the first fault.
class SettingsReader {
 public:
  explicit SettingsReader(std::string_view text) : s_(text) {}

  bool read(bool& told) {
    skip_space();
    if (at_end()) return false;
    bool ok;
    if (s_[pos_] == '{') {
      ok = record_object(told);
    } else if (s_[pos_] == '[') {
      ok = record_array(told);
    } else {
      return false;
    }
    if (!ok) return false;
    skip_space();
    return at_end();
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  bool peek(char c) const { return !at_end() && s_[pos_] == c; }

  void skip_space() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' ||
                         s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  bool boolean(bool& out) {
    if (word("true")) {
      out = true;
      return true;
    }
    if (word("false")) {
      out = false;
      return true;
    }
    return false;
  }

  // {"told_about_tray": <bool>, ...} at level 1.
  bool record_object(bool& told) {
    ++pos_;
    bool seen = false;
    skip_space();
    if (peek('}')) {
      ++pos_;
      told = false;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (!peek('"') || !string(&key)) return false;
      skip_space();
      if (!peek(':')) return false;
      ++pos_;
      skip_space();
      if (key == kToldKey) {
        if (seen) return false;  // duplicate field
        seen = true;
        if (!boolean(told)) return false;
      } else if (!any_value(1)) {
        return false;
      }
      skip_space();
      if (peek(',')) {
        ++pos_;
        continue;
      }
      if (peek('}')) {
        ++pos_;
        if (!seen) told = false;
        return true;
      }
      return false;
    }
  }

  // [<bool>] or [] at level 1; a second element is a fault.
  bool record_array(bool& told) {
    ++pos_;
    skip_space();
    if (peek(']')) {
      ++pos_;
      told = false;
      return true;
    }
    if (!boolean(told)) return false;
    skip_space();
    if (!peek(']')) return false;
    ++pos_;
    return true;
  }

  // Any JSON value, checked and thrown away; `depth` is the level of its container.
  bool any_value(int depth) {
    if (at_end()) return false;
    char c = s_[pos_];
    if (c == '"') return string(nullptr);
    if (c == 't') return word("true");
    if (c == 'f') return word("false");
    if (c == 'n') return word("null");
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == '[' || c == '{') {
      if (depth + 1 > kSettingsMaxDepth) return false;
      char close = c == '[' ? ']' : '}';
      ++pos_;
      skip_space();
      if (peek(close)) {
        ++pos_;
        return true;
      }
      for (;;) {
        skip_space();
        if (close == '}') {
          if (!peek('"') || !string(nullptr)) return false;
          skip_space();
          if (!peek(':')) return false;
          ++pos_;
          skip_space();
        }
        if (!any_value(depth + 1)) return false;
        skip_space();
        if (peek(',')) {
          ++pos_;
          continue;
        }
        if (peek(close)) {
          ++pos_;
          return true;
        }
        return false;
      }
    }
    return false;
  }

  bool digits() {
    size_t start = pos_;
    while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    if (peek('-')) ++pos_;
    if (peek('0')) {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.')) {
      ++pos_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++pos_;
      if (peek('+') || peek('-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  bool hex4(unsigned& out) {
    if (pos_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[pos_++];
      unsigned h;
      if (c >= '0' && c <= '9') {
        h = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        h = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        h = c - 'A' + 10;
      } else {
        return false;
      }
      out = out * 16 + h;
    }
    return true;
  }



  // A string at pos_ (on its opening quote); unescaped into `out` when given. The text was
  // checked as UTF-8 before reading, so only escapes and control characters need care here.
  bool string(std::string* out) {
    ++pos_;
    for (;;) {
      if (at_end()) return false;
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        if (out) *out += static_cast<char>(c);
        continue;
      }
      if (at_end()) return false;
      char e = s_[pos_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (s_.substr(pos_, 2) != "\\u") return false;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) platform::append_utf8(*out, cp);
          continue;
        }
        default:
          return false;
      }
      if (out) *out += plain;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

std::optional<std::string> nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> user_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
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

// mkdir -p: every missing ancestor too, each with 0777 less the umask.
platform::Status create_dir_all(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return platform::Status::success();
    return platform::error(os_error_text(ENOTDIR));
  }
  std::string parent = parent_of(dir);
  if (parent != dir) {
    platform::Status up = create_dir_all(parent);
    if (!up) return up;
  }
  if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return platform::Status::success();
  return platform::error(os_error_text(errno));
}

}  // namespace

std::optional<std::string> settings_path(const std::string& identifier) {
  std::optional<std::string> base;
  std::optional<std::string> xdg = nonempty_env("XDG_CONFIG_HOME");
  if (xdg && xdg->front() == '/') {
    base = *xdg;
  } else {
    std::optional<std::string> home = nonempty_env("HOME");
    if (!home) home = user_database_home();
    if (home) base = join(*home, ".config");
  }
  if (!base) return std::nullopt;
  return join(join(*base, identifier), "settings.json");
}

Settings parse_settings(std::string_view bytes) {
  Settings settings;
  if (!valid_utf8(bytes)) return settings;
  bool told = false;
  if (SettingsReader(bytes).read(told)) settings.told_about_tray = told;
  return settings;
}

Settings load_settings(const std::string& identifier) {
  std::optional<std::string> path = settings_path(identifier);
  if (!path) return Settings{};
  int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Settings{};
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return Settings{};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return parse_settings(text);
}

void write_settings_json(bool told, std::string& out) {
  out += "{\n  \"";
  out += kToldKey;
  out += "\": ";
  out += told ? "true" : "false";
  out += "\n}";
}

platform::Status write_file(const std::string& path, std::string bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return platform::error(os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return platform::error(os_error_text(err));
    }
    if (n == 0) {
      close(fd);
      return platform::error("failed to write whole buffer");
    }
    done += static_cast<size_t>(n);
  }
  // A delayed write error (a full disk on some file systems) shows up only here.
  if (close(fd) != 0 && errno != EINTR) return platform::error(os_error_text(errno));
  return platform::Status::success();
}

void save_settings(const std::string& identifier, bool told) {
  std::optional<std::string> path = settings_path(identifier);
  if (!path) return;
  platform::ignore(create_dir_all(parent_of(*path)));
  std::string bytes;
  bytes.reserve(128);
  write_settings_json(told, bytes);
  platform::ignore(write_file(*path, std::move(bytes)));
}

}  // namespace shell
