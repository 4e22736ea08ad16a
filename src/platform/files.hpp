// The program's own files and folders: written so that a crash at any
// moment leaves the old content or the new one, never a mix, and kept from
// other users of the machine (the profile holds session cookies).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/port.hpp"

namespace quorvane::platform {

// Writes to a temporary file in the same folder (mode 0600), flushes it to
// the disk, then renames it over `path`. The error carries the system's text.
VoidResult replace_file(const std::filesystem::path& path, std::string_view content);

// Creates the folder and its missing parents with mode 0700, whatever the
// umask, as the XDG base directories ask. Folders that exist stay as they are.
VoidResult create_private_directories(const std::filesystem::path& path);

// What making an existing folder private found or did.
enum class FolderPrivacy {
  already_private,
  tightened,
  missing,
  // Left alone: a link may lead anywhere, another user's folder is theirs.
  symbolic_link,
  foreign_owner,
};

// Takes group and other permissions off a folder of this user (mode 0700).
std::expected<FolderPrivacy, std::string> make_folder_private(const std::filesystem::path& path);

}  // namespace quorvane::platform
