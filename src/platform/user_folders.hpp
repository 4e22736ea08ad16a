// The user's own folders, looked up afresh on every call.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvane::platform {

enum class UserFolder {
  // Settings that follow the user: the roaming application-data folder on
  // Windows; $XDG_CONFIG_HOME, else ~/.config, on POSIX.
  config,
  // Data kept on this machine: the local application-data folder on
  // Windows; $XDG_DATA_HOME, else ~/.local/share, on POSIX.
  data,
  // The user's own folder: the profile folder on Windows; $HOME, else the
  // user database's home, on POSIX.
  home,
};

// Nothing when the system cannot say (on POSIX: neither the XDG variable nor
// a home directory is found). The folder itself is never created here.
std::optional<std::filesystem::path> user_folder(UserFolder folder);

}  // namespace quorvane::platform
