#include "app/app_directories.hpp"

#include <system_error>

#include "platform/os_error.hpp"
#include "platform/user_folders.hpp"

namespace quorvane::app {
namespace {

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

std::expected<std::optional<std::filesystem::path>, std::string> web_view_profile_folder(
    std::string_view identifier) {
  auto folder = local_data_directory(identifier);
  if (!folder) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::exists(*folder, error)) {
    std::filesystem::create_directories(*folder, error);
    if (error) return std::unexpected(platform::os_error_text(error.value()));
  }
  return std::optional(std::move(*folder));
}

}  // namespace quorvane::app
