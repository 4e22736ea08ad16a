#include "platform/win32/program_icon.hpp"

#include <windows.h>

#include <memory>
#include <vector>

namespace quorvane::platform::win32 {
namespace {

struct IconRelease {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct BitmapRelease {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
struct DeviceContextRelease {
  void operator()(HDC context) const { DeleteDC(context); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconRelease>;
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapRelease>;
using DeviceContext = std::unique_ptr<std::remove_pointer_t<HDC>, DeviceContextRelease>;

constexpr WORD program_icon_resource = 32512;

// The bitmap's pixels as 32-bit BGRA rows, top to bottom; nothing when fewer
// rows than asked for come back.
std::optional<std::vector<std::uint8_t>> pixels_of(HBITMAP bitmap, std::uint32_t size) {
  const DeviceContext context(CreateCompatibleDC(nullptr));
  if (!context) return std::nullopt;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(size);
  info.bmiHeader.biHeight = -static_cast<LONG>(size);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4);
  const int lines = GetDIBits(context.get(), bitmap, 0, size, pixels.data(), &info, DIB_RGB_COLORS);
  if (lines != static_cast<int>(size)) return std::nullopt;
  return pixels;
}

}  // namespace

int system_large_icon_size() {
  return GetSystemMetrics(SM_CXICON);
}

std::optional<NativeIcon> program_icon_at(std::uint32_t size) {
  HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr || size == 0) return std::nullopt;
  const Icon icon(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(program_icon_resource),
                                                IMAGE_ICON, static_cast<int>(size),
                                                static_cast<int>(size), LR_DEFAULTCOLOR)));
  if (!icon) return std::nullopt;
  ICONINFO parts{};
  if (!GetIconInfo(icon.get(), &parts)) return std::nullopt;
  const Bitmap colour(parts.hbmColor);
  const Bitmap mask(parts.hbmMask);
  // A monochrome icon has its image in the mask alone.
  if (!colour) return std::nullopt;
  auto bgra = pixels_of(colour.get(), size);
  if (!bgra) return std::nullopt;
  NativeIcon result{.width = size, .height = size, .bgra = std::move(*bgra)};
  if (mask) result.mask = pixels_of(mask.get(), size);
  return result;
}

}  // namespace quorvane::platform::win32
