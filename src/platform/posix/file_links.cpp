/*
 * Looks up symbolic links without throwing: the error_code overloads are used, and the two path
 * lookups return a failure as text.
 */
#include "platform/file_links.hpp"

#include <system_error>

#include "platform/os_error.hpp"

namespace quorvane::platform {

bool is_link(const std::filesystem::path& path) {
  std::error_code error;
  // An error gives a status that is no link, so a missing path answers false.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

std::expected<std::filesystem::path, std::string> link_target(const std::filesystem::path& path) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(path, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return target;
}

std::expected<std::filesystem::path, std::string> final_path(const std::filesystem::path& path) {
  std::error_code error;
  // Fails unless the whole path exists.
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return canonical;
}

}  // namespace quorvane::platform
