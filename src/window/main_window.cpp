/*
 * Builds the main window and its web view from the application's description and the build
 * configuration. Every way in ends at create_main_window_with: the set-up hook calls
 * create_main_window, which passes an adjustment that does nothing. There the chat URL is parsed,
 * the web runtime checked and the window built, with the web view made in the window's before_show
 * callback. A URL that does not parse is a fatal stop, while later failures are returned to the
 * caller.
 */
#include "window/main_window.hpp"

#include "app/build_config.hpp"
#include "app/fatal_stop.hpp"
#include "web/url.hpp"
#include "window/navigation_policy.hpp"
#include "window/web_view_host.hpp"

namespace quorvane::window {
namespace {

// Black until the page paints, not white.
constexpr platform::Rgba background{0, 0, 0, 255};

}  // namespace

platform::WindowAttributes main_window_attributes(const app::AppDescription& description) {
  return {
      .label = std::string(main_window_label),
      .title = description.configuration.product_name,
      .inner_size = {1280.0, 820.0},
      .min_inner_size = platform::LogicalSize{420.0, 560.0},
      .background = background,
      .icon = description.default_window_icon,
  };
}

// The strings are copies, so the settings may outlive `chat_url`. The navigation handler and the
// block rules take the same service domain and must keep doing so, or the engine would block pages
// the handler allows.
WebViewSettings main_web_view_settings(const web::Url& chat_url) {
  return {
      .label = std::string(main_window_label),
      .address = std::string(chat_url.href()),
      .navigation_handler =
          [](const web::Url& url, const OpenExternally& open) {
            return allow_navigation(url, app::build_config::service_domain, open);
          },
      .navigation_block_rules = top_level_block_rules(app::build_config::service_domain),
      .page_recovery =
          PageRecoveryOptions{.fallback_address = std::string(chat_url.href()),
                              .product_name = std::string(app::build_config::product_name)},
      .background = background,
  };
}

app::HookResult create_main_window(app::Application& application, bridge::Bridge& page_bridge) {
  return create_main_window_with(application, page_bridge, [](WebViewSettings&) {});
}

app::SetupHook main_window_setup(std::shared_ptr<bridge::Bridge> page_bridge) {
  // The hook shares ownership of the bridge, since create_main_window takes only a reference. The
  // pointer must not be null when the hook runs.
  return [page_bridge = std::move(page_bridge)](app::Application& application) {
    return create_main_window(application, *page_bridge);
  };
}

app::HookResult create_main_window_with(app::Application& application, bridge::Bridge& page_bridge,
                                        const std::function<void(WebViewSettings&)>& adjust) {
  const app::AppDescription& description = application.description();
  auto chat_url = web::parse_url(description.configuration.frontend_url);
  // The callback below dereferences `chat_url` without another check and relies on fatal_stop not
  // returning.
  if (!chat_url)
    app::fatal_stop("the chat URL does not parse: " + std::string(chat_url.error().message()));
  // Checked before the window is made, so that a program that cannot show
  // the page shows the dialog alone and never a window.
  if (auto runtime = require_web_runtime(application.port()); !runtime) return runtime;
  // The callback holds this function's locals by reference, so it must run before build_window
  // returns and must not be kept.
  auto window = application.build_window(
      main_window_attributes(description),
      {.centered = true, .before_show = [&](app::Window& created) {
         WebViewSettings settings = main_web_view_settings(*chat_url);
         // Runs after the defaults are filled in and before the web view takes the settings, so
         // the caller's changes win.
         adjust(settings);
         return create_web_view(application, created, page_bridge, std::move(settings));
       }});
  if (!window) return std::unexpected(window.error());
  return {};
}

}  // namespace quorvane::window
