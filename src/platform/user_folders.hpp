// The user's own folders, looked up afresh on every call.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvane::platform {

enum class UserFolder {
  // Settings that follow the user ($XDG_CONFIG_HOME, else ~/.config).
  config,
  // Data kept on this machine ($XDG_DATA_HOME, else ~/.local/share).
  data,
};

// Nothing when neither the XDG variable nor a home directory can be found.
// The folder itself is never created here.
std::optional<std::filesystem::path> user_folder(UserFolder folder);

}  // namespace quorvane::platform
