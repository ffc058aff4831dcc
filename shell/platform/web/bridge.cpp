/*
 * Carries page calls over the "ipc" scheme and sends events back to pages. ipc_request_cb gathers
 * a request on the main thread and has decide_call judge it, on a task when the body is large.
 * dispatch then runs the decision: it serves event:listen and event:unlisten itself and passes any
 * other command to the configured handler. Each call owns a shared Slot that holds the WebKit
 * request until the first answer. install must run first, because the callbacks read the
 * process-wide Bridge it fills.
 */
#include "bridge.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "bridge_call.h"
#include "gobj.h"
#include "subscriptions.h"
#include "tasks.h"
#include "web_context.h"
#include "windows.h"

namespace platform::bridge {

struct Responder::Slot {
  std::mutex lock;
  MainThreadObj<WebKitURISchemeRequest> request;  // released by the first answer
  std::string reply_origin;  // the origin the answer is readable by
};

namespace {

constexpr const char* kIpcScheme = "ipc";

struct Bridge {
  Config config;
  Subscriptions subscriptions;
};

// Allocated once and never deleted, so it stays valid for handlers and tasks until the process
// ends.
Bridge& bridge() {
  static auto* b = new Bridge();
  return *b;
}

// Main thread: hands the answer to WebKit.
void finish(WebKitURISchemeRequest* request, const std::string& origin, int status,
            const std::string& body) {
  // The body is copied into GBytes and its length is given up front. Status is 200 for success and
  // 400 for failure, and no-store keeps a cache from serving the reply again.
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
  MainThreadObj<WebKitURISchemeRequest> request;
  std::string origin;
  {
    std::lock_guard<std::mutex> g(slot->lock);
    // Moving the request out under the lock is what makes the first answer win: a later answer
    // finds it empty and returns below.
    request = std::move(slot->request);
    origin = slot->reply_origin;
  }
  if (!request) return;  // answered already
  // The request moves into the closure, so only the main thread ever releases it.
  auto deliver = [request = std::make_shared<MainThreadObj<WebKitURISchemeRequest>>(
                      std::move(request)),
                  origin = std::move(origin), status, body = std::move(body)] {
    finish(request->get(), origin, status, body);
    // Released inside the main-thread call, not whenever the last copy of the closure goes away.
    request->reset();
  };
  if (on_main_thread()) {
    deliver();
  } else {
    post_to_main(std::move(deliver));
  }
}

// At most kMaxBody + 1 bytes, so that the decision can tell a body that is too large.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return {};
  std::string out;
  std::vector<char> buffer(64 * 1024);
  // The loop stops once more than kMaxBody bytes are held, which leaves the size check to
  // decide_call. A read of 0 (end of stream) or -1 (error) ends it with what was gathered.
  while (out.size() <= kMaxBody) {
    gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

std::string header(SoupMessageHeaders* headers, const char* name) {
  // A missing header set or a missing header gives an empty string, which is how Request marks an
  // absent value.
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// A view's subscriptions belong to the page that made them: a new load of its main frame
// (a reload after sign-in, say) drops them.
void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED) return;
  bridge().subscriptions.drop_window(label_of_view(view));
}

void watch_loads(WebKitWebView* view) {
  static const char* kWatched = "tessik-bridge-watches-loads";
  // The marker connects the handler once per view, however many listen calls the view makes. A
  // window without a view is skipped.
  if (!view || g_object_get_data(G_OBJECT(view), kWatched)) return;
  g_object_set_data(G_OBJECT(view), kWatched, GINT_TO_POINTER(1));
  // The bridge lives as long as the process, so the handler never outlives its data.
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), nullptr);
}

void handle_listen(Call call) {
  const json::Value* event = call.args.find("event");
  if (!event || event->kind != json::Value::Kind::String || !valid_event_name(event->string)) {
    call.respond.fail("invalid args `event` for command `event:listen`: expected a valid event name");
    return;
  }
  watch_loads(view_of_window(call.window));
  uint64_t id = bridge().subscriptions.add(call.window, event->string);
  call.respond.succeed(std::to_string(id));
}

