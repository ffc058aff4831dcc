#pragma once

#include "result.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace generator {

// Straight (not premultiplied) RGBA, 8 bits a channel, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Decodes a PNG of any colour type and bit depth, interlaced or not. Pixel values are taken
// as stored: no gamma or colour-profile conversion. The error text says what is wrong.
platform::Result<RgbaImage> decode_png(std::string_view file_bytes);

}  // namespace generator
