/*
 * Tests the global shortcut service. Key_number maps key code names to numbers, and make combines
 * modifiers and a key into a Shortcut. On a real X server, register_shortcut grabs a combination
 * and the handler passed to install receives a press and a release for each keystroke. The X test
 * starts its own Xvfb and uses a second Xlib client, loaded with dlopen, to hold Ctrl+Alt+M first,
 * so registering that combination must fail. It then drives keystrokes through xdotool and counts
 * what Recorder collected.
 */
#include "shortcut.h"

#include <glib.h>
#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#undef Status

namespace platform::shortcut {
namespace {

// Names must match exactly, so a different case or a trailing space gives nullopt, as does an
// unknown name such as "Power".
TEST(ShortcutKeys, NumbersFollowTheCodeOrder) {
  struct Case {
    const char* code;
    int number;  // -1: unknown
  } cases[] = {
      {"Backquote", 0}, {"Backslash", 1}, {"Digit0", 5},   {"Digit9", 14},  {"KeyA", 19},
      {"KeyN", 32},     {"KeyZ", 44},     {"Slash", 49},   {"AltLeft", 50}, {"Space", 62},
      {"Delete", 72},   {"ArrowUp", 82},  {"NumLock", 83}, {"Escape", 114}, {"F12", 126},
      {"keyn", -1},     {"KeyN ", -1},    {"", -1},        {"Power", -1},
  };
  for (const auto& c : cases) {
    auto n = key_number(c.code);
    if (c.number < 0) {
      EXPECT_FALSE(n.has_value()) << c.code;
    } else {
      ASSERT_TRUE(n.has_value()) << c.code;
      EXPECT_EQ(*n, c.number) << c.code;
    }
  }
}

TEST(ShortcutKeys, QuickNoteCombination) {
  // Equality compares the whole combination: adding Shift or changing the key to 31 gives a
  // different shortcut.
  Shortcut s = make(kAlt | kControl, *key_number("KeyN"));
  EXPECT_EQ(s.modifiers, 9u);
  EXPECT_EQ(s.id, 589856u);
  EXPECT_EQ(s.key, 32);
  EXPECT_EQ(s, make(kControl | kAlt, 32));
  EXPECT_NE(s, make(kAlt | kControl | kShift, 32));
  EXPECT_NE(s, make(kAlt | kControl, 31));
}

// Everything the handler was told, waited for with a generous timeout.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<Shortcut, KeyState>> events;

  // Appends under the lock and wakes every waiter, so wait_for_count sees each event as it
  // arrives.
  void add(const Shortcut& s, KeyState k) {
    std::lock_guard<std::mutex> g(lock);
    events.emplace_back(s, k);
    changed.notify_all();
  }
  // Returns false if fewer than n events arrived within 30 seconds.
  bool wait_for_count(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(30), [&] { return events.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return events.size();
  }
};

// A real X server of the test's own; Xvfb picks a free display and tells its number.
struct Xvfb {
  GPid pid = 0;
  std::string display;

  // With -displayfd, Xvfb writes its chosen display number to the pipe's write end once it accepts
  // connections, which is why descriptors are left open across the spawn. The parent closes its
  // own copy of the write end at once, so the read gets end-of-file instead of hanging if Xvfb
  // exits without writing.
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),   "-nolisten", "tcp",
                          "-screen", "0",          "640x480x24", nullptr};
    GError* err = nullptr;
    bool ok = g_spawn_async(
        nullptr, const_cast<char**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_LEAVE_DESCRIPTORS_OPEN |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &pid, &err);
    close(fds[1]);
    if (!ok) {
      g_clear_error(&err);
      close(fds[0]);
      return false;
    }
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);  // blocks until the server is ready
    close(fds[0]);
    if (n <= 0) return false;
    // The zero-filled buffer and a read of at most 31 bytes keep the text terminated. Strcspn
    // drops the trailing newline, so "1\n" gives ":1".
    display = ":" + std::string(buf, strcspn(buf, "\n"));
    return true;
  }
  ~Xvfb() {
    if (pid) {
      kill(pid, SIGTERM);
      g_spawn_close_pid(pid);
    }
  }
};

// Runs a program found on PATH with DISPLAY set to display and waits for it. Returns true only if
// it started and exited with status 0.
bool run(const std::string& display, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char** env = g_environ_setenv(g_get_environ(), "DISPLAY", display.c_str(), TRUE);
  int status = -1;
  bool ok = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                         nullptr, &status, nullptr);
  g_strfreev(env);
  return ok && g_spawn_check_wait_status(status, nullptr);
}

