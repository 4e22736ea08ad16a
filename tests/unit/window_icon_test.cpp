#include "app/window_icon.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_description.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bridge.hpp"
#include "support/user_folders_redirect.hpp"
#include "window/main_window.hpp"

namespace quorvane::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 2 × 2 BGRA image: blue, green, red, white, all without alpha.
const Bytes opaque_less = {0xff, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0xff, 0, 0xff, 0xff, 0xff, 0};
// The mask of a drawing without alpha: black where the icon is, white around.
const Bytes mask = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0};

TEST(WindowIcon, TakesAlphaFromTheMaskWhenTheColourHasNone) {
  auto icon = icon_from_bgra(2, 2, opaque_less, mask);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 2u);
  // RGBA: opaque where the mask is black, transparent where it is white.
  EXPECT_EQ(icon->rgba,
            (Bytes{0, 0, 0xff, 0xff, 0, 0xff, 0, 0, 0xff, 0, 0, 0xff, 0xff, 0xff, 0xff, 0}));
}

TEST(WindowIcon, KeepsItsOwnAlphaWhenAnyPixelHasSome) {
  Bytes colour = opaque_less;
  colour[3 * 4 + 3] = 0x80;  // only the last pixel
  auto icon = icon_from_bgra(2, 2, colour, mask);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba,
            (Bytes{0, 0, 0xff, 0, 0, 0xff, 0, 0, 0xff, 0, 0, 0, 0xff, 0xff, 0xff, 0x80}));
}

TEST(WindowIcon, SwapsBlueAndRedWithoutAMask) {
  const Bytes colour = {1, 2, 3, 4, 5, 6, 7, 8};
  auto icon = icon_from_bgra(2, 1, colour, std::nullopt);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba, (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(WindowIcon, AMaskShorterThanTheColourCoversOnlyItsPixels) {
  const Bytes short_mask = {0, 0, 0, 0};  // the first pixel only
  auto icon = icon_from_bgra(2, 2, opaque_less, short_mask);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba[3], 0xff);
  EXPECT_EQ(icon->rgba[7], 0);
  EXPECT_EQ(icon->rgba[11], 0);
  EXPECT_EQ(icon->rgba[15], 0);
}

TEST(WindowIcon, AColourImageThatDoesNotFitItsSizeIsNoIcon) {
  EXPECT_FALSE(icon_from_bgra(2, 2, Bytes(12), std::nullopt));
  EXPECT_FALSE(icon_from_bgra(0, 0, Bytes{}, std::nullopt));
  EXPECT_FALSE(icon_from_bgra(1, 1, Bytes(5), std::nullopt));
}

TEST(WindowIcon, ALargeIconSizeBelowOneCountsAs32) {
  EXPECT_EQ(large_icon_size(0), 32u);
  EXPECT_EQ(large_icon_size(-5), 32u);
  EXPECT_EQ(large_icon_size(1), 1u);
  EXPECT_EQ(large_icon_size(48), 48u);
}

TEST(WindowIcon, TheDefaultIconIsAskedForAtTheLargeIconSize) {
  std::vector<std::uint32_t> asked;
  auto source = [&asked](std::uint32_t size) -> std::optional<platform::NativeIcon> {
    asked.push_back(size);
    return platform::NativeIcon{
        .width = size, .height = size, .bgra = Bytes(std::size_t{size} * size * 4, 9)};
  };
  auto unknown = default_window_icon(0, source);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->width, 32u);
  EXPECT_EQ(unknown->rgba.size(), 32u * 32u * 4u);
  auto large = default_window_icon(48, source);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->width, 48u);
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{32, 48}));
}

TEST(WindowIcon, AMissingOrBrokenProgramIconIsNoIcon) {
  EXPECT_FALSE(default_window_icon(32, nullptr));
  EXPECT_FALSE(default_window_icon(32, [](std::uint32_t) { return std::nullopt; }));
  EXPECT_FALSE(default_window_icon(32, [](std::uint32_t size) {
    return platform::NativeIcon{.width = size, .height = size, .bgra = Bytes(7)};
  }));
}

TEST(WindowIcon, APortWithoutAnIconLeavesTheDescriptionWithout) {
  testing::FakePort port;
  EXPECT_FALSE(build_app_description(port).default_window_icon);
  EXPECT_FALSE(build_app_description().default_window_icon);
}

TEST(WindowIcon, TheMainWindowGetsTheDefaultIcon) {
  testing::TempDir home;
  {
    testing::UserFoldersRedirect user_folders{home.path() / "config", home.path() / "data"};
    testing::FakePort port;
    AppDescription description = build_app_description();
    const WindowIcon icon{.width = 1, .height = 1, .rgba = {1, 2, 3, 4}};
    description.default_window_icon = icon;
    auto application = ApplicationBuilder{}.build(port, std::move(description));
    ASSERT_TRUE(application) << application.error();
    auto created = window::create_main_window(**application, *testing::make_bridge());
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(port.windows.at("main")->attributes.icon, icon);
  }
}

}  // namespace
}  // namespace quorvane::app
