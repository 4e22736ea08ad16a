/*
 * Keeps the answers to permission requests in a map that mirrors one JSON file, and picks free
 * names for downloads. The constructor fills the map; after that, lookups use memory alone, while
 * remember and forget_site change the map and rewrite the file under the same lock. decide leaves
 * the rules to decide_permission and supplies recall for the lookups, and the user's answer to a
 * prompt comes back through remember_answer.
 */
#include "window/page_permissions.hpp"

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "window/permission_requests.hpp"

namespace quorvane::window {
namespace {

// Names are added at the end and never changed: older versions read the file.
constexpr std::array<std::pair<platform::PermissionKind, std::string_view>, 10> kind_names{{
    {platform::PermissionKind::notifications, "notifications"},
    {platform::PermissionKind::camera, "camera"},
    {platform::PermissionKind::microphone, "microphone"},
    {platform::PermissionKind::geolocation, "geolocation"},
    {platform::PermissionKind::clipboard_read, "clipboard-read"},
    {platform::PermissionKind::pointer_lock, "pointer-lock"},
    {platform::PermissionKind::media_keys, "media-keys"},
    {platform::PermissionKind::device_info, "device-info"},
    {platform::PermissionKind::storage_access, "storage-access"},
    {platform::PermissionKind::screen, "screen"},
}};

}  // namespace

std::string_view permission_name(platform::PermissionKind kind) {
  for (const auto& [known, name] : kind_names) {
    if (known == kind) return name;
  }
  return "unknown";
}

PermissionFile::PermissionFile(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions turned off, text that does not parse gives a discarded value. That is not an
  // object either, so the next check covers syntax errors as well as a wrong top-level type.
  const auto document = nlohmann::json::parse(text.str(), nullptr, false);
  if (!document.is_object()) return;
  for (const auto& [origin, kinds] : document.items()) {
    if (!kinds.is_object()) continue;
    for (const auto& [kind, allowed] : kinds.items()) {
      // A value of the wrong type costs only its own entry. Kind names are taken as they stand,
      // even ones that kind_names lacks, and so survive the next save.
      if (allowed.is_boolean()) answers_[origin][kind] = allowed.get<bool>();
    }
  }
}

std::string PermissionFile::origin_of(std::string_view page_url) const {
  return origin_of_address(page_url);
}

std::optional<bool> PermissionFile::recall(std::string_view origin, platform::PermissionKind kind) {
  std::lock_guard lock(mutex_);
  // No value means never answered, which callers must keep apart from a stored false.
  const auto kinds = answers_.find(origin);
  if (kinds == answers_.end()) return std::nullopt;
  const auto answer = kinds->second.find(permission_name(kind));
  if (answer == kinds->second.end()) return std::nullopt;
  return answer->second;
}

void PermissionFile::remember(std::string_view origin, platform::PermissionKind kind,
                              bool allowed) {
  // An opaque origin is a different origin every time: nothing to remember.
  if (origin == "null") return;
  std::lock_guard lock(mutex_);
  answers_[std::string(origin)][std::string(permission_name(kind))] = allowed;
  // Saving before the lock is released keeps the file's writes in the order of the map's changes.
  save();
}

// Expects the caller to hold mutex_ and must not lock it again, as std::mutex is not recursive.
void PermissionFile::save() {
  if (!platform::create_private_directories(file_.parent_path())) return;
  static_cast<void>(platform::replace_file(file_, nlohmann::json(answers_).dump(2)));
}

// Takes no lock itself: recall locks for each lookup, and holding mutex_ here would deadlock.
platform::PermissionDecision PermissionFile::decide(const platform::PermissionRequest& request) {
  return decide_permission(request, [this](std::string_view origin, platform::PermissionKind kind) {
    return recall(origin, kind);
  });
}

void PermissionFile::remember_answer(const platform::PermissionDecision& asked, bool allowed) {
  // decide_permission names an origin only when the page alone can have asked, so the answer to a
  // prompt that also names frames ends here.
  if (!asked.origin) return;
  for (const platform::PermissionKind kind : asked.remembered)
    remember(*asked.origin, kind, allowed);
}

std::string PermissionFile::forget_site(std::string_view page_url) {
  {
    std::lock_guard lock(mutex_);
    if (const auto site = answers_.find(origin_of(page_url)); site != answers_.end()) {
      answers_.erase(site);
      save();
    }
  }
  return forgotten_notice_text(page_url);
}

std::string PermissionFile::capture_notice(std::string_view page_url,
                                           const std::vector<platform::PermissionKind>& capturing) {
  return capture_notice_text(page_url, capturing);
}

std::vector<std::pair<std::string, bool>> PermissionFile::notification_answers() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, bool>> answers;
  for (const auto& [origin, kinds] : answers_) {
    // This literal has to match the name in kind_names. Sites without an answer for notifications
    // are left out.
    if (auto found = kinds.find("notifications"); found != kinds.end()) {
      answers.emplace_back(origin, found->second);
    }
  }
  return answers;
}

std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           std::string_view suggested_name) {
  // Only the last component: a page cannot place files outside the folder.
  std::filesystem::path name = platform::path_from_utf8(suggested_name).filename();
  // A suggestion that ends in a separator, such as "reports/", has an empty last component, and
  // "." or ".." would mean a directory.
  if (name.empty() || name == "." || name == "..") name = "download";
  std::error_code error;
  std::filesystem::path candidate = folder / name;
  if (!std::filesystem::exists(candidate, error)) return candidate;
  // The number goes before the last extension, as browsers do.
  const std::filesystem::path stem = name.stem();
  // For "notes.tar.gz" the stem is "notes.tar" and the extension ".gz", so the first numbered try
  // is "notes.tar (1).gz".
  const std::filesystem::path extension = name.extension();
  for (unsigned number = 1;; ++number) {
    std::filesystem::path numbered = stem;
    numbered += " (" + std::to_string(number) + ")";
    numbered += extension;
    candidate = folder / numbered;
    if (!std::filesystem::exists(candidate, error)) return candidate;
  }
}

}  // namespace quorvane::window
