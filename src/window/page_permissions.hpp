// The user's answers to pages' permission requests (notifications, camera,
// microphone, …), remembered per origin and kind in the profile folder, so
// the next run does not ask again.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::window {

inline constexpr std::string_view permissions_file_name = "permissions.json";

// "notifications", "camera", …: the names in the file.
std::string_view permission_name(platform::PermissionKind kind);

class PermissionFile final : public platform::PermissionMemory {
 public:
  // Reads what was remembered; a missing or faulty file remembers nothing.
  explicit PermissionFile(std::filesystem::path file);

  std::string origin_of(std::string_view page_url) const override;
  std::optional<bool> recall(std::string_view origin, platform::PermissionKind kind) override;
  void remember(std::string_view origin, platform::PermissionKind kind, bool allowed) override;
  std::vector<std::pair<std::string, bool>> notification_answers() override;
  platform::PermissionDecision decide(const platform::PermissionRequest& request) override;
  void remember_answer(const platform::PermissionDecision& asked, bool allowed) override;
  std::string forget_site(std::string_view page_url) override;
  std::string capture_notice(std::string_view page_url,
                             const std::vector<platform::PermissionKind>& capturing) override;

 private:
  // Writes the answers; losing them only means being asked again.
  void save();

  std::filesystem::path file_;
  std::mutex mutex_;
  // Origin → kind name → allowed.
  std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>> answers_;
};

// A free name for a download in the folder: the suggested name's last
// component, or "name (1).ext", "name (2).ext", … when it is taken.
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           std::string_view suggested_name);

}  // namespace quorvane::window
