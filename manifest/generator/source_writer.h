#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace generator {

// `bytes` as a C++ string literal, split over lines of about 100 characters. Every byte that
// is not plain printable ASCII, and '"', '\\' and '?', is written as a three-digit octal
// escape, so no content can end the literal or change the escapes around it.
std::string string_literal(std::string_view bytes);

// `bytes` as the body of a brace initializer: "0x12, 0x34, ...", 16 to a line.
std::string byte_list(const std::vector<uint8_t>& bytes);

// True for a C++ identifier made of ASCII letters, digits and "_", not starting with a digit.
bool is_identifier(std::string_view name);

}  // namespace generator
