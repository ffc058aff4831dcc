#include "tray.h"

#include "tasks.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace platform::tray {
namespace {

std::vector<uint8_t> pixels(int width, int height, uint8_t seed) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 + seed);
  return rgba;
}

// The desktop's tray reads the icon from this file, so it must hold exactly our pixels,
// transparency included.
TEST(TrayIcon, WritesThePixelsAsAPng) {
  g_autofree char* dir = g_dir_make_tmp("tray-test-XXXXXX", nullptr);
  std::string path = std::string(dir) + "/icon.png";
  for (uint8_t seed : {uint8_t{1}, uint8_t{200}}) {  // the second write replaces the first
    auto rgba = pixels(32, 32, seed);
    Status s = write_icon(path, rgba.data(), 32, 32);
    ASSERT_TRUE(s.ok()) << s.error();
    g_autoptr(GError) err = nullptr;
    g_autoptr(GdkPixbuf) back = gdk_pixbuf_new_from_file(path.c_str(), &err);
    ASSERT_NE(back, nullptr) << err->message;
    ASSERT_EQ(gdk_pixbuf_get_width(back), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(back), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(back));
    int stride = gdk_pixbuf_get_rowstride(back);
    const guint8* data = gdk_pixbuf_read_pixels(back);
    for (int y = 0; y < 32; ++y)
      ASSERT_EQ(memcmp(data + y * stride, rgba.data() + y * 32 * 4, 32 * 4), 0) << "row " << y;
  }
  GStatBuf st;
  ASSERT_EQ(g_stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  g_unlink(path.c_str());
  g_rmdir(dir);
}

TEST(TrayIcon, RefusesBadImagesAndPlaces) {
  auto rgba = pixels(2, 2, 0);
  EXPECT_FALSE(write_icon("/tmp/never.png", nullptr, 2, 2).ok());
  EXPECT_FALSE(write_icon("/tmp/never.png", rgba.data(), 0, 2).ok());
  EXPECT_FALSE(write_icon("/tmp/never.png", rgba.data(), 2, -1).ok());
  EXPECT_FALSE(write_icon("/nonexistent-dir/icon.png", rgba.data(), 2, 2).ok());
}

TEST(Tray, SetCheckedBeforeCreateIsAnError) {
  adopt_main_thread();  // this test's thread stands in for the GUI thread
  EXPECT_FALSE(set_checked("login", true).ok());
}

}  // namespace
}  // namespace platform::tray
