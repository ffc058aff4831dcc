#pragma once

#include "bridge.h"

namespace shell {

struct AppHandle;

// The application's command handler. Main thread (the bridge delivers calls there). Returns
// true when the name is one of the six commands: the call is then answered, at once for the
// quick commands, or later by the task of `save_file` and `sign_in`.
bool invoke_app_command(AppHandle& app, platform::bridge::Call call);

}  // namespace shell
