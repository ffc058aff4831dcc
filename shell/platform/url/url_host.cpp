/*
 * Turns host text into its serialized form. A bracketed input goes to the IPv6 piece parser and
 * serializer. An opaque host is checked and percent-encoded. Any other host is percent-decoded,
 * mapped to an ASCII domain and, when its last label looks numeric, reparsed as IPv4. Every
 * failure goes through invalid, so each message shares one prefix.
 */
#include "url_host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "url_idna.h"
#include "url_text.h"

namespace platform::url::host {
namespace {

// Characters that end or split a host elsewhere in a URL; opaque hosts refuse these, but not '%'.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains refuse a wider set: also C0 controls, '%' and DEL, tested on the final ASCII text.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Empty parts are kept and at least one part always comes back: "a.b." gives "a", "b" and "", so
// callers may use back() unchecked.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Numbers past 2^32 only ever fail, so they saturate there.
constexpr uint64_t kIpv4Overflow = uint64_t{1} << 33;

// The IPv4 number parser: decimal, octal after "0", hex after "0x".
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x1F" reads as hex 1F and "017" as octal; a lone "0" stays decimal, and "0x" alone yields 0
  // since the loop never runs.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : input) {
    const int digit = text::hex_value(static_cast<unsigned char>(ch));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // Clamping stops value * radix from wrapping on long inputs and still fails every later range
    // check.
    if (value > kIpv4Overflow) value = kIpv4Overflow;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing dot is allowed, as in "1.2.3.4.", but "." or "a.." is not numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char ch : last) digits = digits && text::is_ascii_digit(static_cast<unsigned char>(ch));
  return digits || parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return invalid("invalid IPv4 address");
    numbers.push_back(*number);
  }
  // Every part but the last is one byte; the last fills all bytes left, so with two numbers it
  // must stay below 2^24.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return invalid("invalid IPv4 address");
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size()))))
    return invalid("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

using Ipv6 = std::array<uint16_t, 8>;

// Fills eight 16-bit pieces from the text between the brackets; compress keeps the piece index
// where "::" stood, and its zeros appear when later pieces are moved right at the end.
std::optional<Ipv6> parse_ipv6_pieces(std::u32string_view input) {
  Ipv6 address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const auto at = [&](size_t i) { return i < input.size() ? input[i] : text::kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // For "::1", piece and compress become 1, "1" lands in piece 1, and the swap loop moves it to
    // piece 7.
    compress = ++piece;
  }
  while (at(p) != text::kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && text::is_ascii_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(text::hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The hex digits just read were really the first IPv4 octet, so the pointer rewinds to
      // reparse them as decimal; two free pieces are needed.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != text::kEof) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!text::is_ascii_digit(at(p))) return std::nullopt;
        while (text::is_ascii_digit(at(p))) {
          const unsigned digit = at(p) - '0';
          if (!v4)
            v4 = digit;
          else if (*v4 == 0)
            return std::nullopt;
          else
            v4 = *v4 * 10 + digit;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == text::kEof) return std::nullopt;
    } else if (at(p) != text::kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces written after compress to the end, last first, leaving zeros between.
    size_t swaps = piece - *compress;
    for (size_t i = 7; i != 0 && swaps > 0; --i, --swaps)
      std::swap(address[i], address[*compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<size_t> compress;
  // Starting at 1 means a single zero piece is never compressed; the strict > keeps the first of
  // equal runs.
  size_t longest = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // The previous piece already wrote its ':', so one more makes "::"; pieces 1,0,0,0,0,0,0,0
      // give "[1::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    for (uint16_t v = address[i];; v >>= 4) {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      if (v < 16) break;
    }
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

Result<std::string> parse_opaque(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    // Controls and non-ASCII are percent-encoded as UTF-8; everything else passes as is.
    if (is_forbidden_host_code_point(c)) return invalid("invalid host character");
    text::append_encoded(out, c, text::EncodeSet::C0Control);
  }
  return out;
}

// The domain parser when not strict. An ASCII domain is only lowercased, whatever Unicode
// ToASCII says of it, because real sites use labels that fail its checks.
Result<std::string> parse_domain(const std::u32string& domain) {
  bool ascii = true;
  for (char32_t c : domain) ascii = ascii && c < 0x80;
  std::string result;
  if (ascii) {
    for (char32_t c : domain) result += static_cast<char>(text::ascii_lower(c));
  } else {
    auto converted = idna::to_ascii(domain);
    if (!converted) return invalid("invalid international domain name");
    result = std::move(*converted);
  }
  if (result.empty()) return invalid("empty host");
  // Checked on the final text, so a '/' from "%2F" or from ToASCII output is refused.
  for (unsigned char c : result)
    if (is_forbidden_domain_code_point(c)) return invalid("invalid domain character");
  return result;
}

}  // namespace

Error invalid(std::string_view what) {
  std::string text = "invalid URL: ";
  text += what;
  return error(std::move(text));
}

Result<std::string> parse(std::u32string_view input, bool is_opaque) {
  // Brackets are tried before the opaque branch, so opaque hosts may be IPv6 too.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return invalid("invalid IPv6 address");
    auto address = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!address) return invalid("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  // An empty opaque host is allowed, giving "", while a special host may not be empty.
  if (is_opaque) return parse_opaque(input);
  if (input.empty()) return invalid("empty host");
  // Bytes that are not UTF-8 once decoded become U+FFFD here.
  const std::u32string domain =
      text::decode_utf8_lossy(text::percent_decode(text::encode_utf8(input)));
  auto ascii = parse_domain(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace platform::url::host
