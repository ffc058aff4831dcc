#include "command_args.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "product.h"

namespace shell {

using platform::Result;
using platform::json::Value;

namespace {

std::string args_error(std::string_view command, std::string_view key, std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return text;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string detail = "command ";
  detail += command;
  detail += " missing required key ";
  detail += key;
  return args_error(command, key, detail);
}

// One array element as a byte; the detail text of its mismatch otherwise.
std::optional<std::string> byte_mismatch(const Value& item, uint8_t& out) {
  if (item.kind != Value::Kind::Number) {
    return "invalid type: " + platform::json::describe(item) + ", expected u8";
  }
  std::string unexpected = platform::json::describe(item);
  if (unexpected.rfind("integer ", 0) != 0) return "invalid type: " + unexpected + ", expected u8";
  if (item.number < 0 || item.number > 255) return "invalid value: " + unexpected + ", expected u8";
  out = static_cast<uint8_t>(item.number);
  return std::nullopt;
}

// GNU and POSIX strerror_r differ in their return type; these pick whichever one we got.
[[maybe_unused]] const char* strerror_text(int result, const char* buf) {
  return result == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* strerror_text(const char* result, const char*) { return result; }

}  // namespace

std::optional<AppCommand> dispatch_name(std::string_view name) {
  switch (name.size()) {
    case 6:
      if (name == "notify") return AppCommand::Notify;
      break;
    case 7:
      if (name == "sign_in") return AppCommand::SignIn;
      break;
    case 8:
      if (name == "app_info") return AppCommand::AppInfo;
      break;
    case 9:
      if (name == "save_file") return AppCommand::SaveFile;
      if (name == "app_ready") return AppCommand::AppReady;
      break;
    case 13:
      if (name == "open_external") return AppCommand::OpenExternal;
      break;
    default:
      break;
  }
  return std::nullopt;
}

Result<std::string> read_text_arg(const Value& args, std::string_view command,
                                  std::string_view key) {
  const Value* value = args.find(key);
  if (!value) return platform::error(missing_key(command, key));
  if (value->kind != Value::Kind::String) {
    return platform::error(args_error(
        command, key, "invalid type: " + platform::json::describe(*value) + ", expected a string"));
  }
  return value->string;
}

Result<std::vector<uint8_t>> read_bytes_arg(const Value& args, std::string_view command,
                                            std::string_view key) {
  const Value* value = args.find(key);
  if (!value) return platform::error(missing_key(command, key));
  if (value->kind != Value::Kind::Array) {
    return platform::error(args_error(
        command, key,
        "invalid type: " + platform::json::describe(*value) + ", expected a sequence"));
  }
  if (!value->byte_items.empty()) return value->byte_items;
  std::vector<uint8_t> bytes;
  bytes.reserve(value->array.size());
  for (const Value& item : value->array) {
    uint8_t byte = 0;
    if (auto mismatch = byte_mismatch(item, byte)) {
      return platform::error(args_error(command, key, *mismatch));
    }
    bytes.push_back(byte);
  }
  return bytes;
}

std::string bytes_payload_error(std::string_view command, std::string_view key) {
  std::string detail = "command ";
  detail += command;
  detail += " expected a value for key ";
  detail += key;
  detail += " but the IPC call used a bytes payload";
  return args_error(command, key, detail);
}

std::string take_chars(std::string_view utf8, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Each byte that is not a continuation byte starts a character.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (count == n) return std::string(utf8.substr(0, i));
      ++count;
    }
  }
  return std::string(utf8);
}

std::string app_info_json() {
  return platform::json::write(Value::of_object({
      {"platform", Value::of("linux")},
      {"version", Value::of(manifest::product_config().version)},
  }));
}

namespace {

// The length of the UTF-8 sequence that starts `text` at `i` when it encodes a character the
// name must not hold: a C0 or C1 control character, DEL, or a bidirectional embedding, override
// or isolate (U+202A to U+202E, U+2066 to U+2069), which would make the name read otherwise
// than it is. 0 for any other character.
size_t unwanted_at(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < text.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) return 2;
  if (c == 0xE2 && i + 2 < text.size()) {
    const unsigned char b1 = byte(i + 1), b2 = byte(i + 2);
    if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return 3;
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;
  }
  return 0;
}

}  // namespace

std::string clean_file_name(std::string_view name) {
  // The nine are ASCII, so removing them byte by byte never touches a multi-byte character.
  static constexpr std::string_view kRemoved = "\"*/:<>?\\|";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    if (size_t skip = unwanted_at(name, i)) {
      i += skip;
      continue;
    }
    if (kRemoved.find(name[i]) == std::string_view::npos) out += name[i];
    ++i;
  }
  // Leading dots would make a hidden file of it, or, with the slashes gone, "..".
  out.erase(0, out.find_first_not_of('.'));
  if (out.empty()) out = "file";
  return out;
}

std::string os_error_text(int errnum) {
  char buf[256] = {0};
  const char* text = strerror_text(strerror_r(errnum, buf, sizeof buf), buf);
  std::string out = text && *text ? text : "Unknown error";
  out += " (os error ";
  out += std::to_string(errnum);
  out += ")";
  return out;
}

}  // namespace shell
