// The program's own files and folders: written so that a crash at any
// moment leaves the old content or the new one, never a mix, and kept from
// other users of the machine (the profile holds session cookies).
//
// "Private" is what the system gives one user alone: on POSIX the modes 0700
// for folders and 0600 for files; on Windows the access list a new file or
// folder inherits from the user's profile folders, which lets in the user,
// SYSTEM and the administrators only.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/port.hpp"

namespace quorvane::platform {

// Writes to a private temporary file in the same folder, flushes it to the
// disk, then renames it over `path`. The error carries the system's text.
VoidResult replace_file(const std::filesystem::path& path, std::string_view content);

// Creates the folder and its missing parents private (on POSIX mode 0700
// whatever the umask, as the XDG base directories ask). Folders that exist
// stay as they are.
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

// Takes group and other permissions off a folder of this user (on POSIX mode
// 0700; on Windows the inherited access list is left as it is).
std::expected<FolderPrivacy, std::string> make_folder_private(const std::filesystem::path& path);

// What is at the path of one of the program's own files. Only a regular file
// of this user that it can read is the program's to judge or move. (Windows
// is not asked for the owner: in the user's profile the access list decides.)
enum class FileFinding {
  readable,
  missing,
  symbolic_link,
  not_a_file,
  foreign_owner,
  // Its mode or the system keeps us out; `reason` says which.
  unreadable,
};

struct FileStart {
  FileFinding finding = FileFinding::missing;
  // Of a readable file: its first bytes, at most as many as were asked for.
  std::string bytes;
  // Of an unreadable one: the system's text.
  std::string reason;
};

// Looks at `path` without following a symbolic link and reads at most
// `limit` bytes from its start. Failures other than those a finding names
// are errors with the system's text.
std::expected<FileStart, std::string> read_file_start(const std::filesystem::path& path,
                                                      std::size_t limit);

// Renames `from` to `to` unless something is at `to` (then false, and
// nothing changes), and makes it private (on POSIX 0600). Both in the same
// folder.
std::expected<bool, std::string> move_file_aside(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// The path made absolute against the current directory, with "." and ".."
// components resolved by name: on Windows as GetFullPathNameW does it (a
// share's \\server\share kept, "\" the current drive's root). The error
// carries the system's text.
std::expected<std::filesystem::path, std::string> full_path(const std::filesystem::path& path);

// The current directory's name: on POSIX its bytes as they are, on Windows
// in UTF-8; nothing when it cannot be read, or on Windows is not Unicode.
std::optional<std::string> current_directory_name();

}  // namespace quorvane::platform
