#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

// JSON for the bridge and the page: a strict reader, a compact writer and string literals that
// are safe to evaluate in a page. Pure functions over plain values; any thread.
namespace platform::json {

struct Value;
using Member = std::pair<std::string, Value>;

// A JSON value. Objects keep their members in document order (duplicates kept as read).
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string lexeme;  // a number's text exactly as written; empty for numbers built in code
  std::string string;
  std::vector<Value> array;
  // An array read with ParseOptions::compact_bytes whose items are all integers 0 to 255 keeps
  // them here instead, one byte each, and leaves `array` empty.
  std::vector<uint8_t> byte_items;
  std::vector<Member> object;

  static Value null() { return Value{}; }
  static Value of(bool b);
  static Value of(double n);
  static Value of(int n);
  static Value of(std::string s);
  // Without this a string literal would pick the bool overload.
  static Value of(const char* s);
  static Value of_array(std::vector<Value> items);
  static Value of_object(std::vector<Member> members);

  bool is_null() const { return kind == Kind::Null; }
  // First member with this key, or nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const;
};

// Nesting deeper than this many arrays and objects (the outermost counting as one) is refused,
// so hostile input cannot exhaust the stack.
inline constexpr int kMaxDepth = 128;

// Strict RFC 8259 reader: one value, surrounded by white space only (no byte-order mark), valid
// UTF-8, no lone surrogate escapes, numbers that fit a double. The error text says what and
// where, e.g. "trailing characters at line 1 column 5".
struct ParseOptions {
  // Keep arrays of small integers as bytes: a file sent as an array of numbers would otherwise
  // take a whole Value per byte.
  bool compact_bytes = false;
  // Deepest nesting of arrays and objects accepted, the outermost counting as one.
  int max_depth = kMaxDepth;
};
Result<Value> parse(std::string_view text, ParseOptions options = {});

// Compact writer; object members in their stored order. Strings are escaped as quote() does, so
// the output can be evaluated in a page as it stands. Numbers keep their lexeme when they have
// one; a non-finite number built in code is written as null.
std::string write(const Value& value);

// A JSON string literal for `text` (quotes included), safe to evaluate in a page or to place in
// an inline script: U+2028, U+2029 and "</" are escaped too. Invalid UTF-8 becomes U+FFFD.
std::string quote(std::string_view text);

// The unexpected side of a mismatch detail, as in "invalid type: {describe}, expected a string":
// "null", "boolean `true`", "integer `256`", "floating point `1.5`", "string \"x\"",
// "sequence" or "map".
std::string describe(const Value& value);

}  // namespace platform::json
