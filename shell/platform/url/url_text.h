#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text.h"

// Code point and percent-encoding helpers of the URL parser and its host parser, over the
// layer's UTF-8 and percent-decoding helpers.
// Pure; any thread.
namespace platform::url::text {

// Stands for the end of input in the parser's state machine; never a real code point.
constexpr char32_t kEof = 0xFFFFFFFF;

// Strict UTF-8 to code points: nothing on overlong forms, surrogates or truncated sequences.
std::optional<std::u32string> decode_utf8(std::string_view bytes);
// UTF-8 to code points with U+FFFD for every ill-formed subsequence, as "UTF-8 decode without
// BOM" does for percent-decoded host bytes.
std::u32string decode_utf8_lossy(std::string_view bytes);
using platform::text::append_utf8;
std::string encode_utf8(std::u32string_view text);

// The URL Standard's percent-encode sets, each a superset of the one before it except
// that `fragment` and `query` differ in "`" and "#".
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends `cp` as is, or its UTF-8 bytes percent-encoded when it is in `set`.
void append_encoded(std::string& out, char32_t cp, EncodeSet set);
using platform::text::percent_decode;

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(char32_t c) { return platform::text::hex_value(c) >= 0; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
using platform::text::hex_value;

}  // namespace platform::url::text
