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
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDelete>;
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDelete>;

struct DeviceContextDelete {
  void operator()(HDC context) const { DeleteDC(context); }
};
using UniqueDeviceContext = std::unique_ptr<std::remove_pointer_t<HDC>, DeviceContextDelete>;

struct IconDestroy {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroy>;

// A COM interface pointer, released once.
struct ComRelease {
  template <class Interface>
  void operator()(Interface* object) const {
    object->Release();
  }
};
template <class Interface>
using ComPointer = std::unique_ptr<Interface, ComRelease>;

}  // namespace quorvane::platform::win32
