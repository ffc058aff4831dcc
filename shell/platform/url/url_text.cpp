/*
 * Converts between UTF-8 and code points, strictly or with U+FFFD, and percent-encodes code points
 * by the URL Standard's encode sets over the shared text helpers.
 */
#include "url_text.h"

#include "text.h"

namespace platform::url::text {
namespace {

using platform::text::kReplacement;
using platform::text::next_code_point;

bool in_set(char32_t c, EncodeSet set) {
  // Controls, DEL and all non-ASCII are in every set; each later case adds printable characters to
  // the set before it.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    default:
      break;
  }
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  switch (set) {
    case EncodeSet::Query:
      return query;
    case EncodeSet::SpecialQuery:
      return query || c == '\'';
    default:
      break;
  }
  // Path leaves out the "'" of SpecialQuery; Userinfo adds "/:;=@[\]|" to Path.
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= ']') || c == '|';
}

void append_percent_byte(std::string& out, unsigned char byte) {
  // Uppercase hex: byte 0xE9 becomes "%E9".
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    auto cp = next_code_point(bytes, i);
    if (!cp) return std::nullopt;
    out += *cp;
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) out += next_code_point(bytes, i).value_or(kReplacement);
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) platform::text::append_utf8(out, cp);
  return out;
}

void append_encoded(std::string& out, char32_t cp, EncodeSet set) {
  if (!in_set(cp, set)) {
    // Only printable ASCII is ever outside a set, so the one-byte cast keeps it whole.
    out += static_cast<char>(cp);
    return;
  }
  std::string bytes;
  platform::text::append_utf8(bytes, cp);
  // Each UTF-8 byte is encoded alone: U+00E9 gives "%C3%A9".
  for (char b : bytes) append_percent_byte(out, static_cast<unsigned char>(b));
}

}  // namespace platform::url::text
