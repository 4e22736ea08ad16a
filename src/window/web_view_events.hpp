// How the web view's events are answered: navigations through the handler
// and the features' hooks.
#pragma once

#include <string_view>

#include "app/application.hpp"
#include "platform/port.hpp"
#include "window/web_view_host.hpp"

namespace quorvane::window {

// True lets the navigation proceed. An address that does not parse proceeds
// without the handler. A top-level navigation goes to the handler, then to
// each feature's navigation hook. Where the engine cannot say whether the
// navigation is the top-level document's, web addresses proceed (the
// engine's block rules stop refused top-level ones before their request
// leaves, and report them here as top-level); other addresses are decided
// by the handler, but handed out only after a user gesture, so that a frame
// cannot launch programs on its own.
bool decide_navigation(app::Application& application, std::string_view webview_label,
                       const NavigationHandler& handler,
                       const platform::NavigationRequest& request);

}  // namespace quorvane::window
