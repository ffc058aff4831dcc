// The asset_gen tool run as the build runs it, on folders and files made here.

#include "fixture.h"
#include "png_decode.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <png.h>
#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Outcome of one tool run. exit_status stays -1 when the tool did not exit normally or could not
// be started. err holds its standard error or the spawn failure message.
struct ToolRun {
  int exit_status = -1;
  std::string err;
};

// Runs the tool at ASSET_GEN_PATH with args as argv and waits for it to finish, discarding
// standard output and capturing standard error. args is taken by value because argv points into
// its strings, which must stay alive and writable through the spawn.
ToolRun run_asset_gen(std::vector<std::string> args) {
  args.insert(args.begin(), ASSET_GEN_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // g_spawn_sync expects argv to end with a null pointer.
  argv.push_back(nullptr);
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  ToolRun run;
  if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                   nullptr, &err, &wait_status, &error)) {
    // When a signal ended the process, WIFEXITED is false and the run is reported as -1 instead of
    // an exit status.
    run.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.err = err ? err : "";
  } else {
    // When the spawn fails, err is never filled, so the GError message is used instead.
    run.err = error->message;
    g_error_free(error);
  }
  g_free(err);
  return run;
}

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    // g_dir_make_tmp replaces XXXXXX with a unique suffix in the system temporary folder and
    // returns a newly allocated path, which is copied and then freed.
    gchar* made = g_dir_make_tmp("asset-gen-XXXXXX", nullptr);
    path_ = made;
    g_free(made);
  }
  ~TempDir() {
    // The error_code overload keeps a removal failure from throwing inside a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Writes content as raw bytes at relative under the folder, creating parent folders first, and
  // returns the full path. The temporary ofstream closes at the end of its statement, so the file
  // is complete before put returns.
  std::string put(const std::string& relative, const std::string& content) const {
    const fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

 private:
  std::string path_;
};

TEST(AssetGen, OutputDependsOnlyOnTheInput) {
  // The same files, made in a different order in another place, give the same bytes.
  TempDir a, b;
  a.put("b/z.js", "export const z = 1\n");
  a.put("a.txt", "text\n");
  a.put("b/a.css", "body{}\n");
  b.put("b/a.css", "body{}\n");
  b.put("a.txt", "text\n");
  b.put("b/z.js", "export const z = 1\n");
  TempDir outputs;
  const std::string out_a = outputs.path() + "/a.cpp";
  const std::string out_b = outputs.path() + "/b.cpp";
  ASSERT_EQ(
      run_asset_gen({"assets", "--dir", a.path(), "--symbol", "t", "--out", out_a}).exit_status, 0);
  // The trailing "/" on b's folder must not change any key or byte of the output.
  ASSERT_EQ(run_asset_gen({"assets", "--dir", b.path() + "/", "--symbol", "t", "--out", out_b})
                .exit_status,
            0);
  const std::string first = fixture::read_bytes(out_a);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, fixture::read_bytes(out_b));
  // Keys in the output are rooted at the given folder, with a leading "/" and no folder prefix.
  EXPECT_NE(first.find("{\"/b/z.js\", 7}"), std::string::npos);

  // And the fixture table the tests link is what a fresh run makes of the fixture folder.
  TempDir c;
  const std::string out_c = c.path() + "/again.cpp";
  ASSERT_EQ(run_asset_gen(
                {"assets", "--dir", fixture::kDir, "--symbol", "test_asset_table", "--out", out_c})
                .exit_status,
            0);
  // TEST_ASSETS_SOURCE names the generated file linked into these tests, so byte equality means it
  // matches the current fixture folder.
  EXPECT_EQ(fixture::read_bytes(out_c), fixture::read_bytes(TEST_ASSETS_SOURCE));
}

// Declared ahead of its definition so that the bad-input test can build a real PNG of the wrong
// size.
std::string png_bytes(int width, int height, int color_type, int depth,
                      const std::vector<uint8_t>& raw, bool interlace = false,
                      const std::vector<png_color>& palette = {},
                      const std::vector<png_byte>& trns = {});

