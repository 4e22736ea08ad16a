/*
 * Converts between UTF-8 text and POSIX paths, leaving the bytes unchanged in both directions.
 */
#include "platform/path_text.hpp"

namespace quorvane::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(text);
}

std::string utf8_from_path(const std::filesystem::path& path) {
  return path.native();
}

}  // namespace quorvane::platform
