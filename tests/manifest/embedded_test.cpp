// What asset_gen embedded in this test program: texts and the window icon.

#include "fixture.h"
#include "png_decode.h"

#include <gtest/gtest.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// These symbols are defined in sources that asset_gen generates for this test program, and each
// array is paired with its count.
extern const char* const sample_texts[];
extern const std::size_t sample_texts_count;
extern const char* const appended_texts[];
extern const std::size_t appended_texts_count;
extern const char* const bridge_scripts[];
extern const std::size_t bridge_scripts_count;
extern const char* const ipc_scripts[];
extern const std::size_t ipc_scripts_count;
// Icon pixels as RGBA bytes, width * height * 4 of them: 32 * 32 * 4 = 4096.
extern const uint8_t app_icon_rgba[];
extern const int app_icon_rgba_width;
extern const int app_icon_rgba_height;

namespace {

// The source tree's location is given by the build, and the tests read the original inputs from
// there to compare with what was embedded.
const std::string kSource = TESSIK_SOURCE_DIR;

TEST(EmbeddedText, AwkwardBytesSurviveTheCompiler) {
  const std::string awkward = fixture::read_bytes(kSource + "/tests/manifest/data/awkward.txt");
  ASSERT_FALSE(awkward.empty());
  ASSERT_EQ(sample_texts_count, 1u);
  EXPECT_EQ(std::string(sample_texts[0]), awkward);
  // The appended symbol sits in the same source, in its own order.
  ASSERT_EQ(appended_texts_count, 2u);
  EXPECT_EQ(std::string(appended_texts[0]), "");
  EXPECT_EQ(std::string(appended_texts[1]), awkward);
}

TEST(EmbeddedText, BridgeScriptsAreTheFilesInTheirOrder) {
  const char* names[] = {"core",         "autostart", "dialog", "global_shortcut",
                         "notification", "opener"};
  // Order matters: index i must hold the file named names[i], not merely the same set of files.
  ASSERT_EQ(bridge_scripts_count, std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(std::string(bridge_scripts[i]),
              fixture::read_bytes(kSource + "/manifest/bridge/" + names[i] + ".js"))
        << names[i];
  }
  ASSERT_EQ(ipc_scripts_count, 1u);
  EXPECT_EQ(std::string(ipc_scripts[0]), fixture::read_bytes(kSource + "/manifest/bridge/ipc.js"));
}

TEST(EmbeddedIcon, IsTheIconFileAs32By32Rgba) {
  EXPECT_EQ(app_icon_rgba_width, 32);
  EXPECT_EQ(app_icon_rgba_height, 32);
  auto decoded = generator::decode_png(fixture::read_bytes(kSource + "/icons/32x32.png"));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // 4096 bytes = 32 x 32 pixels x 4 channels.
  ASSERT_EQ(decoded->pixels.size(), 4096u);
  EXPECT_EQ(std::vector<uint8_t>(app_icon_rgba, app_icon_rgba + 4096), decoded->pixels);
}

}  // namespace
