#pragma once

#include <string>
#include <string_view>
#include <vector>

// The permission check every page call goes through before any handler sees it. Data plus one
// pure decision; the table is read-only after start, so any thread may consult it.
namespace platform {

// One granted command and who may call it.
struct CommandGrant {
  std::string command;                // exactly as a page sends it
  std::vector<std::string> windows;   // glob patterns on the window label
  std::vector<std::string> webviews;  // glob patterns on the web view label
  bool local_only = true;             // only pages served at the app's own origin
  std::string remote_pattern;         // when not local_only: glob on the page's origin
};

// Whole-label glob match: "*" any run, "?" one character, "[abc]", "[a-z]" and "[!a-z]" one
// character of (or not of) the set. A malformed pattern matches nothing.
bool glob_match(std::string_view pattern, std::string_view label);

// The calling page, as the bridge found it.
struct Caller {
  std::string window;
  std::string webview;
  bool local_origin = false;  // the page was served at the app's own origin
  std::string origin;         // the page's origin, serialized
};

// True when some grant for `command` fits the caller: its origin rule fits and one of its web
// view or window patterns matches. Unknown commands are refused.
bool is_allowed(const std::vector<CommandGrant>& grants, std::string_view command,
                const Caller& caller);

// The page's rejection text for a refused call: "Command {command} not allowed by ACL".
std::string refusal_text(std::string_view command);

}  // namespace platform
