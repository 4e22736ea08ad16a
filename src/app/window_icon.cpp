/*
 * Converts a native BGRA icon to RGBA, taking transparency from the mask when the colours carry
 * none. default_window_icon asks the source for an icon of the right size and passes it through
 * icon_from_native to icon_from_bgra; a step that yields nothing makes the whole result nothing.
 */
#include "app/window_icon.hpp"

#include <algorithm>
#include <utility>

namespace quorvane::app {

std::uint32_t large_icon_size(int requested) {
  return requested < 1 ? default_large_icon_size : static_cast<std::uint32_t>(requested);
}

std::optional<WindowIcon> icon_from_bgra(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> colour,
                                         std::optional<std::span<const std::uint8_t>> mask) {
  // Widened before multiplying: 65536 × 65536 would come out as 0 in 32 bits.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels == 0 || colour.size() != pixels * 4) return std::nullopt;

  std::vector<std::uint8_t> rgba(colour.begin(), colour.end());
  bool has_alpha = false;
  // One non-zero alpha byte is enough for the mask to be ignored.
  for (std::size_t i = 3; i < rgba.size() && !has_alpha; i += 4) has_alpha = rgba[i] != 0;
  // Icons drawn before alpha existed keep their transparency in the mask.
  if (!has_alpha && mask) {
    // Pixels past the end of a shorter mask keep their alpha of 0.
    const std::size_t shared = std::min<std::size_t>(pixels, mask->size() / 4);
    for (std::size_t pixel = 0; pixel < shared; ++pixel) {
      rgba[pixel * 4 + 3] = (*mask)[pixel * 4] == 0 ? 255 : 0;
    }
  }
  // Swaps blue and red: {10, 20, 30, 255} becomes {30, 20, 10, 255}.
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  return WindowIcon{.width = width, .height = height, .rgba = std::move(rgba)};
}

std::optional<WindowIcon> icon_from_native(const platform::NativeIcon& icon) {
  std::optional<std::span<const std::uint8_t>> mask;
  if (icon.mask) mask = std::span<const std::uint8_t>(*icon.mask);
  return icon_from_bgra(icon.width, icon.height, icon.bgra, mask);
}

std::optional<WindowIcon> default_window_icon(int system_large_icon_size,
                                              const ProgramIconSource& program_icon) {
  if (!program_icon) return std::nullopt;
  auto native = program_icon(large_icon_size(system_large_icon_size));
  if (!native) return std::nullopt;
  return icon_from_native(*native);
}

}  // namespace quorvane::app
