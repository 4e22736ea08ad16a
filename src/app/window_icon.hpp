// The program's default window icon: what the desktop hands out as a native
// icon (BGRA, perhaps with a mask instead of alpha) made into RGBA rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/port.hpp"

namespace quorvane::app {

using WindowIcon = platform::Icon;

// When the desktop does not say how large a window's icon is.
inline constexpr std::uint32_t default_large_icon_size = 32;

// The desktop's large-icon size; one below 1 counts as the default.
std::uint32_t large_icon_size(int requested);

// RGBA from a BGRA colour image of width × height and an optional BGRA mask.
// A colour image without any alpha takes it from the mask: opaque where the
// mask is black, transparent elsewhere, for the pixels both have. Nothing
// when the colour image is not width × height × 4 bytes or is empty.
std::optional<WindowIcon> icon_from_bgra(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> colour,
                                         std::optional<std::span<const std::uint8_t>> mask);
std::optional<WindowIcon> icon_from_native(const platform::NativeIcon& icon);

using ProgramIconSource = std::function<std::optional<platform::NativeIcon>(std::uint32_t size)>;

// The program's icon at the desktop's large-icon size, or nothing when there
// is none or it is broken.
std::optional<WindowIcon> default_window_icon(int system_large_icon_size,
                                              const ProgramIconSource& program_icon);

}  // namespace quorvane::app
