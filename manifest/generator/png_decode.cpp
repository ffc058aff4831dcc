/*
 * Decodes a PNG held in memory into 8-bit straight RGBA. decode_png checks the signature, then
 * run_decode drives libpng: read_cb feeds bytes from the Decode record, and error_cb saves the
 * message and longjmps back to run_decode's setjmp, which frees libpng's structures and reports
 * failure. libpng transforms bring every colour type and depth to four bytes per pixel before the
 * rows are read.
 */
#include "png_decode.h"

#include <png.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace generator {
namespace {

// Passed to png_set_user_limits, so a header claiming a larger side fails in png_read_info before
// any pixel memory is allocated.
constexpr png_uint_32 kMaxSide = 16384;

// Everything the decoder touches lives here, in memory owned by the caller, so a longjmp out
// of libpng leaves nothing behind in registers or half-built locals.
struct Decode {
  std::string_view input;
  std::size_t read_at = 0;
  char message[256] = "";
  RgbaImage image;
  std::vector<png_bytep> rows;
};

void read_cb(png_structp png, png_bytep out, png_size_t size) {
  auto* d = static_cast<Decode*>(png_get_io_ptr(png));
  // Compares the bytes left instead of computing read_at + size, so the check cannot overflow;
  // read_at never passes the input size.
  if (d->input.size() - d->read_at < size) png_error(png, "the file ends early");
  std::memcpy(out, d->input.data() + d->read_at, size);
  d->read_at += size;
}

void error_cb(png_structp png, png_const_charp text) {
  auto* d = static_cast<Decode*>(png_get_error_ptr(png));
  std::snprintf(d->message, sizeof d->message, "%s", text);
  // Jumps to the setjmp in run_decode; libpng requires an error callback never to return normally.
  png_longjmp(png, 1);
}

void warning_cb(png_structp, png_const_charp) {}

// Kept apart from decode_png so that no C++ object with a destructor lives in the frame that
// setjmp marks.
bool run_decode(Decode* d) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, error_cb, warning_cb);
  if (!png) {
    std::snprintf(d->message, sizeof d->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(d->message, sizeof d->message, "out of memory");
    return false;
  }
  // Nonzero only when error_cb jumps back here; message already holds libpng's reason.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, d, read_cb);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);

  const png_byte color = png_get_color_type(png, info);
  const png_byte depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // A tRNS chunk becomes a real alpha channel, so it counts as alpha when deciding on the filler
  // below.
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // For example, RGB without tRNS gets 0xff after each pixel, while gray with alpha is widened to
  // RGB and keeps its alpha; both end with four bytes per pixel.
  if (!(color & PNG_COLOR_MASK_ALPHA) && !has_trns) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  // Makes png_read_image run every interlace pass, so the rows come out complete.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Guards the buffer layout below; any format the transforms missed fails here instead of
  // overrunning a row.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
    png_error(png, "unexpected row layout after conversion to RGBA");
  }
  d->image.width = static_cast<int>(width);
  d->image.height = static_cast<int>(height);
  d->image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  d->rows.resize(height);
  // Each row pointer is width × 4 bytes further into pixels; at the 16384 limit the largest offset
  // stays below 2^30, within png_uint_32.
  for (png_uint_32 y = 0; y < height; ++y) d->rows[y] = d->image.pixels.data() + y * width * 4;
  png_read_image(png, d->rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

platform::Result<RgbaImage> decode_png(std::string_view file_bytes) {
  if (file_bytes.size() < 8 ||
      png_sig_cmp(reinterpret_cast<png_const_bytep>(file_bytes.data()), 0, 8) != 0) {
    return platform::error("not a PNG file");
  }
  Decode d;
  d.input = file_bytes;
  // d.message holds the text from error_cb, or "out of memory" when libpng's structures could not
  // be created.
  if (!run_decode(&d)) return platform::error(std::string("cannot decode the PNG: ") + d.message);
  return std::move(d.image);
}

}  // namespace generator
