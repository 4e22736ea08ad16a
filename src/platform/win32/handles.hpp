// Owners of the system's handles: each is released once, when its owner goes.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace quorvane::platform::win32 {

struct WindowDestroy {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroy>;

struct HandleClose {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// For handles whose failure value is null (not INVALID_HANDLE_VALUE).
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose>;

struct GdiObjectDelete {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using UniqueBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiObjectDelete>;

}  // namespace quorvane::platform::win32
