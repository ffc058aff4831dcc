#pragma once

#include "assets.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// What the app's own scheme answers: plain data, handed to the web view by the caller.
struct AppResponse {
  int status = 200;
  // In sending order; always "Access-Control-Allow-Origin" and "Content-Type", and
  // "Content-Security-Policy" for a page.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
  std::string content_type;  // the same text as the "Content-Type" header
};

// Fixed words that a page may carry in its inline script and style elements; each occurrence
// is replaced by a fresh nonce, which the page's policy then allows.
inline constexpr std::string_view kScriptNoncePlaceholder = "__SHELL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__SHELL_STYLE_NONCE__";

// Answers one request `address` of the app's own `origin` ("scheme://host") from `table`:
// the file, else its ".html" or "/index.html" form, else the page "/index.html"; pages get
// `csp` with the table's hashes and the page's nonces added. Status 500 with
// "asset not found: " and the path only when even the page is missing. Reads constant data
// only, so any thread, several at once; the nonces come from the system's random source.
AppResponse serve_app_request(const AssetTable& table, std::string_view origin,
                              std::string_view csp, std::string_view address);

}  // namespace platform
