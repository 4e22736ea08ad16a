#include "platform/win32/bitmap_pixels.hpp"

#include <utility>

#include "platform/win32/handles.hpp"

namespace quorvane::platform::win32 {

BITMAPINFO top_down_bgra_format(std::uint32_t size) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = static_cast<LONG>(size);
  format.bmiHeader.biHeight = -static_cast<LONG>(size);
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  return format;
}

std::optional<std::vector<std::uint8_t>> bitmap_pixels(HBITMAP bitmap, std::uint32_t size) {
  const UniqueDeviceContext context(CreateCompatibleDC(nullptr));
  if (!context) return std::nullopt;
  BITMAPINFO format = top_down_bgra_format(size);
  std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4);
  const int lines =
      GetDIBits(context.get(), bitmap, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
  if (lines != static_cast<int>(size)) return std::nullopt;
  return pixels;
}

std::optional<NativeIcon> icon_pixels(HICON icon, std::uint32_t size) {
  ICONINFO parts{};
  if (!GetIconInfo(icon, &parts)) return std::nullopt;
  const UniqueBitmap colour(parts.hbmColor);
  const UniqueBitmap mask(parts.hbmMask);
  // A monochrome icon has its image in the mask alone.
  if (!colour) return std::nullopt;
  auto bgra = bitmap_pixels(colour.get(), size);
  if (!bgra) return std::nullopt;
  NativeIcon result{.width = size, .height = size, .bgra = std::move(*bgra)};
  if (mask) result.mask = bitmap_pixels(mask.get(), size);
  return result;
}

}  // namespace quorvane::platform::win32
