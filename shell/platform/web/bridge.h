#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acl.h"
#include "json.h"
#include "result.h"

namespace platform::bridge {

// The means to answer one page call. Copyable; any thread; the first answer wins and later
// ones are dropped, so every call is answered exactly once.
class Responder {
 public:
  struct Slot;
  explicit Responder(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  void succeed(std::string json_text) const;  // resolves the page's promise with this JSON
  void fail(std::string text) const;          // rejects it with this text as a plain string

 private:
  std::shared_ptr<Slot> slot_;
};

// One call from a page, after the permission check.
struct Call {
  std::string command;
  std::string window;        // label of the calling window
  bool bytes_payload = false;  // the page sent raw bytes instead of a JSON argument object
  json::Value args;          // the argument object (null when bytes_payload)
  Responder respond;
};

// Returns true when the command is the handler's (it then answers the call); false leaves the
// call to the bridge, which answers "Command {command} not found".
using CommandHandler = std::function<bool(Call call)>;

struct Config {
  std::string own_origin;        // "scheme://host" of the app's own pages
  std::vector<CommandGrant> grants;
  CommandHandler handler;        // runs on the main thread
  std::function<void()> on_first_call;  // runs once, on the main thread, as the first call comes in
};

// Registers the "ipc" transport scheme. Main thread, once, after web_context::init.
void install(Config config);

// Sends an event to every subscription of the views whose window has `label`. Main thread.
// Fails when the name breaks the event naming rules (letters, digits, "-", "/", ":", "_").
Status emit(const std::string& label, const std::string& event, const std::string& payload_json);
bool valid_event_name(const std::string& event);

}  // namespace platform::bridge
