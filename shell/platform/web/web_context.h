#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::web_context {

struct Config {
  std::string app_id;                    // names the folders that hold the pages' storage
  bool automation = false;               // allow a WebDriver session to drive the views
  // The view a WebDriver session drives (the context does not know the windows); main thread.
  std::function<WebKitWebView*()> automation_view;
  std::vector<std::string> page_scripts; // put into every top frame before its own scripts
};

// Creates the one web context every view shares (so storage, cookies and automation are
// common to all windows), with its data and cache folders owner-only, and with every download
// cancelled. Main thread, once.
void init(Config config);
WebKitWebContext* context();
bool automation();

// Answers every request of `scheme`; the handler runs on the main thread and must finish the
// request, at once or later from the main thread.
using SchemeHandler = std::function<void(WebKitURISchemeRequest*)>;
void register_scheme(const std::string& scheme, SchemeHandler handler, bool cors_enabled);

// A new content manager holding the page scripts. The caller owns the reference.
WebKitUserContentManager* new_content_manager();

}  // namespace platform::web_context
