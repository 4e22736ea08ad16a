// The per-user directories named after the application identifier. They are
// resolved on every call (the user's folders may move while we run) and never
// created here, except the web-view profile. What the program creates in
// them is the user's alone: folders 0700, files 0600.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app {

inline constexpr std::string_view unknown_path_error = "unknown path";

// The folder of settings that follow the user: where the window state lives.
std::expected<std::filesystem::path, std::string> config_directory(std::string_view identifier);

// The folder of data kept on this machine: the web view's profile.
std::expected<std::filesystem::path, std::string> local_data_directory(std::string_view identifier);

// A web view's profile: cookies and site storage in its data folder, the
// engine's caches in a folder inside it.
struct WebViewProfile {
  std::filesystem::path data;
  std::filesystem::path cache;
  friend bool operator==(const WebViewProfile&, const WebViewProfile&) = default;
};

// The profile in `data_folder`, or in the local data directory when none is
// given, its folders created private with their parents when missing.
// Nothing when no folder is given and the local data directory cannot be
// resolved (the engine then keeps its default); an error with the I/O
// failure when a folder cannot be created.
std::expected<std::optional<WebViewProfile>, std::string> web_view_profile(
    std::string_view identifier, const std::optional<std::filesystem::path>& data_folder);

// Makes the program's own folders (configuration, local data and the main
// profile's cache) private where an earlier version left them open to other
// users. A folder that is a symbolic link or belongs to another user is left
// alone. Returns a line for standard error about each folder left alone or
// that could not be changed.
std::vector<std::string> make_own_folders_private(std::string_view identifier);

}  // namespace quorvane::app