TEST(AssetGen, BadInputFailsWithAClearMessageAndWritesNothing) {
  TempDir dir;
  const std::string out = dir.path() + "/out.cpp";
  const std::string empty_dir = dir.path() + "/empty";
  // An existing but empty folder, so that its message is told apart from the one for a missing
  // folder.
  fs::create_directories(empty_dir);
  const std::string small_png =
      dir.put("16.png", png_bytes(16, 16, PNG_COLOR_TYPE_GRAY, 8, std::vector<uint8_t>(256, 9)));
  const std::string not_png = dir.put("not.png", "GIF89a");
  // Three bytes with a NUL in the middle; the length argument keeps the string from stopping at
  // the zero.
  const std::string with_nul = dir.put("nul.js", std::string("a\0b", 3));
  const std::string good_text = dir.put("good.js", "ok");

  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"missing folder",
       {"assets", "--dir", dir.path() + "/nope", "--symbol", "t", "--out", out},
       "not a folder"},
      {"empty folder",
       {"assets", "--dir", empty_dir, "--symbol", "t", "--out", out},
       "no files under"},
      {"icon of the wrong size",
       {"icon", "--png", small_png, "--symbol", "i", "--out", out},
       "is 16 x 16 pixels; the window icon must be 32 x 32"},
      {"icon that is no PNG",
       {"icon", "--png", not_png, "--symbol", "i", "--out", out},
       "not a PNG"},
      {"missing icon",
       {"icon", "--png", dir.path() + "/none.png", "--symbol", "i", "--out", out},
       "cannot open"},
      {"text with a NUL byte", {"text", "--symbol", "s", "--out", out, with_nul}, "NUL byte"},
      {"no text files", {"text", "--symbol", "s", "--out", out}, "no text files"},
      {"symbol that is no identifier",
       {"text", "--symbol", "bad-name", "--out", out, good_text},
       "C++ identifier"},
      {"unknown mode", {"fonts", "--out", out}, "unknown mode"},
      {"option of another mode",
       {"text", "--dir", dir.path(), "--symbol", "s", "--out", out},
       "unexpected argument"},
      {"no output", {"text", "--symbol", "s", good_text}, "--out is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = run_asset_gen(c.args);
    EXPECT_EQ(r.exit_status, 1);
    // Messages are matched as substrings, so the text around them may change without breaking the
    // test.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // out is the same path for every case, so a file left by one failing run also shows up in
    // every later case.
    EXPECT_FALSE(fs::exists(out));
  }
}

// --- PNG decoding -------------------------------------------------------------------------

struct PngWrite {
  // Collects the encoded PNG bytes as libpng hands them over.
  std::string out;
  // Target for the longjmp in write_error_cb back into png_bytes.
  jmp_buf jump;
};

void write_cb(png_structp png, png_bytep data, png_size_t size) {
  // libpng write hook: appends each block to the PngWrite registered as the io pointer.
  static_cast<PngWrite*>(png_get_io_ptr(png))->out.append(reinterpret_cast<char*>(data), size);
}

void write_error_cb(png_structp png, png_const_charp) {
  // libpng error hook, which must not return, so it jumps back to the setjmp in png_bytes.
  longjmp(static_cast<PngWrite*>(png_get_error_ptr(png))->jump, 1);
}

