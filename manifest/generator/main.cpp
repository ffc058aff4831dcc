// asset_gen: writes the program's embedded data as C++ source at build time.
//
//   asset_gen assets --dir DIR --symbol NAME --out FILE.cpp
//   asset_gen icon --png FILE.png --symbol NAME --out FILE.cpp
//   asset_gen text --symbol NAME [--append] --out FILE.cpp IN...
//
// The output depends only on the inputs, byte for byte.

#include "files.h"
#include "modes.h"
#include "source_writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Parsed command line; parse_args lets dir be set only in assets mode, png only in icon mode, and
// append and inputs only in text mode.
struct Args {
  std::string mode;
  std::string dir, png, symbol, out;
  bool append = false;
  std::vector<std::string> inputs;
};

constexpr const char* kUsage =
    "usage: asset_gen assets --dir DIR --symbol NAME --out FILE.cpp\n"
    "       asset_gen icon --png FILE.png --symbol NAME --out FILE.cpp\n"
    "       asset_gen text --symbol NAME [--append] --out FILE.cpp IN...\n";

// Prints the message with the tool's prefix and returns exit status 1, so callers can return its
// result directly.
int fail(const std::string& message) {
  std::fprintf(stderr, "asset_gen: %s\n", message.c_str());
  return 1;
}

// Options may come in any order, and a repeated option replaces the earlier value.
platform::Result<Args> parse_args(int argc, char** argv) {
  if (argc < 2) return platform::error("no mode given");
  Args a;
  a.mode = argv[1];
  if (a.mode != "assets" && a.mode != "icon" && a.mode != "text") {
    return platform::error("unknown mode \"" + a.mode + "\"");
  }
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value by advancing i, so the loop does not see it
    // again; it returns false when the option is the last argument.
    const auto value = [&](std::string& into) -> bool {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--dir" && a.mode == "assets") {
      ok = value(a.dir);
    } else if (arg == "--png" && a.mode == "icon") {
      ok = value(a.png);
    } else if (arg == "--symbol") {
      ok = value(a.symbol);
    } else if (arg == "--out") {
      ok = value(a.out);
    } else if (arg == "--append" && a.mode == "text") {
      a.append = true;
    } else if (a.mode == "text" && arg.rfind("--", 0) != 0) {
      a.inputs.push_back(arg);
    } else {
      return platform::error("unexpected argument \"" + arg + "\" for mode " + a.mode);
    }
    // Checked after the branch, so a value-taking option given last reports that it needs a value.
    if (!ok) return platform::error(arg + " needs a value");
  }
  if (a.out.empty()) return platform::error("--out is required");
  // The symbol becomes part of C++ names in the generated source.
  if (!generator::is_identifier(a.symbol)) {
    return platform::error("--symbol must be a C++ identifier, not \"" + a.symbol + "\"");
  }
  if (a.mode == "assets" && a.dir.empty()) return platform::error("--dir is required");
  if (a.mode == "icon" && a.png.empty()) return platform::error("--png is required");
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_args(argc, argv);
  if (!args) {
    // The usage text is printed first and the specific error after it.
    std::fputs(kUsage, stderr);
    return fail(args.error());
  }
  const Args& a = *args;

  // Placeholder that one of the three branches always replaces, since parse_args has already
  // limited mode to those three.
  platform::Result<std::string> source = platform::error("unreachable");
  if (a.mode == "assets") {
    source = generator::asset_table_source(a.dir, a.symbol);
  } else if (a.mode == "icon") {
    source = generator::icon_source(a.png, a.symbol);
  } else {
    source = generator::text_source(a.inputs, a.symbol);
  }
  if (!source) return fail(source.error());

  std::string content = std::move(*source);
  // With --append, an existing output keeps its text and gets a newline and the new source after
  // it. If exists() fails through ec, the file counts as absent and is overwritten.
  if (a.append) {
    std::error_code ec;
    if (std::filesystem::exists(a.out, ec)) {
      auto existing = generator::read_file(a.out);
      if (!existing) return fail(existing.error());
      content = *existing + "\n" + content;
    }
  }
  if (auto written = generator::write_file(a.out, content); !written) return fail(written.error());
  return 0;
}
