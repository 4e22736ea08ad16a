// The program's own icon (resource 32512 of the executable) as Windows hands
// it out, for the default window icon.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/port.hpp"

namespace quorvane::platform::win32 {

// The program's icon group among the executable's resources.
inline constexpr std::uint16_t program_icon_resource = 32512;

// The system's large-icon width (SM_CXICON); 0 when it does not say.
int system_large_icon_size();

// Icon resource 32512 of the program's module loaded at `size` × `size`
// (LoadImageW), its colour bitmap read as 32-bit BGRA rows, top to bottom,
// and its mask the same way; nothing when the module has no such icon, its
// bitmaps cannot be read or it is monochrome. Every handle is released.
std::optional<NativeIcon> program_icon_at(std::uint32_t size);

}  // namespace quorvane::platform::win32
