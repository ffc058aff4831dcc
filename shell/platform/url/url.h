#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace platform::url {

// A parsed address, as the WHATWG URL Standard's URL record. Pure data; any thread.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized host: ASCII domain, IPv4 dotted, or "[v6]"
  std::optional<uint16_t> port;     // absent when default for the scheme or not given
  // Either an opaque path (opaque_path true, path holds one segment) or a list of segments.
  bool opaque_path = false;
  std::vector<std::string> path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  // The URL serializer's output (the href).
  std::string href() const;
  // "scheme://host[:port]" for tuple origins (http, https, ws, wss, ftp, and blob: of http or
  // https), "null" for opaque ones: file, and every other scheme, the app's own included.
  std::string origin() const;
  std::string pathname() const;
};

// Parses the UTF-8 text `input` against `base` (absolute when base is null), as the URL
// Standard's URL parser does for a UTF-8 page. The error is "invalid URL: " and one of:
// "not valid UTF-8", "relative URL without a base", "relative URL against an opaque base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid host character" (opaque hosts) or
// "invalid international domain name". Pure; any thread.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The host parser on its own (domain to ASCII, IPv4, IPv6), for special-scheme hosts; with
// `is_opaque`, the opaque-host parser of other schemes. Errors as for `parse`.
Result<std::string> parse_host(std::string_view input, bool is_opaque = false);

}  // namespace platform::url
