#include "bridge_call.h"

#include "text.h"
#include "url.h"

namespace platform::bridge {
namespace {

Decision refuse(std::string text, std::string reply_origin) {
  Decision d;
  d.error = std::move(text);
  d.reply_origin = std::move(reply_origin);
  return d;
}

std::string command_of(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return text::percent_decode(path);
}

bool starts_with_type(std::string_view header, std::string_view type) {
  if (header.size() < type.size()) return false;
  for (size_t i = 0; i < type.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != type[i]) return false;
  }
  return header.size() == type.size() || header[type.size()] == ';' ||
         header[type.size()] == ' ';
}

}  // namespace

bool page_is_own(std::string_view page, std::string_view own_origin) {
  auto parsed = url::parse(page);
  return parsed.ok() && parsed->host && !parsed->port &&
         parsed->scheme + "://" + *parsed->host == own_origin;
}

Decision decide_call(const Request& request, const std::string& own_origin,
                     const std::vector<CommandGrant>& grants) {
  const std::string command = command_of(request.path);
  // The refusal text is all a page of another origin may read; without its own origin in the
  // reply it would see only a failed load.
  const std::string refused_to = request.origin.empty() ? own_origin : request.origin;

  Caller caller;
  caller.window = request.window;
  caller.webview = request.window;
  caller.origin = request.origin;
  // The Origin header names the page (or frame) that made the call, and the view's own page
  // must be of the app's origin too: a frame of another origin does not pass.
  caller.local_origin = request.origin == own_origin && page_is_own(request.page, own_origin);
  if (request.method != "POST" || !is_allowed(grants, command, caller)) {
    return refuse(refusal_text(command), refused_to);
  }
  if (request.body.size() > kMaxBody) {
    return refuse("The file is too large: a call to `" + command + "` can carry at most " +
                      std::to_string(kMaxBody / (1024 * 1024)) + " MiB.",
                  own_origin);
  }

  Decision d;
  d.command = command;
  d.reply_origin = own_origin;
  if (starts_with_type(request.content_type, "application/octet-stream")) {
    d.bytes_payload = true;
    d.run = true;
    return d;
  }
  auto parsed = json::parse(request.body.empty() ? std::string_view("{}") : request.body,
                            json::ParseOptions{true});
  if (!parsed) {
    return refuse("invalid args for command `" + command + "`: " + parsed.error(), own_origin);
  }
  d.args = std::move(parsed.value());
  d.run = true;
  return d;
}

}  // namespace platform::bridge
