#pragma once

#include <glib.h>

#include <string>

namespace tests {

// A session bus of the test's own (a dbus-daemon with no service activation), so that nothing
// of the machine's desktop answers in place of a test's peer. Ended with the object.
struct PrivateBus {
  GPid pid = 0;
  std::string address;
  std::string dir;

  // Starts the daemon and reads its address; false when it could not be started.
  bool start();
  ~PrivateBus();
};

}  // namespace tests
