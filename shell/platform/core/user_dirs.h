#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace platform {

// The user's home directory: HOME when set and not empty, else the home directory of the
// user's entry in the user database; nothing when neither gives one. Any thread.
std::optional<std::string> home_directory();

// Creates `dir` and its missing ancestors owner-only (0700), and takes an existing `dir` back to
// 0700, since what the program keeps there (notes, tokens, settings) is nobody else's to read.
// Any thread; the error is the system's text.
Status make_private_dir(const std::string& dir);

}  // namespace platform
