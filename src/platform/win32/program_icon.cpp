/*
 * Asks Windows for its large-icon width, and loads the program's icon from the running
 * executable's resources to hand on its pixels.
 */
#include "platform/win32/program_icon.hpp"

#include <windows.h>

#include "platform/win32/bitmap_pixels.hpp"
#include "platform/win32/handles.hpp"

namespace quorvane::platform::win32 {

int system_large_icon_size() {
  return GetSystemMetrics(SM_CXICON);
}

std::optional<NativeIcon> program_icon_at(std::uint32_t size) {
  HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr || size == 0) return std::nullopt;
  // The loaded icon is this function's own: icon_pixels only borrows the handle, which is released
  // on return.
  const UniqueIcon icon(static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(program_icon_resource), IMAGE_ICON,
                 static_cast<int>(size), static_cast<int>(size), LR_DEFAULTCOLOR)));
  if (!icon) return std::nullopt;
  return icon_pixels(icon.get(), size);
}

}  // namespace quorvane::platform::win32
