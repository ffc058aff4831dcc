#include "commands.h"

#include "command_args.h"
#include "lib.h"
#include "navigation.h"
#include "notifications.h"
#include "opener.h"
#include "save_file.h"
#include "sign_in.h"
#include "tasks.h"
#include "url.h"
#include "windows.h"

namespace shell {
namespace {

constexpr size_t kTitleChars = 120;
constexpr size_t kBodyChars = 300;

// Reads the keys in order; the first that fails answers the call.
bool read_texts(const platform::bridge::Call& call, std::initializer_list<const char*> keys,
                std::vector<std::string>& out) {
  for (const char* key : keys) {
    if (call.bytes_payload) {
      call.respond.fail(bytes_payload_error(call.command, key));
      return false;
    }
    auto value = read_text_arg(call.args, call.command, key);
    if (!value) {
      call.respond.fail(value.error());
      return false;
    }
    out.push_back(std::move(value.value()));
  }
  return true;
}

void notify(AppHandle& app, const platform::bridge::Call& call) {
  std::vector<std::string> v;
  if (!read_texts(call, {"title", "body"}, v)) return;
  platform::notifications::show(app.manifest.config.product_name, take_chars(v[0], kTitleChars),
                                take_chars(v[1], kBodyChars));
  if (platform::window_exists(kMainLabel)) {
    auto focused = platform::window_is_focused(kMainLabel);
    if (!(focused.ok() && focused.value())) {
      platform::ignore(platform::request_window_attention(kMainLabel));
    }
  }
  call.respond.succeed("null");
}

void open_external(const platform::bridge::Call& call) {
  std::vector<std::string> v;
  if (!read_texts(call, {"url"}, v)) return;
  auto parsed = platform::url::parse(v[0]);
  // The page's own text goes to the opener, not the parsed form.
  if (parsed.ok() && opener_may_open(parsed->scheme)) {
    platform::ignore(platform::opener::open(address_for_opener(v[0])));
  }
  call.respond.succeed("null");
}

}  // namespace

bool invoke_app_command(AppHandle& app, platform::bridge::Call call) {
  auto command = dispatch_name(call.command);
  if (!command) return false;
  switch (*command) {
    case AppCommand::AppReady:
      call.respond.succeed("null");
      break;
    case AppCommand::AppInfo:
      call.respond.succeed(app_info_json());
      break;
    case AppCommand::Notify:
      notify(app, call);
      break;
    case AppCommand::OpenExternal:
      open_external(call);
      break;
    case AppCommand::SaveFile:
      // It waits for the dialog, so it runs on the blocking pool: a task worker held for as
      // long as a dialog is open would leave the app's files unserved.
      platform::spawn_blocking([call = std::move(call)] { save_file(call); });
      break;
    case AppCommand::SignIn:
      platform::spawn_task([call = std::move(call)] { sign_in(call); });
      break;
  }
  return true;
}

}  // namespace shell
