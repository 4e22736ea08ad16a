// Moves the user's configuration and data folders (platform/user_folders)
// for one scope, then puts them back: on POSIX through XDG_CONFIG_HOME and
// XDG_DATA_HOME, on Windows through the registry's User Shell Folders, which
// the known folders follow and which child processes see too.
#pragma once

#include <filesystem>
#include <memory>

namespace quorvane::testing {

class UserFoldersRedirect {
 public:
  // On Windows the folders are made if they are not there, as the user's
  // folders always are there.
  UserFoldersRedirect(const std::filesystem::path& config, const std::filesystem::path& data);
  ~UserFoldersRedirect();
  UserFoldersRedirect(const UserFoldersRedirect&) = delete;
  UserFoldersRedirect& operator=(const UserFoldersRedirect&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace quorvane::testing
