// Files written so that a crash at any moment leaves the old content or the
// new one, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/port.hpp"

namespace quorvane::platform {

// Writes to a temporary file in the same folder, flushes it to the disk,
// then renames it over `path`. The error carries the system's text.
VoidResult replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace quorvane::platform
