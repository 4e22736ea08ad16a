// Where a path leads. A link here is what the system follows to another
// name: on POSIX a symbolic link; on Windows a reparse point whose tag is a
// name surrogate (a symbolic link or a junction).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quorvane::platform {

// Whether the path itself is a link, not following it. A path that cannot
// be looked at is not one. On Windows a reparse point that tells no tag
// counts as one: Wine shows a host's link to a folder so.
bool is_link(const std::filesystem::path& path);

// What the link holds, as written in it: absolute, or relative to the
// link's folder. On Windows a target in the native form "\??\..." is given
// as "\\?\...". The error carries the system's text.
std::expected<std::filesystem::path, std::string> link_target(const std::filesystem::path& path);

// The absolute path of an existing file or folder, with every link on the
// way followed and "." and ".." resolved. On Windows the name as the file
// system keeps it, in the verbatim form ("\\?\C:\...",
// "\\?\UNC\server\share\..."). The error carries the system's text.
std::expected<std::filesystem::path, std::string> final_path(const std::filesystem::path& path);

}  // namespace quorvane::platform
