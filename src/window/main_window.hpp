// The one window of the program, labelled "main", created at the event loop's
// first ready event.
#pragma once

#include <functional>
#include <string_view>

#include "app/application.hpp"
#include "web/url.hpp"
#include "window/web_view_host.hpp"

namespace quorvane::window {

inline constexpr std::string_view main_window_label = "main";

platform::WindowAttributes main_window_attributes(const app::AppDescription& description);
WebViewSettings main_web_view_settings(const web::Url& chat_url);

// The set-up hook: builds the main window; an error ends start-up.
app::HookResult create_main_window(app::Application& application);
// The same, with the web view's settings adjusted before it is made.
app::HookResult create_main_window_with(app::Application& application,
                                        const std::function<void(WebViewSettings&)>& adjust);

}  // namespace quorvane::window
