#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The layer's one set of UTF-8, hex-digit and percent-decoding helpers. Pure; any thread.
namespace platform::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are not one
// (overlong forms, surrogates, code points above U+10FFFF and cut-off sequences included).
size_t utf8_sequence_length(std::string_view s, size_t i);
bool valid_utf8(std::string_view s);

// Decodes the sequence at `i`. On an ill-formed one returns nothing and moves `i` past its
// maximal subpart, so that lossy decoding gives one U+FFFD for it as the Encoding Standard does.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i);

// The text with each ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// 0 to 15 for an ASCII hex digit, else -1.
inline int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The bytes of `input` with every "%" and two hex digits replaced by that byte; a "%" without
// two hex digits after it stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace platform::text
