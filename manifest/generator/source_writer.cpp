/*
 * Renders bytes and names as pieces of generated C++ source: an escaped string literal, a hex
 * brace-initializer body, and a check that a name can serve as an identifier.
 */
#include "source_writer.h"

#include <cstdio>

namespace generator {

std::string string_literal(std::string_view bytes) {
  constexpr std::size_t kLine = 100;
  std::string out = "\"";
  std::size_t line = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (line >= kLine) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
      line += 1;
    } else {
      char esc[5];
      // The escape is always three octal digits, at most \377, so a digit that follows cannot join
      // it; esc holds the backslash, the three digits and the terminator.
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
      line += 4;
    }
  }
  out += '"';
  return out;
}

std::string byte_list(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
    // A newline comes before items 0, 16, 32 and so on, so 17 bytes give two lines and the text
    // starts with a newline.
    out += (i % 16 == 0) ? "\n    " : " ";
    out += hex;
  }
  if (!out.empty()) out += '\n';
  return out;
}

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace generator
