/*
 * Exercises the JSON reader, writer, quoting and describing functions as table-driven gtest cases.
 * Each case parses text with json::parse, checks ok() or error(), and compares the output of
 * json::write or json::quote with an expected string. The round-trip cases show that parsing keeps
 * number lexemes, object member order and duplicate keys, so write gives them back in compact
 * form. The refusal cases cover the edges of the grammar, the nesting limit of 128 levels and
 * UTF-8 checking. The compact-bytes case parses with ParseOptions{true} and requires that the
 * written form match an ordinary parse of the same text.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>

namespace json = platform::json;
using json::Value;

namespace {

// Builds depth opening brackets followed by depth closing ones, so nested(2) is "[[]]". Since 128
// levels are accepted and 129 refused, the nesting limit is tested from both sides.
std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

struct RoundTrip {
  const char* name;
  std::string text;
  std::string written;  // compact form
};

TEST(JsonRead, AcceptsValidTextAndWritesItCompactly) {
  const RoundTrip cases[] = {
      {"null", "null", "null"},
      {"true with white space", " \t\r\ntrue\n", "true"},
      {"integer", "42", "42"},
      {"negative zero", "-0", "-0"},
      {"number lexeme kept", "1.50E+3", "1.50E+3"},
      {"string", "\"abc\"", "\"abc\""},
      {"empty containers", "[ {} , [ ] ]", "[{},[]]"},
      {"object order kept", "{ \"b\" : 1 , \"a\" : [true, false, null] }",
       "{\"b\":1,\"a\":[true,false,null]}"},
      {"duplicate keys kept", "{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
      {"escapes decoded", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"unicode escape", "\"\\u00e9\\u20AC\"", "\"\xC3\xA9\xE2\x82\xAC\""},
      {"surrogate pair", "\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      {"raw UTF-8", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"nul escape", "\"a\\u0000b\"", "\"a\\u0000b\""},
      {"128 levels", nested(128), nested(128)},
      {"tiny number underflows to zero", "1e-400", "1e-400"},
  };
  // Write emits no white space, so "[ {} , [ ] ]" comes back as "[{},[]]". Numbers such as
  // "1.50E+3" and "1e-400" come back as their original text, not as a reformatted double.
  for (const auto& c : cases) {
    auto parsed = json::parse(c.text);
    // ASSERT ends the whole test at the first case that fails to parse, so write is never called
    // on a failed result.
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error();
    EXPECT_EQ(json::write(*parsed), c.written) << c.name;
  }
}

struct Refused {
  const char* name;
  std::string text;
};

TEST(JsonRead, RefusesEverythingOutsideTheGrammar) {
  const Refused cases[] = {
      {"empty", ""},
      {"white space only", "  \n"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"trailing text", "{} x"},
      {"two values", "1 2"},
      {"trailing comma in array", "[1,]"},
      {"trailing comma in object", "{\"a\":1,}"},
      {"missing comma", "[1 2]"},
      {"non-string key", "{1:2}"},
      {"missing colon", "{\"a\" 1}"},
      {"unclosed array", "[1"},
      {"unclosed string", "\"abc"},
      {"leading zero", "01"},
      {"bare fraction", ".5"},
      {"dot without digits", "1."},
      {"plus sign", "+1"},
      {"lone minus", "-"},
      {"exponent without digits", "1e"},
      {"NaN", "NaN"},
      {"Infinity", "Infinity"},
      {"overflowing number", "1e400"},
      {"single quotes", "'x'"},
      {"truncated literal", "nul"},
      {"literal with tail", "truex"},
      {"raw tab in string", "\"a\tb\""},
      {"raw newline in string", "\"a\nb\""},
      {"unknown escape", "\"\\x\""},
      {"short unicode escape", "\"\\u12\""},
      {"lone leading surrogate", "\"\\ud800\""},
      {"leading surrogate then letter", "\"\\ud800\\u0041\""},
      {"lone trailing surrogate", "\"\\udc00\""},
      {"overlong UTF-8", "\"\xC0\xAF\""},
      {"UTF-8 surrogate", "\"\xED\xA0\x80\""},
      {"UTF-8 above U+10FFFF", "\"\xF4\x90\x80\x80\""},
      {"truncated UTF-8", "\"\xE2\x82\""},
      {"stray continuation byte", "\"\x80\""},
      {"non-ASCII outside a string", "\xC3\xA9"},
      {"129 levels", nested(129)},
      {"129 levels of objects", std::string(128, '[') + "{\"a\":1}" + std::string(128, ']')},
  };
  // Only ok() is checked here; the exact error texts are pinned in ErrorTextsSayWhatAndWhere.
  for (const auto& c : cases) {
    auto parsed = json::parse(c.text);
    EXPECT_FALSE(parsed.ok()) << c.name << " was accepted";
  }
}

TEST(JsonRead, ErrorTextsSayWhatAndWhere) {
  EXPECT_EQ(json::parse("{} x").error(), "trailing characters at line 1 column 4");
  EXPECT_EQ(json::parse("[\n1,\n]").error(), "expected value at line 3 column 1");
  EXPECT_EQ(json::parse("").error(), "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(json::parse(nested(129)).error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(json::parse("\"\\ud800\"").error(),
            "lone leading surrogate in hex escape at line 1 column 8");
}

TEST(JsonRead, NumbersKeepTheirValueAndLexeme) {
  // 9007199254740993 is 2^53 + 1, the first integer a double cannot represent, so only lexeme
  // keeps its exact digits.
  auto parsed = json::parse("[256, -1.5, 2e3, 9007199254740993]");
  ASSERT_TRUE(parsed.ok());
  const auto& a = parsed->array;
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].number, 256);
  EXPECT_EQ(a[1].number, -1.5);
  EXPECT_EQ(a[2].number, 2000);
  // Beyond a double's precision the text is still written back exactly.
  EXPECT_EQ(a[3].lexeme, "9007199254740993");
  EXPECT_EQ(json::write(a[3]), "9007199254740993");
}

TEST(JsonValue, FindGivesTheFirstMemberAndNothingForNonObjects) {
  // The key "a" appears twice, and find must return the first member, so its number is 1, not 2. A
  // missing key gives nullptr, and so does any array or string receiver.
  auto parsed = json::parse("{\"a\":1,\"b\":null,\"a\":2}");
  ASSERT_TRUE(parsed.ok());
  ASSERT_NE(parsed->find("a"), nullptr);
  EXPECT_EQ(parsed->find("a")->number, 1);
  ASSERT_NE(parsed->find("b"), nullptr);
  EXPECT_TRUE(parsed->find("b")->is_null());
  EXPECT_EQ(parsed->find("c"), nullptr);
  EXPECT_EQ(Value::of_array({Value::of(1)}).find("a"), nullptr);
  EXPECT_EQ(Value::of("a").find("a"), nullptr);
}

// For values built in code, write formats the double itself: 3 becomes "3" and 1e300 becomes
// "1e+300". NaN, which JSON cannot express, becomes null.
TEST(JsonWrite, ValuesBuiltInCode) {
  EXPECT_EQ(json::write(Value::of_object({{"platform", Value::of("linux")},
                                          {"n", Value::of(3)},
                                          {"f", Value::of(1.5)},
                                          {"big", Value::of(1e300)},
                                          {"nan", Value::of(std::nan(""))},
                                          {"ok", Value::of(true)},
                                          {"none", Value::null()}})),
            "{\"platform\":\"linux\",\"n\":3,\"f\":1.5,\"big\":1e+300,\"nan\":null,\"ok\":true,"
            "\"none\":null}");
  // A string literal must not turn into a boolean.
  EXPECT_EQ(Value::of("x").kind, Value::Kind::String);
}

TEST(JsonQuote, EscapesForJsonAndForThePage) {
  const struct {
    const char* name;
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain", "abc", "\"abc\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control characters", std::string("\x01\n\t\x1f\x7f", 5), "\"\\u0001\\n\\t\\u001f\x7f\""},
      {"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "\"a\\u2028b\\u2029\""},
      {"end of a script element", "</script>", "\"<\\/script>\""},
      {"other slashes stay", "a/b", "\"a/b\""},
      {"non-ASCII stays", "\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"invalid UTF-8 replaced",
       "a\xFF"
       "b\xC3",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string quoted = json::quote(c.text);
    EXPECT_EQ(quoted, c.quoted) << c.name;
    // Whatever went in comes back from the reader (invalid input as U+FFFD).
    auto back = json::parse(quoted);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error();
    // Re-quoting the parsed string must give the same text. This shows that every escape quote
    // emits is one the reader accepts and decodes back to the same characters.
    EXPECT_EQ(json::quote(back->string), quoted) << c.name;
  }
}

TEST(JsonDescribe, NamesTheUnexpectedValue) {
  // Describe names the kind and, for scalars, the original text. "1e2" is reported as floating
  // point even though its value is 100, while arrays and objects get only "sequence" or "map".
  auto parsed = json::parse("[null, true, false, 256, -1, 1.5, 1e2, \"x\", [], {}]");
  ASSERT_TRUE(parsed.ok());
  const char* expected[] = {"null",
                            "boolean `true`",
                            "boolean `false`",
                            "integer `256`",
                            "integer `-1`",
                            "floating point `1.5`",
                            "floating point `1e2`",
                            "string \"x\"",
                            "sequence",
                            "map"};
  // Std::size keeps the expected table and the parsed array in step, so adding an item to one
  // without the other fails here.
  ASSERT_EQ(parsed->array.size(), std::size(expected));
  for (size_t i = 0; i < parsed->array.size(); ++i) {
    EXPECT_EQ(json::describe(parsed->array[i]), expected[i]) << i;
  }
}

}  // namespace

// The bridge reads a file's bytes as an array of numbers; compact reading keeps one byte per
// item and falls back to ordinary values as soon as an item is anything else.
TEST(JsonCompactBytes, ArraysOfBytes) {
  struct Case {
    const char* name;
    const char* text;
    size_t bytes;
    size_t values;
  } cases[] = {
      {"all bytes", "[0, 1,255 ,17]", 4, 0},
      {"empty", "[]", 0, 0},
      {"256 is not a byte", "[1,256]", 0, 2},
      {"negative", "[1,-1]", 0, 2},
      {"fraction", "[1,2.5]", 0, 2},
      {"exponent", "[1,1e2]", 0, 2},
      {"string item", "[1,\"2\"]", 0, 2},
  };
  // An array whose items are all plain integers from 0 to 255 is stored in byte_items, leaving
  // array empty. A single item outside that range or form (256, -1, 2.5, 1e2 or a string) puts
  // every item in array instead, so "[1,256]" gives 0 bytes and 2 values.
  for (const auto& c : cases) {
    auto parsed = json::parse(c.text, json::ParseOptions{true});
    ASSERT_TRUE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed->byte_items.size(), c.bytes) << c.name;
    EXPECT_EQ(parsed->array.size(), c.values) << c.name;
    // Whichever store was used, write must print what an ordinary parse prints, so compact reading
    // cannot change the output.
    EXPECT_EQ(json::write(*parsed), json::write(*json::parse(c.text))) << c.name;
  }
  // Compact reading keeps the grammar: a leading zero or a trailing comma is still refused.
  EXPECT_FALSE(json::parse("[01]", json::ParseOptions{true}).ok());
  EXPECT_FALSE(json::parse("[1,]", json::ParseOptions{true}).ok());
  // The option also applies to arrays nested inside other values, here an object member's value.
  auto nested = json::parse("{\"bytes\":[104,105]}", json::ParseOptions{true});
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested->find("bytes")->byte_items, (std::vector<uint8_t>{104, 105}));
}
