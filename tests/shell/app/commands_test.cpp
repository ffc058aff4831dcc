/*
 * Tests the layer between a bridge call and the app's commands. Names are dispatched exactly to
 * AppCommand. Typed keys are read from parsed JSON, with every error in the form "invalid args
 * `key` for command `name`: ...". Also tested are character-counted cutting, file-name cleaning,
 * system error text and the app-info JSON. parse fails the running test on bad JSON but returns
 * null, so the remaining checks still run.
 */
#include "command_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using shell::AppCommand;
namespace json = platform::json;

json::Value parse(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  return parsed.ok() ? *parsed : json::Value::null();
}

// Matching is exact and case-sensitive. The length notes mark names one byte shorter or longer
// than a command name, and a trailing NUL or a leading space also fails.
TEST(Dispatch, ByExactName) {
  const struct {
    std::string name;
    std::optional<AppCommand> command;
  } cases[] = {
      {"notify", AppCommand::Notify},
      {"sign_in", AppCommand::SignIn},
      {"app_info", AppCommand::AppInfo},
      {"save_file", AppCommand::SaveFile},
      {"app_ready", AppCommand::AppReady},
      {"open_external", AppCommand::OpenExternal},
      {"", std::nullopt},
      {"app_r", std::nullopt},            // 5 bytes
      {"notifx", std::nullopt},           // 6, wrong letters
      {"Notify", std::nullopt},
      {"NOTIFY", std::nullopt},
      {"sign-in", std::nullopt},
      {"signin", std::nullopt},
      {"app-info", std::nullopt},
      {"save-file", std::nullopt},
      {"App_Ready", std::nullopt},
      {"app_readyy", std::nullopt},       // 10
      {"app_info_xx", std::nullopt},      // 11
      {"open_externa", std::nullopt},     // 12
      {"open-external", std::nullopt},    // 13, "-" for "_"
      {"open_externals", std::nullopt},   // 14
      {std::string("notify\0", 7), std::nullopt},
      {" notify", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::dispatch_name(c.name), c.command) << "\"" << c.name << "\"";
  }
}

// A missing key, a non-object and a key spelled in another case all give the missing-key text. A
// key that is present but of the wrong type gives a type text that names what was found.
TEST(Arguments, TextKeys) {
  const struct {
    const char* args;
    const char* expected;  // the value, or the error text
    bool ok;
  } cases[] = {
      {R"({"title":"Hello","other":1})", "Hello", true},
      {R"({"title":""})", "", true},
      {R"({})",
       "invalid args `title` for command `notify`: command notify missing required key title",
       false},
      {R"({"Title":"x"})",
       "invalid args `title` for command `notify`: command notify missing required key title",
       false},
      {R"([])",
       "invalid args `title` for command `notify`: command notify missing required key title",
       false},
      {R"(null)",
       "invalid args `title` for command `notify`: command notify missing required key title",
       false},
      {R"({"title":null})",
       "invalid args `title` for command `notify`: invalid type: null, expected a string", false},
      {R"({"title":5})",
       "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string",
       false},
      {R"({"title":true})",
       "invalid args `title` for command `notify`: invalid type: boolean `true`, expected a "
       "string",
       false},
      {R"({"title":["a"]})",
       "invalid args `title` for command `notify`: invalid type: sequence, expected a string",
       false},
      {R"({"title":{}})",
       "invalid args `title` for command `notify`: invalid type: map, expected a string", false},
  };
  for (const auto& c : cases) {
    auto result = shell::read_text_arg(parse(c.args), "notify", "title");
    ASSERT_EQ(result.ok(), c.ok) << c.args;
    EXPECT_EQ(result.ok() ? *result : result.error(), c.expected) << c.args;
  }
}

// Each element must be an integer from 0 to 255. A float fails as a type error even when it is
// whole, such as 1e2, while an out-of-range integer fails as a value error.
TEST(Arguments, ByteArrays) {
  const std::string prefix = "invalid args `bytes` for command `save_file`: ";
  const struct {
    const char* args;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {R"({"bytes":[]})", {}, ""},
      {R"({"bytes":[0, 255, 16, 0]})", {0, 255, 16, 0}, ""},
      {R"({})", {}, prefix + "command save_file missing required key bytes"},
      {R"({"bytes":null})", {}, prefix + "invalid type: null, expected a sequence"},
      {R"({"bytes":"x"})", {}, prefix + "invalid type: string \"x\", expected a sequence"},
      {R"({"bytes":{"0":1}})", {}, prefix + "invalid type: map, expected a sequence"},
      {R"({"bytes":[1, 256]})", {}, prefix + "invalid value: integer `256`, expected u8"},
      {R"({"bytes":[-1]})", {}, prefix + "invalid value: integer `-1`, expected u8"},
      {R"({"bytes":[1.5]})", {}, prefix + "invalid type: floating point `1.5`, expected u8"},
      {R"({"bytes":[1e2]})", {}, prefix + "invalid type: floating point `1e2`, expected u8"},
      {R"({"bytes":["x"]})", {}, prefix + "invalid type: string \"x\", expected u8"},
      {R"({"bytes":[null]})", {}, prefix + "invalid type: null, expected u8"},
      {R"({"bytes":[[1]]})", {}, prefix + "invalid type: sequence, expected u8"},
      // Only the first bad element is reported.
      {R"({"bytes":[300, "x"]})", {}, prefix + "invalid value: integer `300`, expected u8"},
  };
  for (const auto& c : cases) {
    auto result = shell::read_bytes_arg(parse(c.args), "save_file", "bytes");
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << c.args << ": " << result.error();
      EXPECT_EQ(*result, c.bytes) << c.args;
    } else {
      ASSERT_FALSE(result.ok()) << c.args;
      EXPECT_EQ(result.error(), c.error) << c.args;
    }
  }
}

