#include "web_context.h"

#include <map>
#include <memory>

#include "gobj.h"
#include "tasks.h"
#include "user_dirs.h"

namespace platform::web_context {
namespace {

struct Host {
  GObj<WebKitWebContext> context;
  Config config;
  std::map<std::string, SchemeHandler> schemes;
};

Host& host() {
  static Host* h = new Host();  // lives as long as the process, like the views that use it
  return *h;
}

void scheme_request_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto* handler = static_cast<SchemeHandler*>(data);
  (*handler)(request);
}

// Hand-off of the automation session's new browsing context to the view the program names.
WebKitWebView* create_web_view_cb(WebKitAutomationSession*, gpointer) {
  const auto& view = host().config.automation_view;
  return view ? view() : nullptr;
}

// Files leave the program only through the save command's dialog: every download the engine
// starts (an <a download> on a blob: address, say) is cancelled before it writes anything.
void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host().config.app_id.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view_cb), nullptr);
}

}  // namespace

void init(Config config) {
  assert_main_thread("web_context::init");
  Host& h = host();
  h.config = std::move(config);
  const Config& c = h.config;
  GStr data_dir(g_build_filename(g_get_user_data_dir(), c.app_id.c_str(), nullptr));
  GStr cache_dir(g_build_filename(g_get_user_cache_dir(), c.app_id.c_str(), nullptr));
  // The notes database and, once signed in, the token live here: the owner's alone, made so
  // (or taken back to that) before the engine first writes.
  ignore(make_private_dir(data_dir.get()));
  ignore(make_private_dir(cache_dir.get()));
  auto manager = take(webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                                      "base-cache-directory", cache_dir.get(),
                                                      nullptr));
  h.context = take(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
  g_signal_connect(h.context.get(), "download-started", G_CALLBACK(download_started_cb), nullptr);
  if (c.automation) {
    webkit_web_context_set_automation_allowed(h.context.get(), TRUE);
    g_signal_connect(h.context.get(), "automation-started", G_CALLBACK(automation_started_cb),
                     nullptr);
  }
}

WebKitWebContext* context() { return host().context.get(); }
bool automation() { return host().config.automation; }

void register_scheme(const std::string& scheme, SchemeHandler handler, bool cors_enabled) {
  Host& h = host();
  auto& slot = h.schemes[scheme];
  slot = std::move(handler);
  webkit_web_context_register_uri_scheme(h.context.get(), scheme.c_str(), scheme_request_cb, &slot,
                                         nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(h.context.get());
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  if (cors_enabled) webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
}

WebKitUserContentManager* new_content_manager() {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (const auto& source : host().config.page_scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  return ucm;
}

}  // namespace platform::web_context
