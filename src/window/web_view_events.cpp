#include "window/web_view_events.hpp"

#include "integration/external_opener.hpp"

namespace quorvane::window {

bool decide_navigation(app::Application& application, std::string_view webview_label,
                       const NavigationHandler& handler,
                       const platform::NavigationRequest& request) {
  auto url = web::parse_url(request.url);
  if (!url) return true;
  const OpenExternally open_with_desktop = [&application](std::string_view href) {
    // The outcome never changes the decision, and a failure is not shown.
    static_cast<void>(integration::open_target(application.port(), href, std::nullopt));
  };
  if (request.frame == platform::NavigationFrame::top_level) {
    return handler(*url, open_with_desktop) &&
           application.features_allow_navigation(webview_label, url->href());
  }
  if (url->scheme() == "http" || url->scheme() == "https") return true;
  const OpenExternally keep_inside = [](std::string_view) {};
  return handler(*url, request.user_gesture ? open_with_desktop : keep_inside);
}

}  // namespace quorvane::window
