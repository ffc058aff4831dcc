#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "acl.h"
#include "json.h"

// Which page call the bridge runs: a pure decision over what the request carried, so every
// refusal can be tested without an engine. Any thread.
namespace platform::bridge {

// The bodies the bridge takes. A file saved from the page arrives as a JSON array of byte
// values, up to four characters a byte, so this admits files of well over 100 MB.
inline constexpr size_t kMaxBody = 512 * 1024 * 1024;

struct Request {
  std::string method;        // "POST" for every real call
  std::string path;          // the ipc address's path: "/" and the percent-encoded command
  std::string origin;        // the Origin header; empty when there was none
  std::string page;          // the address of the calling view's page; empty when none
  std::string window;        // label of the calling window; empty when it is none of ours
  std::string content_type;  // the Content-Type header; empty when there was none
  std::string_view body;     // at most kMaxBody + 1 bytes: more means too much was sent
};

struct Decision {
  bool run = false;           // false: refused with `error`
  std::string command;
  bool bytes_payload = false;  // the page sent raw bytes instead of a JSON argument object
  json::Value args;            // the argument object (null when bytes_payload)
  std::string error;           // the text the page's promise is rejected with
  // The origin the reply names as allowed to read it: the app's own, or for a refusal the
  // caller's, so that a page of another origin can read why it was refused.
  std::string reply_origin;
};

// True when `page` is served at `own_origin` ("scheme://host"). The URL Standard gives custom
// schemes an opaque origin, so scheme and host are compared after parsing.
bool page_is_own(std::string_view page, std::string_view own_origin);

// The call in `request`, checked in this order: method, origin (the Origin header and the page
// must both be the app's own, else the grant's remote rule decides), permission, size, and the
// argument text, read as JSON (an empty body counts as {}).
Decision decide_call(const Request& request, const std::string& own_origin,
                     const std::vector<CommandGrant>& grants);

}  // namespace platform::bridge