// Another X client, to hold a combination before we ask for it.
struct OtherClient {
  // Each call goes through dlsym on this library handle, with the pointer typed from the matching
  // Xlib declaration.
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  Display* display = nullptr;

  bool grab(const std::string& name, KeySym sym, unsigned mods) {
    auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(lib, "XOpenDisplay"));
    auto root = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(lib, "XDefaultRootWindow"));
    auto code = reinterpret_cast<decltype(&XKeysymToKeycode)>(dlsym(lib, "XKeysymToKeycode"));
    auto grab_key = reinterpret_cast<decltype(&XGrabKey)>(dlsym(lib, "XGrabKey"));
    auto sync = reinterpret_cast<decltype(&XSync)>(dlsym(lib, "XSync"));
    display = open(name.c_str());
    if (!display) return false;
    // Grabs the key on the root window with the given modifiers, so the later register_shortcut
    // for the same combination conflicts. XSync returns only after the server has handled the
    // grab.
    grab_key(display, code(display, sym), mods, root(display), False, GrabModeAsync, GrabModeAsync);
    sync(display, False);
    return true;
  }
  ~OtherClient() {
    if (display) reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(lib, "XCloseDisplay"))(display);
  }
};

// One test, because the service keeps one connection for the life of the process: first
// without a display, then on a real server.
TEST(ShortcutX11, GrabsFiresAndReportsConflicts) {
  // Static, so the captureless handler lambda can reach it and it outlives the test body.
  static Recorder recorder;
  install([](const Shortcut& s, KeyState k) { recorder.add(s, k); });
  Shortcut quick = make(kAlt | kControl, *key_number("KeyN"));

  const char* old = getenv("DISPLAY");
  std::string saved = old ? old : "";
  setenv("DISPLAY", ":65000", 1);  // no server there
  // The failed connection is not kept, because the registration on Xvfb later in this test must
  // still succeed.
  EXPECT_FALSE(register_shortcut(quick).ok());

  Xvfb server;
  // DISPLAY is restored before skipping, so later tests see the environment as it was.
  if (!server.start() || !g_find_program_in_path("xdotool")) {
    if (old) setenv("DISPLAY", saved.c_str(), 1);
    GTEST_SKIP() << "needs Xvfb and xdotool";
  }
  setenv("DISPLAY", server.display.c_str(), 1);

  OtherClient other;
  ASSERT_TRUE(other.grab(server.display, XK_m, ControlMask | Mod1Mask));
  Status taken = register_shortcut(make(kAlt | kControl, *key_number("KeyM")));
  EXPECT_FALSE(taken.ok());
  // The error text must name the conflict as coming from another program.
  if (!taken.ok()) EXPECT_NE(taken.error().find("another program"), std::string::npos);

  Status ok = register_shortcut(quick);
  ASSERT_TRUE(ok.ok()) << ok.error();

  // Plain, then with NumLock on, then with CapsLock on as well: one press and one release
  // each time.
  const std::vector<std::vector<std::string>> locks = {{}, {"Num_Lock"}, {"Caps_Lock"}};
  size_t expected = 0;
  // Each pass presses ctrl+alt+n once and waits for two more events. NumLock and CapsLock toggle
  // and stay on, so the grab must also match with those lock modifiers active. Recorder's lock is
  // held while events is read, because the handler may append at the same time.
  for (const auto& lock : locks) {
    if (!lock.empty()) ASSERT_TRUE(run(server.display, {"xdotool", "key", lock[0]}));
    ASSERT_TRUE(run(server.display, {"xdotool", "key", "ctrl+alt+n"}));
    expected += 2;
    ASSERT_TRUE(recorder.wait_for_count(expected)) << "after locks " << lock.size();
    std::lock_guard<std::mutex> g(recorder.lock);
    EXPECT_EQ(recorder.events[expected - 2].first, quick);
    EXPECT_EQ(recorder.events[expected - 2].second, KeyState::Pressed);
    EXPECT_EQ(recorder.events[expected - 1].first, quick);
    EXPECT_EQ(recorder.events[expected - 1].second, KeyState::Released);
  }

  // Other combinations of the same key are not ours: only a further ctrl+alt+n shows up.
  ASSERT_TRUE(run(server.display, {"xdotool", "key", "ctrl+shift+alt+n", "ctrl+n", "ctrl+alt+n"}));
  ASSERT_TRUE(recorder.wait_for_count(expected + 2));
  EXPECT_EQ(recorder.count(), expected + 2);

  // Puts DISPLAY back as it was before the test, removing it if it was unset.
  if (old)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace platform::shortcut
