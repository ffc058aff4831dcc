/*
 * Finds the user's home directory and creates owner-only directories, using glib and the POSIX
 * user database.
 */
#include "user_dirs.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

std::optional<std::string> home_directory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggested size. The buffer then starts at 16384 bytes and
  // doubles for each ERANGE.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

Status make_private_dir(const std::string& dir) {
  // The chmod is needed because creation skips a directory that already exists and leaves its mode
  // unchanged. Only dir itself is chmodded, not its ancestors.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0 || g_chmod(dir.c_str(), 0700) != 0) {
    return error(g_strerror(errno));
  }
  return Status::success();
}

}  // namespace platform
