#pragma once

#include <string>

#include "assets.h"

namespace platform {

// Serves the app's own pages at `origin` ("scheme://host") from `table`, with `csp` as the page
// policy. Each request is answered on a task of the runtime and finished on the main thread.
// Main thread, once, after web_context::init. `table` must outlive the program's views.
void register_app_scheme(const std::string& scheme, const std::string& origin,
                         const std::string& csp, const AssetTable& table);

}  // namespace platform
