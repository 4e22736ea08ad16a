#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quorvane {
namespace {

TEST(WindowsRandom, TwoFillsDiffer) {
  std::array<std::uint8_t, 32> first{}, second{};
  ASSERT_TRUE(platform::fill_random(first));
  ASSERT_TRUE(platform::fill_random(second));
  EXPECT_NE(first, second);
}

TEST(WindowsRandom, FillsALargeBufferToItsEnd) {
  std::vector<std::uint8_t> buffer((1 << 20) + 3, 0);
  ASSERT_TRUE(platform::fill_random(buffer));
  // 64 zero bytes in a row at the end would mean the tail was never written.
  EXPECT_FALSE(std::all_of(buffer.end() - 64, buffer.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(WindowsRandom, EmptyBufferIsFilled) {
  EXPECT_TRUE(platform::fill_random({}));
}

}  // namespace
}  // namespace quorvane
