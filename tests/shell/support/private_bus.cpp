/*
 * Runs a private dbus-daemon for tests. start makes a temp directory, writes a session config that
 * listens there, spawns the daemon and reads the address it prints. The destructor stops the
 * daemon and removes the config and directory, undoing whatever a partial start created.
 */
#include "private_bus.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace tests {

bool PrivateBus::start() {
  char* tmp = g_dir_make_tmp("bus-test-XXXXXX", nullptr);
  if (!tmp) return false;
  dir = tmp;
  g_free(tmp);
  std::string config = dir + "/bus.conf";
  std::string text =
      "<busconfig><type>session</type><listen>unix:dir=" + dir +
      "</listen>"
      "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
      "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
  if (!g_file_set_contents(config.c_str(), text.c_str(), -1, nullptr)) return false;
  std::string config_arg = "--config-file=" + config;
  const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--print-address", "--nofork",
                        nullptr};
  int out = -1;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr))
    return false;
  char buf[512] = {};
  size_t len = 0;
  // Reads until a newline arrives, the pipe ends or fails, or 511 bytes are filled; the last byte
  // stays zero so strcspn stops there.
  while (len < sizeof buf - 1 && !memchr(buf, '\n', len)) {
    ssize_t n = read(out, buf + len, sizeof buf - 1 - len);
    if (n <= 0) break;
    len += n;
  }
  close(out);
  // Keeps the text before the first newline, so no output gives an empty address and a false
  // result.
  address = std::string(buf, strcspn(buf, "\n"));
  return !address.empty();
}

PrivateBus::~PrivateBus() {
  if (pid) {
    kill(pid, SIGTERM);
    g_spawn_close_pid(pid);
  }
  if (!dir.empty()) {
    std::string config = dir + "/bus.conf";
    // The file is removed first because g_rmdir removes only empty directories.
    g_unlink(config.c_str());
    g_rmdir(dir.c_str());
  }
}

}  // namespace tests
