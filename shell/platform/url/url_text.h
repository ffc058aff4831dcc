#pragma once

#include <optional>
#include <string>
#include <string_view>

// Code point and percent-encoding helpers shared by the URL parser and its host parser.
// Pure; any thread.
namespace platform::url::text {

// Stands for the end of input in the parser's state machine; never a real code point.
constexpr char32_t kEof = 0xFFFFFFFF;

// Strict UTF-8 to code points: nothing on overlong forms, surrogates or truncated sequences.
std::optional<std::u32string> decode_utf8(std::string_view bytes);
// UTF-8 to code points with U+FFFD for every ill-formed subsequence, as "UTF-8 decode without
// BOM" does for percent-decoded host bytes.
std::u32string decode_utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view text);

// The URL Standard's percent-encode sets, each a superset of the one before it except
// that `fragment` and `query` differ in "`" and "#".
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends `cp` as is, or its UTF-8 bytes percent-encoded when it is in `set`.
void append_encoded(std::string& out, char32_t cp, EncodeSet set);
// The bytes of `input` with every "%" and two hex digits replaced by that byte.
std::string percent_decode(std::string_view input);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
inline int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

}  // namespace platform::url::text
