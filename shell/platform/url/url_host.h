#pragma once

#include <string>
#include <string_view>

#include "result.h"

// The URL Standard's host parser over code points, shared by the URL parser and
// `platform::url::parse_host`. Pure; any thread.
namespace platform::url::host {

// The failure every URL parsing step reports: "invalid URL: " and what went wrong.
Error invalid(std::string_view what);

// The serialized host: an ASCII domain, a dotted IPv4 address, "[v6]", or an opaque host
// (percent-encoded) when `is_opaque`. Errors as `invalid` gives them.
Result<std::string> parse(std::u32string_view input, bool is_opaque);

}  // namespace platform::url::host
