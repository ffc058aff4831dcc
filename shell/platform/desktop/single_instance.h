#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One running instance per user session, kept by a name on the D-Bus session bus. A second
// launch hands its argument list and working directory to the running instance and ends.
namespace platform::single_instance {

// Called on the service's own bus thread, never on the GUI thread: it only computes and posts.
using Callback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

// app_id + ".SingleInstance". Pure.
std::string bus_name(std::string_view app_id);

// "/" + bus_name with every "." turned into "/" and every "-" into "_". Pure.
std::string object_path(std::string_view bus_name);

// Claims the name on a connection of its own; call once per process, during start and before
// the GUI loop runs. When another process owns the name, calls its "ExecuteCallback" with
// `argv` (argument 0 included) and the working directory ("" when it cannot be read), then
// exits the process with status 0; this call does not return then. When the session bus
// cannot be reached, returns and the program runs without the guarantee. Otherwise `callback`
// is called for every hand-over made by a process of the same user. Text that is not valid
// UTF-8 is forwarded with replacement characters, as D-Bus carries UTF-8 only.
void claim(std::string_view app_id, const std::vector<std::string>& argv, Callback callback);

}  // namespace platform::single_instance
