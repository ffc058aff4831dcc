/*
 * Reads JSON text into platform::json::Value trees and writes them back. Reader is a recursive
 * descent over a string_view that keeps one position and the first error message. It limits
 * nesting by options.max_depth and keeps each number's source text as its lexeme. With
 * compact_bytes, it stores the leading small integers of an array as raw bytes. The writer reuses
 * those lexemes, so parsed numbers print as read, and it escapes strings so the output can sit
 * inside an inline script. describe names a value's kind and text for messages.
 */
#include "json.h"
#include "text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace platform::json {

Value Value::of(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::of(double n) {
  Value v;
  v.kind = Kind::Number;
  v.number = n;
  return v;
}

// Every int is exact as a double, so nothing is lost.
Value Value::of(int n) { return of(static_cast<double>(n)); }

Value Value::of(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.string = std::move(s);
  return v;
}

// A null pointer becomes the empty string.
Value Value::of(const char* s) { return of(std::string(s ? s : "")); }

Value Value::of_array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.array = std::move(items);
  return v;
}

Value Value::of_object(std::vector<Member> members) {
  Value v;
  v.kind = Kind::Object;
  v.object = std::move(members);
  return v;
}

// Only objects have members; the first member with the key wins, and the reader keeps duplicate
// keys in order.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const auto& member : object) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }


