#include "single_instance.h"

#include "private_bus.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::single_instance {
namespace {

using tests::PrivateBus;

TEST(SingleInstanceNames, BusNameAndObjectPath) {
  struct Case {
    const char* id;
    const char* name;
    const char* path;
  } cases[] = {
      {"uk.tessik.notes", "uk.tessik.notes.SingleInstance", "/uk/tessik/notes/SingleInstance"},
      {"com.my-app.beta", "com.my-app.beta.SingleInstance", "/com/my_app/beta/SingleInstance"},
      {"a.b-c-d", "a.b-c-d.SingleInstance", "/a/b_c_d/SingleInstance"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bus_name(c.id), c.name);
    EXPECT_EQ(object_path(bus_name(c.id)), c.path);
    EXPECT_TRUE(g_dbus_is_name(c.name));
    EXPECT_TRUE(g_variant_is_object_path(c.path));
  }
}

// Sets an environment variable for one test and puts the old value back.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(const char* n, const char* value) : name(n) {
    if (const char* v = getenv(n)) old = v;
    setenv(n, value, 1);
  }
  ~EnvGuard() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

struct Handovers {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls;

  std::optional<std::pair<std::vector<std::string>, std::string>> wait_first() {
    std::unique_lock<std::mutex> g(lock);
    if (!changed.wait_for(g, std::chrono::seconds(30), [&] { return !calls.empty(); }))
      return std::nullopt;
    return calls.front();
  }
};

constexpr const char* kChildEnv = "TESSIK_SINGLE_INSTANCE_CHILD";

// The second launch: run in a process of its own by the test below, which passes the app id.
TEST(SingleInstanceChild, DISABLED_SecondLaunch) {
  const char* id = getenv(kChildEnv);
  if (!id) GTEST_SKIP() << "run by SingleInstance.SecondLaunchHandsOverAndExits";
  std::vector<std::string> argv = {"/usr/bin/tessik-notes", "--hidden", "caf\xc3\xa9",
                                   "bad \xff byte"};
  claim(id, argv, [](std::vector<std::string>, std::string) {});
  ADD_FAILURE() << "claim returned although the name is owned";
}

TEST(SingleInstance, SecondLaunchHandsOverAndExits) {
  PrivateBus bus;
  ASSERT_TRUE(bus.start()) << "needs dbus-daemon";
  EnvGuard guard("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str());

  static Handovers handovers;
  const char* id = "test.tessik.handover";
  claim(id, {"first"}, [](std::vector<std::string> argv, std::string cwd) {
    std::lock_guard<std::mutex> g(handovers.lock);
    handovers.calls.emplace_back(std::move(argv), std::move(cwd));
    handovers.changed.notify_all();
  });

  // The first instance holds the name now; a process of our own plays the second launch.
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  g_autofree char* cwd = g_dir_make_tmp("launch-dir-XXXXXX", nullptr);
  const char* argv[] = {exe, "--gtest_filter=SingleInstanceChild.DISABLED_SecondLaunch",
                        "--gtest_also_run_disabled_tests", nullptr};
  g_auto(GStrv) env = g_environ_setenv(g_get_environ(), kChildEnv, id, TRUE);
  int status = -1;
  g_autoptr(GError) err = nullptr;
  ASSERT_TRUE(g_spawn_sync(cwd, const_cast<char**>(argv), env, G_SPAWN_DEFAULT, nullptr, nullptr,
                           nullptr, nullptr, &status, &err));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

  auto call = handovers.wait_first();
  ASSERT_TRUE(call.has_value()) << "the running instance was never told";
  std::vector<std::string> forwarded = {"/usr/bin/tessik-notes", "--hidden", "caf\xc3\xa9",
                                        "bad \xef\xbf\xbd byte"};
  EXPECT_EQ(call->first, forwarded);
  EXPECT_EQ(call->second, cwd);
  g_rmdir(cwd);

  // A call of the wrong shape is refused by the bus layer and never reaches the callback.
  g_autoptr(GDBusConnection) peer = g_dbus_connection_new_for_address_sync(
      bus.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  ASSERT_NE(peer, nullptr);
  std::string name = bus_name(id);
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      peer, name.c_str(), object_path(name).c_str(), "org.SingleInstance.DBus", "ExecuteCallback",
      g_variant_new("(s)", "x"), nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &err);
  EXPECT_EQ(reply, nullptr);
  std::lock_guard<std::mutex> g(handovers.lock);
  EXPECT_EQ(handovers.calls.size(), 1u);
}

TEST(SingleInstance, NoSessionBusMeansNoGuarantee) {
  EnvGuard guard("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessik-test/bus");
  claim("test.tessik.nobus", {"x"}, [](std::vector<std::string>, std::string) {});
  SUCCEED() << "claim returned and the process goes on";
}

}  // namespace
}  // namespace platform::single_instance
