// Puts a web view into a window of the application: its settings, profile,
// page protocols, initialization scripts and start page.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "bridge/bridge.hpp"
#include "platform/port.hpp"
#include "web/url.hpp"
#include "window/navigation_policy.hpp"
#include "window/page_recovery.hpp"

namespace quorvane::window {

// Decides a top-level navigation; may hand the address out through `open`.
using NavigationHandler = std::function<bool(const web::Url& url, const OpenExternally& open)>;

enum class ScrollBarStyle { engine_default };

// Everything a web view is created from, with the defaults the main web view
// keeps. Settings without a counterpart in this engine are kept so that the
// record says what was asked for; the comments say where.
struct WebViewSettings {
  std::string label;
  std::optional<std::string> address;
  // The profile; absent: the application local data directory.
  std::optional<std::filesystem::path> data_folder;
  // The web view's own scripts, after everything the application adds.
  std::vector<platform::InitializationScript> scripts;
  NavigationHandler navigation_handler;
  // The handler's refusals of top-level web addresses as content rules, so
  // that the engine stops those loads before their request leaves.
  std::string navigation_block_rules;
  // Brings the page back when the engine's web process behind it ends or a
  // load fails on the network; absent: the view keeps what the engine
  // leaves (its last picture or black; the engine's error page).
  std::optional<PageRecoveryOptions> page_recovery;
  // No new-window handler: a page asking for a window gets none.
  std::function<bool(const web::Url&)> new_window_handler;
  // Told when the page's title changes; absent: the window keeps its title.
  std::function<void(std::string_view)> title_change_handler;
  bool file_drop = true;
  bool clipboard_read = false;
  bool private_mode = false;
  bool transparent = false;
  std::optional<platform::Rgba> background;
  bool visible = true;
  bool focused = true;
  bool zoom_keys = false;
  bool browser_accelerator_keys = true;
  bool default_context_menus = true;
  bool developer_tools = false;
  bool scripts_disabled = false;
  // No form autofill in this engine.
  bool general_autofill = true;
  bool swipe_navigation = false;
  std::optional<std::string> user_agent;
  std::optional<std::string> proxy_url;
  // Replace the browser arguments built below, proxy included.
  std::optional<std::string> additional_browser_arguments;
  // No browser extensions in this engine.
  bool browser_extensions = false;
  bool secure_page_protocols = false;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::engine_default;
  bool autoplay = true;
  // The page's preferred colour scheme; absent: the window's theme.
  std::optional<platform::Theme> color_scheme;
};

inline constexpr std::string_view missing_runtime_error =
    "Could not find the webview runtime, make sure it is installed";

// The dialog's words: which engine is missing, and where to get it (with
// WebKitGTK the Debian package that brings it).
platform::MissingRuntimeNotice missing_runtime_notice();

// Without the engine's runtime: the dialog about it, then the error.
std::expected<void, std::string> require_web_runtime(platform::Port& port);

// The proxy a proxy URL names: "http" and "socks5" only.
std::expected<platform::ProxySetting, std::string> proxy_setting(std::string_view proxy_url);

// The browser-argument text a Chromium-based engine (WebView2) is started
// with: the additional arguments when given, otherwise the disabled
// features, autoplay and proxy flags. WebKitGTK takes the settings as values
// instead.
std::string browser_arguments(const WebViewSettings& settings,
                              const std::optional<platform::ProxySetting>& proxy);

// What given browser arguments tell the engine: autoplay without a gesture
// and the proxy. Flags this engine has no counterpart for are passed over.
struct ArgumentMeaning {
  bool autoplay = false;
  std::optional<platform::ProxySetting> proxy;
};
ArgumentMeaning meaning_of_browser_arguments(std::string_view arguments);

// "de_DE.UTF-8@euro" → "de-DE"; "C", "POSIX" or nothing → "en-US".
std::string language_tag_from_locale(std::string_view locale);

// The answer of the application's own page protocol: it carries no front-end
// files, so every path is "asset not found".
platform::PageProtocolResponse host_protocol_response(std::string_view request_uri);

// Creates the web view in the window, with the bridge's scripts, protocol
// and message channel, and starts loading its address.
std::expected<void, std::string> create_web_view(app::Application& application, app::Window& window,
                                                 bridge::Bridge& page_bridge,
                                                 WebViewSettings settings);

}  // namespace quorvane::window
