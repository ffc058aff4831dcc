#pragma once

#include "result.h"

#include <string>
#include <vector>

namespace generator {

// Each returns the C++ source to write; none writes anything itself.

// Every file under `dir`, walked in path order, as the asset table `symbol`
// (`extern const platform::AssetTable symbol;`).
platform::Result<std::string> asset_table_source(const std::string& dir, const std::string& symbol);

// The PNG at `png_path`, which must be 32 x 32, as `extern const uint8_t symbol[]` (straight
// RGBA) with `symbol_width` and `symbol_height`.
platform::Result<std::string> icon_source(const std::string& png_path, const std::string& symbol);

// The text files, in the order given, as `extern const char* const symbol[]` and
// `symbol_count`.
platform::Result<std::string> text_source(const std::vector<std::string>& inputs,
                                          const std::string& symbol);

}  // namespace generator
