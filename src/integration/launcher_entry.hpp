// The program's launcher on the desktop's docks and task managers: the
// unread count the chat page's title shows, and a request for attention
// while something is unread and the window does not have focus. The desktop
// hears only of changes, and the launcher is cleared at exit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/application.hpp"
#include "integration/unread_count.hpp"
#include "platform/port.hpp"

namespace quorvane::integration {

// The desktop entry "<identifier>.desktop" as "application://" URI, and an
// object path of the program's own ("/chat/quorvane/desktop/LauncherEntry").
platform::LauncherEntryAddress launcher_entry_address(std::string_view identifier);

// What the launcher must show, when that is not what it `shows`.
std::optional<platform::LauncherEntry> launcher_update(const platform::LauncherEntry& shows,
                                                       const Unread& unread, bool focused);

// Follows the document title of the web view with this label and the focus
// of the program's windows.
app::Feature launcher_entry_feature(std::string webview_label);

}  // namespace quorvane::integration
