/*
 * Runs the GTK main loop on the main thread and schedules the setup hook for its first idle
 * moment. Any thread can end the loop through two atomics that request_exit writes and run_loop
 * reads.
 */
#include "app.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "closure.h"
#include "tasks.h"

namespace platform {
namespace {

std::atomic<bool> loop_running{false};
std::atomic<int> exit_status{0};

}  // namespace

Status init_gui(int* argc, char*** argv) {
  adopt_main_thread();
  if (!gtk_init_check(argc, argv)) return error("cannot open the display");
  return Status::success();
}

int run_loop(std::function<Status()> setup) {
  assert_main_thread("run_loop");
  using Hook = std::function<Status()>;
  // An idle source, not post_to_main: that would run setup at once, before the loop is ready.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // Runs once, since the source is removed; a failing setup never comes back here because
        // fatal exits.
        Status st = handed<Hook>(data)();
        if (!st) fatal("Failed to setup app: error encountered during setup hook: " + st.error());
        return G_SOURCE_REMOVE;
      },
      hand_off<Hook>(std::move(setup)), free_handed_cb<Hook>);
  loop_running = true;
  gtk_main();
  loop_running = false;
  return exit_status.load();
}

void request_exit(int status) {
  exit_status = status;
  if (!loop_running) std::exit(status);
  post_to_main([] {
    // The level check keeps a quit that was posted after the loop ended from acting.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors.
  std::_Exit(101);
}

}  // namespace platform
