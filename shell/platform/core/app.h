#pragma once

#include <functional>
#include <string>

#include "result.h"

namespace platform {

// The GUI event loop. Main thread only.
//
// init_gui connects to the display; run_loop runs `setup` once when the loop is ready and
// then returns the status given to request_exit. A failing setup prints
// "Failed to setup app: error encountered during setup hook: <text>" and exits with 101.
Status init_gui(int* argc, char*** argv);
int run_loop(std::function<Status()> setup);

// Asks the loop to end with `status`. Any thread. Before the loop runs, exits at once.
void request_exit(int status);

// Prints a fatal start-up message to standard error and exits with 101.
[[noreturn]] void fatal(const std::string& message);

}  // namespace platform
