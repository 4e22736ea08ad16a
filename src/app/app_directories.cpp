/*
 * Joins the identifier to the platform's user folders and makes the resulting directories private
 * to the user. The two directory functions share one resolver; the profile function and the one
 * that tightens existing folders build on the local data directory, with the cache as a folder
 * inside it. Nothing is remembered between calls. A folder that cannot be resolved is an error
 * from the two directory functions, but the other two absorb it: one answers with no profile, the
 * other skips that folder.
 */
#include "app/app_directories.hpp"

#include "platform/files.hpp"
#include "platform/user_folders.hpp"

namespace quorvane::app {
namespace {

constexpr std::string_view cache_folder_name = "cache";

std::expected<std::filesystem::path, std::string> resolve(platform::UserFolder folder,
                                                          std::string_view identifier) {
  auto base = platform::user_folder(folder);
  if (!base) return std::unexpected(std::string(unknown_path_error));
  return *base / identifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> config_directory(std::string_view identifier) {
  return resolve(platform::UserFolder::config, identifier);
}

std::expected<std::filesystem::path, std::string> local_data_directory(
    std::string_view identifier) {
  return resolve(platform::UserFolder::data, identifier);
}

std::expected<std::optional<WebViewProfile>, std::string> web_view_profile(
    std::string_view identifier, const std::optional<std::filesystem::path>& data_folder) {
  auto data = data_folder ? *data_folder : local_data_directory(identifier);
  // A given folder always passes this test, so it fails just for an unresolved local data
  // directory, whose error text is dropped.
  if (!data) return std::nullopt;
  WebViewProfile profile{.data = *data, .cache = *data / cache_folder_name};
  // The cache is made here too: the engine would make it with the umask's mode.
  for (const auto& folder : {profile.data, profile.cache}) {
    // The data folder comes first; if it cannot be made, the cache inside it is not tried.
    if (auto made = platform::create_private_directories(folder); !made) {
      return std::unexpected(made.error());
    }
  }
  return profile;
}

std::vector<std::string> make_own_folders_private(std::string_view identifier) {
  std::vector<std::filesystem::path> folders;
  if (auto config = config_directory(identifier)) folders.push_back(std::move(*config));
  if (auto data = local_data_directory(identifier)) {
    folders.push_back(*data);
    folders.push_back(*data / cache_folder_name);
  }
  std::vector<std::string> notes;
  for (const auto& folder : folders) {
    // A success that is neither a link nor another user's folder adds no note, so an empty result
    // means nothing needs reporting.
    const auto privacy = platform::make_folder_private(folder);
    const std::string name = "\"" + folder.string() + "\"";
    if (!privacy) {
      notes.push_back("could not make " + name + " private: " + privacy.error());
    } else if (*privacy == platform::FolderPrivacy::symbolic_link) {
      notes.push_back("left " + name + " as it is: it is a symbolic link");
    } else if (*privacy == platform::FolderPrivacy::foreign_owner) {
      notes.push_back("left " + name + " as it is: it belongs to another user");
    }
  }
  return notes;
}

}  // namespace quorvane::app
