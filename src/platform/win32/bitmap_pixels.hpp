// Icons and bitmaps as 32-bit BGRA rows, top to bottom: the form the
// program draws its own in and reads the system's back as.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::platform::win32 {

// A `size` × `size` device-independent bitmap of that form.
BITMAPINFO top_down_bgra_format(std::uint32_t size);

// The bitmap's pixels; nothing when fewer rows than asked for come back.
std::optional<std::vector<std::uint8_t>> bitmap_pixels(HBITMAP bitmap, std::uint32_t size);

// The icon's colour image, and its mask the same way; nothing when its
// bitmaps cannot be read or it is monochrome. The icon stays the caller's.
std::optional<NativeIcon> icon_pixels(HICON icon, std::uint32_t size);

}  // namespace quorvane::platform::win32
