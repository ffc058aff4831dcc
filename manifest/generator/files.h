#pragma once

#include "result.h"

#include <string>

namespace generator {

// The whole file, as bytes.
platform::Result<std::string> read_file(const std::string& path);

// Writes `content` beside `path` and renames it over `path` only when complete, so an
// interrupted run never leaves a half-written source that the build takes for finished.
platform::Status write_file(const std::string& path, const std::string& content);

}  // namespace generator
