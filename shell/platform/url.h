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
  // "scheme://host[:port]" for tuple origins, "null" for opaque ones.
  std::string origin() const;
  std::string pathname() const;
};

// Parses `input` against `base` (absolute when base is null). The error text describes
// the failure, e.g. "invalid URL: relative URL without a base".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The host parser on its own (domain to ASCII, IPv4, IPv6), for special-scheme hosts.
Result<std::string> parse_host(std::string_view input, bool is_opaque = false);

}  // namespace platform::url
