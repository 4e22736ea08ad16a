// The per-user directories named after the application identifier. They are
// resolved on every call (the user's folders may move while we run) and never
// created here, except the web-view profile folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::app {

inline constexpr std::string_view unknown_path_error = "unknown path";

// The folder of settings that follow the user: where the window state lives.
std::expected<std::filesystem::path, std::string> config_directory(std::string_view identifier);

// The folder of data kept on this machine: the web view's profile.
std::expected<std::filesystem::path, std::string> local_data_directory(std::string_view identifier);

// The web view's profile folder, created with its parents when missing.
// Nothing when the local data directory cannot be resolved (the engine then
// keeps its default); an error with the I/O failure when it cannot be created.
std::expected<std::optional<std::filesystem::path>, std::string> web_view_profile_folder(
    std::string_view identifier);

}  // namespace quorvane::app