// This text is the refusal used when a command that reads a keyed argument gets a raw bytes
// payload instead of JSON.
TEST(Arguments, BytesPayloadText) {
  EXPECT_EQ(shell::bytes_payload_error("sign_in", "url"),
            "invalid args `url` for command `sign_in`: command sign_in expected a value for key "
            "url but the IPC call used a bytes payload");
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Counting is by Unicode scalar values. So 120 four-byte characters, 480 bytes, are kept whole,
// while the cut on the last case keeps a, then the two-byte é, then the four-byte character: 7
// bytes for n = 3.
TEST(TakeChars, CountsScalarValuesNotBytesOrCodeUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two code units in a page
  const struct {
    const char* name;
    std::string text;
    size_t n;
    std::string expected;
  } cases[] = {
      {"shorter", "abc", 10, "abc"},
      {"exact", "abc", 3, "abc"},
      {"cut", "abcd", 3, "abc"},
      {"zero", "abc", 0, ""},
      {"empty", "", 5, ""},
      {"121 ASCII to 120", std::string(121, 't'), 120, std::string(120, 't')},
      {"120 outside the BMP kept whole", repeat(emoji, 120), 120, repeat(emoji, 120)},
      {"121 outside the BMP to 120", repeat(emoji, 121), 120, repeat(emoji, 120)},
      {"never splits a character", "a\xC3\xA9" + emoji + "z", 3, "a\xC3\xA9" + emoji},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::take_chars(c.text, c.n), c.expected) << c.name;
  }
}

// Path separators, the characters "*:<>?\"| and C0, DEL and C1 controls are removed, as are the
// bidirectional control characters. Dots left at the front are then stripped, while dots and
// spaces at the end stay. For example, "../../.bashrc" loses its slashes to become ".....bashrc"
// and then loses the leading dots to give "bashrc". A name left empty becomes "file".
TEST(FileNames, UnsafeCharactersAndLeadingDotsRemoved) {
  const struct {
    std::string name;
    std::string cleaned;
  } cases[] = {
      {"a/b:c?.txt", "abc.txt"},
      {"report 12:30.md", "report 1230.md"},
      {"\"*/:<>?\\|x", "x"},
      {"name. ", "name. "},
      {"caf\xC3\xA9 <1>.txt", "caf\xC3\xA9 1.txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC|\xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"a'b#c%d&e", "a'b#c%d&e"},
      // A path that climbs out loses its slashes, and the dots they leave would hide the file.
      {"../../.bashrc", "bashrc"},
      {"..name. ", "name. "},
      {".hidden", "hidden"},
      {"a..b.", "a..b."},
      // Control characters, C0, DEL and C1.
      {"tab\there", "tabhere"},
      {std::string("nul\0\x01\x1f\x7fok", 10), "nulok"},
      {"a\xC2\x85" "b\xC2\x9F\xC2\xA0" "c", "ab\xC2\xA0" "c"},  // NEL and APC go, a no-break space stays
      // Bidirectional overrides that would make "invoice_fdp.exe" read as "invoice_exe.pdf".
      {"invoice_\xE2\x80\xAE" "fdp.exe", "invoice_fdp.exe"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAEx", "x"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9y", "y"},
      {"\xE2\x80\xA9\xE2\x81\xAAz", "\xE2\x80\xA9\xE2\x81\xAAz"},  // neighbours stay
      {".\xE2\x80\xAE.x", "x"},
      // Nothing left: a name the user can still change.
      {"???", "file"},
      {"", "file"},
      {"...", "file"},
      {"\x01\xE2\x80\xAE", "file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::clean_file_name(c.name), c.cleaned) << c.name;
  }
}

// The text is the system's message for the error number followed by the number in brackets; the
// expected strings are the usual Linux messages.
TEST(OsErrors, SystemTextWithNumber) {
  EXPECT_EQ(shell::os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(shell::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(shell::os_error_text(28), "No space left on device (os error 28)");
}

// The JSON is compared as a string, so key order and the absence of spaces are part of the result.
TEST(AppInfo, PlatformThenVersion) {
  EXPECT_EQ(shell::app_info_json(), R"({"platform":"linux","version":"1.0.0"})");
}

}  // namespace