// GTK sets the process locale from the environment, so strtod alone could expect a decimal
// comma; numbers are always read in the C locale.
locale_t c_locale() {
  // Created on first use and kept for the life of the process.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

class Reader {
 public:
  Reader(std::string_view text, ParseOptions options) : s_(text), options_(options) {}

  // The whole text must be one value with optional white space around it, so "1 2" fails with
  // trailing characters.
  Result<Value> run() {
    skip_space();
    Value v;
    if (!value(v, 0)) return failure();
    skip_space();
    if (pos_ < s_.size()) {
      fail("trailing characters");
      return failure();
    }
    return v;
  }

 private:
  // Only the first message is kept, so an outer failure that follows an inner one cannot overwrite
  // the real cause. It always returns false, for use in return statements.
  bool fail(const char* what) {
    if (what_.empty()) what_ = what;
    return false;
  }

  Error failure() const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return error(what_ + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }

  bool at_end() const { return pos_ >= s_.size(); }

  bool literal(std::string_view word) {
    // Only the word itself is checked: "nul" fails here, while "nullx" fails later as trailing
    // characters or a missing comma.
    if (s_.substr(pos_, word.size()) != word) return fail("expected value");
    pos_ += word.size();
    return true;
  }

  bool value(Value& out, int depth) {
    if (at_end()) return fail("EOF while parsing a value");
    switch (s_[pos_]) {
      case 'n':
        if (!literal("null")) return false;
        out = Value::null();
        return true;
      case 't':
        if (!literal("true")) return false;
        out = Value::of(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Value::of(false);
        return true;
      case '"':
        out.kind = Value::Kind::String;
        return string(out.string);
      case '[':
        return array(out, depth + 1);
      case '{':
        return object(out, depth + 1);
      default:
        if (s_[pos_] == '-' || is_digit(s_[pos_])) return number(out);
        return fail("expected value");
    }
  }

  bool array(Value& out, int depth) {
    // Depth rises only on entering an array or object, so a top-level array is at depth 1 and
    // max_depth 0 refuses any array.
    if (depth > options_.max_depth) return fail("recursion limit exceeded");
    out.kind = Value::Kind::Array;
    ++pos_;
    skip_space();
    if (!at_end() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    // In compact mode, leading items that small_integer accepts go to byte_items. For "[1, 2,
    // 300]", 300 is refused, so 1 and 2 become ordinary values and compact stays off for the rest.
    // A parsed array thus fills byte_items or array, never both.
    bool compact = options_.compact_bytes;
    for (;;) {
      skip_space();
      if (compact && small_integer(out.byte_items)) {
        // stays compact
      } else {
        if (compact) {
          // Not a byte after all: the items so far become ordinary values.
          compact = false;
          for (uint8_t b : out.byte_items) {
            Value item = Value::of(static_cast<int>(b));
            // The lexeme makes these print exactly as read, like any other parsed number.
            item.lexeme = std::to_string(b);
            out.array.push_back(std::move(item));
          }
          out.byte_items.clear();
          out.byte_items.shrink_to_fit();
        }
        out.array.emplace_back();
        if (!value(out.array.back(), depth)) return false;
      }
      skip_space();
      if (at_end()) return fail("EOF while parsing a list");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  // Reads a plain integer 0 to 255 ending at "," or "]" (after white space) into `out`.
  // Anything else leaves the position alone and returns false.
  bool small_integer(std::vector<uint8_t>& out) {
    size_t p = pos_;
    int n = 0;
    size_t digits = 0;
    // A fourth digit is read only so it can be rejected: "1000" fails, as does "012" by its
    // leading zero.
    while (p < s_.size() && is_digit(s_[p]) && digits < 4) {
      n = n * 10 + (s_[p] - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || digits > 3 || n > 255 || (digits > 1 && s_[pos_] == '0')) return false;
    size_t q = p;
    while (q < s_.size() && is_space(s_[q])) ++q;
    // Anything after the digits other than white space then "," or "]", as in "1.5" or "2e0",
    // sends the item to the full parser. That parser also reports text that ends here.
    if (q >= s_.size() || (s_[q] != ',' && s_[q] != ']')) return false;
    out.push_back(static_cast<uint8_t>(n));
    pos_ = p;
    return true;
  }

  bool object(Value& out, int depth) {
    if (depth > options_.max_depth) return fail("recursion limit exceeded");
    out.kind = Value::Kind::Object;
    ++pos_;
    skip_space();
    if (!at_end() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_end()) return fail("EOF while parsing an object");
      if (s_[pos_] != '"') return fail("key must be a string");
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (at_end()) return fail("EOF while parsing an object");
      if (s_[pos_] != ':') return fail("expected `:`");
      ++pos_;
      skip_space();
      // The member is added before its value is parsed so the recursion fills it in place;
      // duplicate keys are all kept.
      out.object.emplace_back(std::move(key), Value());
      if (!value(out.object.back().second, depth)) return false;
      skip_space();
      if (at_end()) return fail("EOF while parsing an object");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  bool hex4(uint32_t& out) {
    if (pos_ + 4 > s_.size()) {
      // Moving to the end makes the error point at the end of the text.
      pos_ = s_.size();
      return fail("EOF while parsing a string");
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int h = text::hex_value(static_cast<unsigned char>(s_[pos_]));
      if (h < 0) return fail("invalid escape");
      out = out * 16 + static_cast<uint32_t>(h);
      ++pos_;
    }
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw control bytes must be written as escapes.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      // A byte of 0x80 or more must start a valid UTF-8 sequence, which is copied whole; length 0
      // means it does not.
      if (c >= 0x80) {
        size_t len = text::utf8_sequence_length(s_, pos_);
        if (len == 0) return fail("invalid UTF-8");
        out.append(s_.substr(pos_, len));
        pos_ += len;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            pos_ += 2;
            uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          text::append_utf8(out, cp);
          break;
        }
        default:
          // Steps back so the error points at the character after the backslash.
          --pos_;
          return fail("invalid escape");
      }
    }
  }

  // Keeps to JSON number grammar: "01", "1.", "-" and "1e" fail here.
  bool number(Value& out) {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (at_end() || !is_digit(s_[pos_])) return fail("invalid number");
    if (s_[pos_] == '0') {
      ++pos_;
      if (!at_end() && is_digit(s_[pos_])) return fail("invalid number");
    } else {
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && s_[pos_] == '.') {
      ++pos_;
      if (at_end() || !is_digit(s_[pos_])) return fail("invalid number");
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(s_[pos_])) return fail("invalid number");
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    out.kind = Value::Kind::Number;
    out.lexeme.assign(s_.substr(start, pos_ - start));
    // Underflow gives zero or a subnormal, which is fine; only overflow is refused.
    out.number = strtod_l(out.lexeme.c_str(), nullptr, c_locale());
    if (std::isinf(out.number)) {
      // Overflow such as "1e999" is refused, and the position moves back so the error points at
      // the start of the number.
      pos_ = start;
      return fail("number out of range");
    }
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  ParseOptions options_;
  std::string what_;
};

void append_quoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t len = text::utf8_sequence_length(text, i);
      // Each byte that does not start valid UTF-8 becomes one U+FFFD, and the scan moves on by
      // that one byte.
      if (len == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        ++i;
        continue;
      }
      // U+2028 and U+2029 end a line in older script parsers.
      if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '/':
        // "</" would end an inline script element.
        out += (i > 0 && text[i - 1] == '<') ? "\\/" : "/";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void append_number(std::string& out, const Value& v) {
  // A parsed number prints as read, so "1.50" stays "1.50" rather than "1.5".
  if (!v.lexeme.empty()) {
    out += v.lexeme;
    return;
  }
  // JSON has no infinity or NaN.
  if (!std::isfinite(v.number)) {
    out += "null";
    return;
  }
  char buf[64];
  // Whole numbers within the exact range of a double are written without an exponent.
  if (std::trunc(v.number) == v.number && std::fabs(v.number) < 9007199254740992.0) {
    // 3.0 prints as "3".
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v.number));
    out.append(buf, r.ptr);
    return;
  }
  // Other values get the shortest text that reads back as the same double, so 0.1 prints as "0.1".
  auto r = std::to_chars(buf, buf + sizeof buf, v.number);
  out.append(buf, r.ptr);
}

void append_value(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case Value::Kind::Number: append_number(out, v); break;
    case Value::Kind::String: append_quoted(out, v.string); break;
    case Value::Kind::Array:
      out += '[';
      // byte_items print before array; a parsed array holds only one of them, so its items come
      // out in order.
      for (size_t i = 0; i < v.byte_items.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(v.byte_items[i]);
      }
      for (size_t i = 0; i < v.array.size(); ++i) {
        if (i) out += ',';
        append_value(out, v.array[i]);
      }
      out += ']';
      break;
    case Value::Kind::Object:
      out += '{';
      for (size_t i = 0; i < v.object.size(); ++i) {
        if (i) out += ',';
        append_quoted(out, v.object[i].first);
        out += ':';
        append_value(out, v.object[i].second);
      }
      out += '}';
      break;
  }
}

// "-12" counts as an integer, while "1.0" and "1e2" count as floating point.
bool is_integer_lexeme(std::string_view lexeme) {
  return !lexeme.empty() && lexeme.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

Result<Value> parse(std::string_view text, ParseOptions options) {
  return Reader(text, options).run();
}

std::string write(const Value& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  // Two more than the input, for the quotes; escapes may still grow it.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

// Messages read like "integer `3`", "floating point `1.5`" or "string \"a\""; a number without a
// lexeme counts as an integer when it is whole.
std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Number: {
      std::string text = value.lexeme;
      if (text.empty()) append_number(text, value);
      bool integer = value.lexeme.empty() ? std::trunc(value.number) == value.number
                                          : is_integer_lexeme(value.lexeme);
      return (integer ? "integer `" : "floating point `") + text + "`";
    }
    case Value::Kind::String: return "string " + quote(value.string);
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "null";
}

}  // namespace platform::json
