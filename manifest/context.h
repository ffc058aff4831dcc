#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "acl.h"
#include "assets.h"
#include "product.h"

namespace manifest {

// 32 x 32 straight RGBA, rows top to bottom; points into the program's read-only data.
struct Icon {
  const uint8_t* rgba = nullptr;
  int width = 0;
  int height = 0;
};

// Everything the shell is built with. Built once on the context thread, then read-only.
struct AppManifest {
  ProductConfig config;
  PackageMetadata package;
  Icon default_window_icon;
  std::vector<std::string_view> bridge_scripts;  // the six page scripts, in order
  std::vector<std::string_view> ipc_scripts;     // the transport set-up, put in before them
  std::vector<platform::CommandGrant> permissions;
  const platform::AssetTable* assets = nullptr;
};

// Builds the manifest around the embedded asset table. Straight-line construction of
// constants; it cannot fail short of running out of memory.
AppManifest generate_context(const platform::AssetTable& assets);

}  // namespace manifest