// A PNG written by libpng itself from raw rows in the file's own layout.
std::string png_bytes(int width, int height, int color_type, int depth,
                      const std::vector<uint8_t>& raw, bool interlace,
                      const std::vector<png_color>& palette, const std::vector<png_byte>& trns) {
  // raw holds height rows of equal length, packed the way the chosen colour type and depth store
  // them. For 16 x 16 grey at depth 8, row_bytes is 256 / 16 = 16, and for 2 x 1 grey at depth 1
  // both pixels share one byte.
  PngWrite w;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, write_error_cb, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns non-zero only when write_error_cb jumps back. The structs are then destroyed, a
  // test failure is recorded, and an empty string is returned.
  if (setjmp(w.jump)) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  png_set_write_fn(png, &w, write_cb, nullptr);
  png_set_IHDR(png, info, width, height, depth, color_type,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // PLTE and tRNS are written only when given. The palette case passes one alpha value, 128, for
  // entry 0 and leaves entry 1 opaque.
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (!trns.empty()) {
    png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  }
  png_write_info(png, info);
  const std::size_t row_bytes = raw.size() / height;
  std::vector<png_bytep> rows;
  for (int y = 0; y < height; ++y)
    rows.push_back(const_cast<png_bytep>(raw.data() + y * row_bytes));
  // With Adam7 set, png_write_image builds the interlace passes itself from the full rows.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return w.out;
}

TEST(PngDecode, EveryColourTypeBecomesStraightRgba) {
  const std::vector<png_color> palette = {{10, 20, 30}, {40, 50, 60}};
  const std::vector<uint8_t> three_by_three = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                               10, 11, 12, 13, 14, 15, 16, 17, 18,
                                               19, 20, 21, 22, 23, 24, 25, 26, 27};
  // Expected result for the interlaced case: each RGB triple followed by alpha 255, since RGB
  // stores no alpha.
  std::vector<uint8_t> three_by_three_rgba;
  for (std::size_t i = 0; i < three_by_three.size(); i += 3) {
    three_by_three_rgba.insert(three_by_three_rgba.end(), three_by_three.begin() + i,
                               three_by_three.begin() + i + 3);
    three_by_three_rgba.push_back(255);
  }
  const struct {
    const char* name;
    std::string file;
    int width, height;
    std::vector<uint8_t> rgba;
  } cases[] = {
      {"RGBA 8, rows top to bottom",
       png_bytes(1, 2, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 4, 250, 251, 252, 0}),
       1,
       2,
       {1, 2, 3, 4, 250, 251, 252, 0}},
      {"RGB 8",
       png_bytes(2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}),
       2,
       1,
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"grey 8",
       png_bytes(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 200}),
       2,
       1,
       {7, 7, 7, 255, 200, 200, 200, 255}},
      {"grey 1",
       png_bytes(2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}),
       2,
       1,
       {255, 255, 255, 255, 0, 0, 0, 255}},
      {"grey and alpha 8",
       png_bytes(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {9, 10}),
       1,
       1,
       {9, 9, 9, 10}},
      {"palette with transparency",
       png_bytes(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, false, palette, {128}),
       2,
       1,
       {10, 20, 30, 128, 40, 50, 60, 255}},
      {"RGBA 16",
       png_bytes(1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x12, 0x12, 0xfe, 0xfe, 0, 0, 0x80, 0x80}),
       1,
       1,
       {0x12, 0xfe, 0, 0x80}},
      {"RGB 8 interlaced", png_bytes(3, 3, PNG_COLOR_TYPE_RGB, 8, three_by_three, true), 3, 3,
       three_by_three_rgba},
  };
  // Worked cases: grey at depth 1 with byte 0x80 has bits 1 then 0, so its two pixels become white
  // 255 and black 0. Grey is copied into R, G and B. In the 16-bit case each sample has equal
  // bytes, such as 0x1212, and comes out as that one byte, 0x12.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = generator::decode_png(c.file);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->pixels, c.rgba);
  }
}

TEST(PngDecode, DamagedFilesAreErrors) {
  const std::string good = png_bytes(2, 2, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(12, 5));
  std::string bad_crc = good;
  // Byte 20 lies in the header chunk's data, after the 8-byte signature, the 4-byte length and the
  // 4-byte type, so the stored checksum no longer matches.
  bad_crc[20] ^= 0x01;  // inside the header chunk
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"not a PNG", "GIF89a......"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"header checksum wrong", bad_crc},
  };
  for (const auto& c : cases) {
    auto image = generator::decode_png(c.file);
    EXPECT_FALSE(image.ok()) << c.name;
  }
}

}  // namespace