void handle_unlisten(Call call) {
  const json::Value* id = call.args.find("id");
  if (!id || id->kind != json::Value::Kind::Number) {
    call.respond.fail("invalid args `id` for command `event:unlisten`: expected a number");
    return;
  }
  // Ids are whole numbers the bridge handed out; anything else matches none.
  const double n = id->number;
  // 9007199254740991 is 2^53 - 1, the largest whole number a double holds exactly. The range test
  // runs first, so the cast only sees values that fit uint64_t. The round trip then rejects
  // fractions: 3.5 casts to 3, compares unequal and removes nothing. The call succeeds either way.
  if (n >= 1 && n <= 9007199254740991.0 && n == static_cast<double>(static_cast<uint64_t>(n))) {
    bridge().subscriptions.remove(call.window, static_cast<uint64_t>(n));
  }
  call.respond.succeed("null");
}

// Main thread: runs a decided call.
void dispatch(Decision decision, const std::string& window, Responder respond,
              const std::shared_ptr<Responder::Slot>& slot) {
  assert_main_thread("bridge dispatch");
  // For a permission refusal the decision's reply origin is the caller's, so that page can read
  // the reason.
  if (!decision.run) {
    slot->reply_origin = decision.reply_origin;
    respond.fail(decision.error);
    return;
  }
  Call call{decision.command, window, decision.bytes_payload, std::move(decision.args), respond};
  const std::string command = decision.command;
  if (command == "event:listen") return handle_listen(std::move(call));
  if (command == "event:unlisten") return handle_unlisten(std::move(call));
  Bridge& b = bridge();
  // If there is no handler, or the handler returns false, the call gets this fallback answer.
  if (!b.config.handler || !b.config.handler(std::move(call))) {
    respond.fail("Command " + command + " not found");
  }
}

// Bodies this large are parsed on a task: reading a file of many megabytes as JSON takes long
// enough to stall the windows.
constexpr size_t kParseOnTask = 1024 * 1024;

void ipc_request_cb(WebKitURISchemeRequest* request) {
  assert_main_thread("ipc_request_cb");
  Bridge& b = bridge();
  // Exchanging the hook for null makes it run on the first call only.
  if (b.config.on_first_call) std::exchange(b.config.on_first_call, nullptr)();
  auto slot = std::make_shared<Responder::Slot>();
  slot->request = MainThreadObj<WebKitURISchemeRequest>(wrap(request));
  slot->reply_origin = b.config.own_origin;
  Responder respond(slot);

  // Gathered here, on the main thread; decided by the pure function.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  auto body = std::make_shared<std::string>(read_body(request));
  Request r;
  r.method = method ? method : "";
  r.path = path ? path : "";
  r.origin = header(headers, "Origin");
  r.page = page ? page : "";
  r.window = view ? label_of_view(view) : std::string();
  r.content_type = header(headers, "Content-Type");

  // Small bodies are decided and dispatched inline. r.body views the buffer, which lives until
  // this function returns.
  if (body->size() < kParseOnTask) {
    r.body = *body;
    return dispatch(decide_call(r, b.config.own_origin, b.config.grants), r.window, respond, slot);
  }
  // The task holds the buffer's owner, and r.body is set again there so that it views the buffer
  // the task keeps alive.
  spawn_task([r = std::move(r), body, respond, slot]() mutable {
    r.body = *body;
    auto decision = std::make_shared<Decision>(
        decide_call(r, bridge().config.own_origin, bridge().config.grants));
    // The task drops its hold on the body once the decision is made, before it posts back to the
    // main thread.
    body.reset();
    post_to_main([decision, window = r.window, respond, slot] {
      dispatch(std::move(*decision), window, respond, slot);
    });
  });
}

}  // namespace

void Responder::succeed(std::string json_text) const { answer(slot_, 200, std::move(json_text)); }

// The text is quoted as a JSON string, so the page receives it as a plain string.
void Responder::fail(std::string text) const { answer(slot_, 400, json::quote(text)); }

void install(Config config) {
  bridge().config = std::move(config);
  web_context::register_scheme(kIpcScheme, ipc_request_cb, true);
}

// "user.login" fails on the dot, and any byte above 0x7F fails too.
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
  // Each subscription gets its own script, tagged with its id.
  for (uint64_t id : bridge().subscriptions.targets(label, event)) {
    std::string message = "{\"event\":" + json::quote(event) + ",\"payload\":" + payload_json +
                          ",\"id\":" + std::to_string(id) + "}";
    // The guard makes the script do nothing on a page without the client object. payload_json is
    // inserted unchanged, so it must already be JSON text.
    std::string script = "window.__SHELL__&&window.__SHELL__.__deliver(" + std::to_string(id) +
                         "," + message + ")";
    // No completion callback is passed, so script errors never come back.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  return Status::success();
}

}  // namespace platform::bridge
