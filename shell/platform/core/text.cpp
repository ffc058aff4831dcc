/*
 * Decodes and encodes UTF-8 and decodes percent escapes. next_code_point is the only decoder: the
 * length check, the validity check and the lossy conversion all walk the text through it. They
 * therefore agree on which bytes are ill-formed and on how far each failure advances.
 */
#include "text.h"

namespace platform::text {

size_t utf8_sequence_length(std::string_view s, size_t i) {
  size_t at = i;
  // Works on a copy of the index, so the caller's position is untouched even when decoding fails.
  return next_code_point(s, at) ? at - i : 0;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (!next_code_point(s, i)) return false;
  }
  return true;
}

std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  // Reads s[i] without a bounds check, so i must be below s.size().
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  // These bounds apply to the first continuation byte only; the loop resets them to 80..BF after
  // it.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 needing A0 or more rules out overlong three-byte forms, and F0 needing 90 does the same
    // for four bytes; C0, C1 and F5 upward never lead a sequence.
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte or an invalid lead consumes exactly one byte.
    ++i;
    return std::nullopt;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    if (i >= s.size()) return std::nullopt;
    const auto b = static_cast<unsigned char>(s[i]);
    // The offending byte is not consumed. For E2 82 41 the call stops at 41, so lossy decoding
    // emits one U+FFFD and then reads 'A'.
    if (b < lower || b > upper) return std::nullopt;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    if (next_code_point(s, i)) {
      // Valid sequences are copied as their source bytes, not re-encoded.
      out.append(s.substr(start, i - start));
    } else {
      append_utf8(out, kReplacement);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, gives E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        // The decoded byte is not scanned again, so "%2541" becomes "%41", not "A".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace platform::text
