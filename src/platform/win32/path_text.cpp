/*
 * Converts between UTF-8 text and filesystem paths, which hold UTF-16 on Windows, through the
 * replacing conversions of wide_text.hpp.
 */
#include "platform/path_text.hpp"

#include "platform/win32/wide_text.hpp"

namespace quorvane::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(wide_from_utf8(text));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  return utf8_from_wide(path.native());
}

}  // namespace quorvane::platform
