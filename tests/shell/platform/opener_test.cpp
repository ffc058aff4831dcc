#include "opener.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace platform::opener {
namespace {

TEST(Opener, RefusesWhatIsNotAnAddress) {
  for (const char* bad :
       {"", "-x", "--help", "relative/path", "/etc/passwd", "://x", "1http://x"}) {
    Status s = open(bad);
    EXPECT_FALSE(s.ok()) << bad;
  }
}

constexpr const char* kChildEnv = "TESSIK_OPENER_CHILD_ADDRESS";

// Runs in a fresh process (see below), because GIO reads the desktop's handler database once.
TEST(OpenerChild, DISABLED_Open) {
  const char* address = getenv(kChildEnv);
  if (!address) GTEST_SKIP() << "run by Opener.HandsTheAddressToTheDefaultHandler";
  Status s = open(address);
  EXPECT_TRUE(s.ok()) << s.error();
}

std::string write(const std::string& path, const std::string& text) {
  EXPECT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr)) << path;
  return path;
}

// A handler of our own for a scheme of our own, found through the desktop's usual files: it
// records the argument it was started with. Characters a shell would act on must reach it
// as they are.
TEST(Opener, HandsTheAddressToTheDefaultHandler) {
  g_autofree char* root_c = g_dir_make_tmp("opener-test-XXXXXX", nullptr);
  std::string root = root_c;
  std::string data = root + "/data", config = root + "/config";
  ASSERT_EQ(g_mkdir_with_parents((data + "/applications").c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents(config.c_str(), 0700), 0);
  std::string out = root + "/opened";
  std::string handler =
      write(root + "/handler.sh", "#!/bin/sh\nprintf '%s' \"$1\" > '" + out + ".part' && mv '" +
                                      out + ".part' '" + out + "'\n");
  ASSERT_EQ(g_chmod(handler.c_str(), 0700), 0);
  write(data + "/applications/tessik-test-handler.desktop",
        "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler +
            " %u\nMimeType=x-scheme-handler/x-tessik-test;\nNoDisplay=true\n");
  write(config + "/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/x-tessik-test=tessik-test-handler.desktop\n");

  std::string address = "x-tessik-test://open/a%20b?q=$(touch " + root + "/pwned);x=`id`";
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  const char* argv[] = {exe, "--gtest_filter=OpenerChild.DISABLED_Open",
                        "--gtest_also_run_disabled_tests", nullptr};
  char** env = g_get_environ();
  env = g_environ_setenv(env, kChildEnv, address.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_DATA_HOME", data.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_DATA_DIRS", data.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CONFIG_HOME", config.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CONFIG_DIRS", config.c_str(), TRUE);
  int status = -1;
  gchar* child_out = nullptr;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_DEFAULT, nullptr,
                           nullptr, &child_out, nullptr, &status, nullptr));
  g_strfreev(env);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << child_out;
  g_free(child_out);

  // The handler runs on its own after open() returned; wait for what it writes.
  std::string opened;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    gchar* text = nullptr;
    if (g_file_get_contents(out.c_str(), &text, nullptr, nullptr)) {
      opened = text;
      g_free(text);
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the handler never ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(opened, address);
  EXPECT_FALSE(g_file_test((root + "/pwned").c_str(), G_FILE_TEST_EXISTS));

  std::string cmd = "rm -rf '" + root + "'";
  ignore(system(cmd.c_str()));
}

}  // namespace
}  // namespace platform::opener
