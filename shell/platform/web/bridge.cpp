#include "bridge.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>

#include "gobj.h"
#include "tasks.h"
#include "url.h"
#include "web_context.h"
#include "windows.h"

namespace platform::bridge {

struct Responder::Slot {
  std::mutex lock;
  GObj<WebKitURISchemeRequest> request;  // released by the first answer
  std::string own_origin;
};

namespace {

constexpr const char* kIpcScheme = "ipc";
constexpr gsize kMaxBody = 256 * 1024 * 1024;  // the whole save_file payload arrives in one call

struct Subscription {
  uint64_t id;
  std::string label;
  std::string event;
};

struct Bridge {
  Config config;
  std::vector<Subscription> subscriptions;
  uint64_t next_id = 1;
};

Bridge& bridge() {
  static auto* b = new Bridge();
  return *b;
}

// Main thread: hands the answer to WebKit.
void finish(WebKitURISchemeRequest* request, const std::string& origin, int status,
            const std::string& body) {
  GByt bytes(g_bytes_new(body.data(), body.size()));
  auto stream = take(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = take(webkit_uri_scheme_response_new(stream.get(), body.size()));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void answer(const std::shared_ptr<Responder::Slot>& slot, int status, std::string body) {
  GObj<WebKitURISchemeRequest> request;
  {
    std::lock_guard<std::mutex> g(slot->lock);
    request = std::move(slot->request);
  }
  if (!request) return;  // answered already
  auto deliver = [request = std::make_shared<GObj<WebKitURISchemeRequest>>(std::move(request)),
                  origin = slot->own_origin, status, body = std::move(body)] {
    finish(request->get(), origin, status, body);
  };
  if (on_main_thread()) {
    deliver();
  } else {
    post_to_main(std::move(deliver));
  }
}

std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return {};
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > kMaxBody) break;
  }
  return out;
}

// The Origin header names the page (or frame) that made the call; a frame of another origin,
// or an opaque one, does not pass as the app's own pages.
bool from_own_origin(WebKitURISchemeRequest* request, const std::string& own_origin) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!origin || own_origin != origin) return false;
  // The view's own page must be of the app's origin too.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page) return false;
  // The URL Standard gives custom schemes an opaque origin, so compare scheme and host.
  auto parsed = url::parse(page);
  return parsed.ok() && parsed->host && !parsed->port &&
         parsed->scheme + "://" + *parsed->host == own_origin;
}

std::string command_of(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string p = path ? path : "";
  if (!p.empty() && p[0] == '/') p.erase(0, 1);
  GStr decoded(g_uri_unescape_string(p.c_str(), nullptr));
  return decoded ? decoded.get() : p;
}

void handle_listen(Call call) {
  const json::Value* event = call.args.find("event");
  if (!event || event->kind != json::Value::Kind::String || !valid_event_name(event->string)) {
    call.respond.fail("invalid args `event` for command `event:listen`: expected a valid event name");
    return;
  }
  Bridge& b = bridge();
  uint64_t id = b.next_id++;
  b.subscriptions.push_back({id, call.window, event->string});
  call.respond.succeed(std::to_string(id));
}

void handle_unlisten(Call call) {
  const json::Value* id = call.args.find("id");
  if (!id || id->kind != json::Value::Kind::Number) {
    call.respond.fail("invalid args `id` for command `event:unlisten`: expected a number");
    return;
  }
  auto& subs = bridge().subscriptions;
  for (auto it = subs.begin(); it != subs.end(); ++it) {
    if (static_cast<double>(it->id) == id->number && it->label == call.window) {
      subs.erase(it);
      break;
    }
  }
  call.respond.succeed("null");
}

// The start-up benchmark measures exec to the first page call; it names a file through this
// variable, and the first call writes the monotonic clock there. Unset, nothing happens.
void mark_first_call() {
  static bool marked = false;
  if (marked) return;
  marked = true;
  const char* path = g_getenv("TESSIK_BENCH_FIRST_CALL");
  if (!path || !*path) return;
  std::string stamp = std::to_string(g_get_monotonic_time());
  platform::ignore(g_file_set_contents(path, stamp.c_str(), -1, nullptr));
}

void ipc_request_cb(WebKitURISchemeRequest* request) {
  mark_first_call();
  Bridge& b = bridge();
  auto slot = std::make_shared<Responder::Slot>();
  slot->request = wrap(request);
  slot->own_origin = b.config.own_origin;
  Responder respond(slot);

  std::string command = command_of(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Caller caller;
  caller.window = view ? label_of_view(view) : std::string();
  caller.webview = caller.window;
  caller.local_origin = from_own_origin(request, b.config.own_origin);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  caller.origin = origin ? origin : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string(method) != "POST" || !is_allowed(b.config.grants, command, caller)) {
    // The refusal text is all a page of another origin may read; without its own origin in the
    // reply it would see only a failed load.
    if (!caller.origin.empty()) slot->own_origin = caller.origin;
    respond.fail(refusal_text(command));
    return;
  }

  Call call{command, caller.window, false, json::Value::null(), respond};
  const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
  std::string body = read_body(request);
  if (type && g_str_has_prefix(type, "application/octet-stream")) {
    call.bytes_payload = true;
  } else {
    auto parsed = json::parse(body.empty() ? "{}" : body, json::ParseOptions{true});
    if (!parsed) {
      respond.fail("invalid args for command `" + command + "`: " + parsed.error());
      return;
    }
    call.args = std::move(parsed.value());
  }

  if (command == "event:listen") return handle_listen(std::move(call));
  if (command == "event:unlisten") return handle_unlisten(std::move(call));
  if (!b.config.handler || !b.config.handler(std::move(call))) {
    respond.fail("Command " + command + " not found");
  }
}

}  // namespace

void Responder::succeed(std::string json_text) const { answer(slot_, 200, std::move(json_text)); }

void Responder::fail(std::string text) const { answer(slot_, 400, json::quote(text)); }

void install(Config config) {
  bridge().config = std::move(config);
  web_context::register_scheme(kIpcScheme, ipc_request_cb, true);
}

bool valid_event_name(const std::string& event) {
  if (event.empty()) return false;
  for (unsigned char c : event) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

Status emit(const std::string& label, const std::string& event, const std::string& payload_json) {
  if (!valid_event_name(event)) return error("invalid event name: " + event);
  WebKitWebView* view = view_of_window(label);
  if (!view) return Status::success();  // no listener: the event is lost, as events are
  for (const Subscription& s : bridge().subscriptions) {
    if (s.label != label || s.event != event) continue;
    std::string message = "{\"event\":" + json::quote(event) + ",\"payload\":" + payload_json +
                          ",\"id\":" + std::to_string(s.id) + "}";
    std::string script = "window.__SHELL__&&window.__SHELL__.__deliver(" + std::to_string(s.id) +
                         "," + message + ")";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  return Status::success();
}

}  // namespace platform::bridge
