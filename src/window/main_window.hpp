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

// The set-up hook: builds the main window, whose pages reach the program
// through the bridge; an error ends start-up.
app::HookResult create_main_window(app::Application& application, bridge::Bridge& page_bridge);
// The set-up hook of a program: the main window with this bridge.
app::SetupHook main_window_setup(std::shared_ptr<bridge::Bridge> page_bridge);
// The same, with the web view's settings adjusted before it is made.
app::HookResult create_main_window_with(app::Application& application, bridge::Bridge& page_bridge,
                                        const std::function<void(WebViewSettings&)>& adjust);

}  // namespace quorvane::window
