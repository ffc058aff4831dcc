#include "url_text.h"

#include "utf8.h"

namespace platform::url::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence at `i`; on an ill-formed one returns nothing and sets `i` past its
// maximal subpart, so that lossy decoding emits one U+FFFD for it.
std::optional<char32_t> next_code_point(std::string_view bytes, size_t& i) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    ++i;
    return std::nullopt;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    if (i >= bytes.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < lower || b > upper) return std::nullopt;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

bool in_set(char32_t c, EncodeSet set) {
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
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= ']') || c == '|';
}

void append_percent_byte(std::string& out, unsigned char byte) {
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

void append_utf8(std::string& out, char32_t cp) { platform::append_utf8(out, cp); }

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

void append_encoded(std::string& out, char32_t cp, EncodeSet set) {
  if (!in_set(cp, set)) {
    out += static_cast<char>(cp);
    return;
  }
  std::string bytes;
  append_utf8(bytes, cp);
  for (char b : bytes) append_percent_byte(out, static_cast<unsigned char>(b));
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() &&
        hex_value(static_cast<unsigned char>(input[i + 1])) >= 0 &&
        hex_value(static_cast<unsigned char>(input[i + 2])) >= 0) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace platform::url::text
