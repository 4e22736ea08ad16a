// Hands web addresses, mail addresses and paths to the desktop: the user's
// default handler, the file manager, or a program the caller names.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/port.hpp"

namespace quorvane::integration {

// Named as an application, this means the default handler.
inline constexpr std::string_view in_app_browser = "inAppBrowser";

using OpenResult = std::expected<void, std::string>;

// Opens `target` (a URL or a path) with the default handler, or with
// `application`, which then gets the target as exactly one argument.
OpenResult open_target(platform::Port& port, std::string_view target,
                       std::optional<std::string_view> application);

// Shows the item in the file manager, selected in its folder.
OpenResult show_item_in_folder(platform::Port& port, std::string_view path);

// The path made absolute against the working directory, without touching
// the file system beyond that; verbatim drive paths lose their prefix where
// they stay valid without it.
std::expected<std::filesystem::path, std::string> absolute_path(std::string_view path);

// What starts a Windows verbatim path: "\\?\".
inline constexpr std::string_view verbatim_prefix = R"(\\?\)";

// Drops a leading "\\?\" from a verbatim drive path ("\\?\C:\dir\file")
// when every component stays a valid name without it; else returns `path`.
std::string_view shorten_verbatim_path(std::string_view path);

}  // namespace quorvane::integration
