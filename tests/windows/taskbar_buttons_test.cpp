// The count drawn for the taskbar button's overlay: a red disc with the
// number in white, see-through around it.
#include "platform/win32/taskbar_buttons.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/win32/bitmap_pixels.hpp"

namespace quorvane::platform::win32 {
namespace {

constexpr int icon_size = 16;

// The icon's colour image as 32-bit BGRA pixels, top to bottom.
std::vector<std::uint32_t> pixels_of(HICON icon) {
  // An unreadable icon gives an empty vector. That fails the size check below, and in the test of
  // large counts, where two empty results would compare equal, it fails the comparison of 99 with
  // 100.
  const auto read = icon_pixels(icon, icon_size);
  if (!read) return {};
  std::vector<std::uint32_t> pixels(read->bgra.size() / 4);
  // On a little-endian machine the bytes B, G, R, A load as 0xAARRGGBB, so alpha is the top byte
  // and the disc's red reads as 0xd02020.
  std::memcpy(pixels.data(), read->bgra.data(), pixels.size() * 4);
  return pixels;
}

TEST(TaskbarCountIcon, IsTheCountInWhiteOnARedDiscWithSeeThroughCorners) {
  for (const std::int64_t count : {std::int64_t{7}, std::int64_t{42}, std::int64_t{1234}}) {
    const UniqueIcon icon = count_icon(count, icon_size);
    ASSERT_TRUE(icon) << count;
    const auto pixels = pixels_of(icon.get());
    ASSERT_EQ(pixels.size(), std::size_t{icon_size * icon_size}) << count;
    const auto alpha = [](std::uint32_t pixel) { return pixel >> 24; };
    for (const int corner :
         {0, icon_size - 1, icon_size * (icon_size - 1), icon_size * icon_size - 1}) {
      EXPECT_EQ(alpha(pixels[corner]), 0u) << count << " corner " << corner;
    }
    std::size_t red = 0;
    std::size_t white = 0;
    for (const std::uint32_t pixel : pixels) {
      // Pixels blended at the disc's rim or a digit's edge count for neither colour, so the limits
      // below have to leave room for them.
      if (alpha(pixel) != 0xff) continue;
      if ((pixel & 0xffffff) == 0xd02020) ++red;
      if ((pixel & 0xffffff) == 0xffffff) ++white;
    }
    // For 16 by 16 pixels this asks for at least 86 of 256 in the exact red.
    EXPECT_GT(red, pixels.size() / 3) << count << ": the disc";
    EXPECT_GT(white, 4u) << count << ": the number";
  }
}

TEST(TaskbarCountIcon, ALargeCountIsDrawnAsTheLargestShown) {
  const auto drawn = [](std::int64_t count) {
    return pixels_of(count_icon(count, icon_size).get());
  };
  EXPECT_EQ(drawn(100), drawn(5000));
  // Keeps the limit from sinking: 99 must still have a picture of its own.
  EXPECT_NE(drawn(99), drawn(100));
}

TEST(TaskbarButtons, NoWindowsIsNoFailure) {
  TaskbarButtons buttons;
  EXPECT_TRUE(buttons.show({.count = 3, .count_visible = true, .urgent = true}));
}

}  // namespace
}  // namespace quorvane::platform::win32
