/*
 * Finds the user's config, data and home folders, trying environment variables first and the user
 * database last. A lookup gives an absolute path or nothing, so no result depends on the current
 * directory.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace quorvane::platform {
namespace {

// Relative values are invalid under the XDG base-directory rules and ignored.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_variable("HOME")) return home;
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest; 16384 bytes serve then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  // pw_dir points into buffer, which goes on return, so the path takes its own copy.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> user_folder(UserFolder folder) {
  if (folder == UserFolder::home) return home_folder();
  const bool config = folder == UserFolder::config;
  if (auto chosen = absolute_variable(config ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME")) return chosen;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return config ? *home / ".config" : *home / ".local" / "share";
}

}  // namespace quorvane::platform
