// Paths from and to the program's UTF-8 text (page arguments, launch
// messages, names a page suggests). A std::filesystem::path made from a
// std::string reads it in the system's narrow encoding, which on Windows is
// the ANSI code page, not UTF-8: text that names a path goes through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::platform {

// On POSIX the bytes as they are; on Windows the UTF-16 of the text, with
// invalid sequences as U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// On POSIX the bytes as they are; on Windows the UTF-8 of the path's
// UTF-16, with a lone surrogate as U+FFFD.
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace quorvane::platform
