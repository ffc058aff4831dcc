#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

// The display-free parts of the native commands: dispatch by name, argument reading with the
// page's error texts, and small text helpers. Pure functions; any thread.
namespace shell {

enum class AppCommand { AppReady, AppInfo, Notify, OpenExternal, SaveFile, SignIn };

// The command a name stands for, compared by its exact bytes; nothing for any other name.
std::optional<AppCommand> dispatch_name(std::string_view name);

// Reads text key `key` of the argument object. The error is the page's text:
// "invalid args `{key}` for command `{command}`: ..." naming a missing key or the mismatch.
// A non-object `args` has no keys, so it reads as missing.
platform::Result<std::string> read_text_arg(const platform::json::Value& args,
                                            std::string_view command, std::string_view key);

// Reads key `key` as a byte array: a JSON array of integers 0 to 255. Errors as above, e.g.
// "invalid value: integer `256`, expected u8"; the first bad element is reported.
platform::Result<std::vector<uint8_t>> read_bytes_arg(const platform::json::Value& args,
                                                      std::string_view command,
                                                      std::string_view key);

// The error for a call whose arguments came as raw bytes rather than a JSON object.
std::string bytes_payload_error(std::string_view command, std::string_view key);

// The first `n` Unicode scalar values of `utf8`; a character is never split.
std::string take_chars(std::string_view utf8, size_t n);

// The JSON text of `app_info`'s answer: {"platform":"linux","version":"1.0.0"}.
std::string app_info_json();

// The suggested file name with the nine characters `"` `*` `/` `:` `<` `>` `?` `\` `|`, every
// control character and the bidirectional embeddings, overrides and isolates removed, then its
// leading dots; "file" when nothing is left.
std::string clean_file_name(std::string_view name);

// The system's text for `errnum` followed by " (os error N)", e.g.
// "Permission denied (os error 13)".
std::string os_error_text(int errnum);

}  // namespace shell
