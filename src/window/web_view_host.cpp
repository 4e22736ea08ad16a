#include "window/web_view_host.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ranges>

#include "app/app_directories.hpp"
#include "app/build_config.hpp"
#include "app/profile_files.hpp"
#include "bridge/bridge.hpp"
#include "bridge/bridge_scripts.hpp"
#include "bridge/ipc_protocol.hpp"
#include "bridge/page_events.hpp"
#include "platform/cookie_store.hpp"
#include "web/url.hpp"
#include "window/page_permissions.hpp"
#include "window/web_view_events.hpp"

namespace quorvane::window {
namespace {

constexpr std::string_view disabled_features_argument =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
// This flag and the proxy one are both written by browser_arguments and looked for by
// meaning_of_browser_arguments, so one spelling has to serve both.
constexpr std::string_view autoplay_argument = "--autoplay-policy=no-user-gesture-required";
constexpr std::string_view proxy_argument = "--proxy-server=";

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Scripts of every top-level document, in the order they must run: the
// bridge's, the features' in registration order, then the web view's own.
std::vector<platform::InitializationScript> initialization_scripts(
    const app::Application& application, const WebViewSettings& settings,
    const bridge::Bridge& page_bridge, std::string_view window_label) {
  std::vector<platform::InitializationScript> scripts;
  scripts.push_back({.source = bridge::host_message_script()});
  const auto& configuration = application.description().configuration;
  for (auto& source :
       bridge::bridge_scripts({.invoke_key = page_bridge.invoke_key().text(),
                               .window_label = std::string(window_label),
                               .webview_label = settings.label,
                               .secure_page_protocols = settings.secure_page_protocols,
                               .freeze_prototype = configuration.freeze_prototype})) {
    scripts.push_back({.source = std::move(source)});
  }
  for (const auto& feature : application.features()) {
    // A feature without a page script leaves no empty entry behind.
    if (feature.page_script) scripts.push_back({.source = *feature.page_script});
  }
  std::ranges::copy(settings.scripts, std::back_inserter(scripts));
  return scripts;
}

// A private web view keeps nothing on disk, so it has no profile folders.
std::expected<std::optional<app::WebViewProfile>, std::string> profile_of(
    const app::Application& application, const WebViewSettings& settings) {
  // This is a success that holds nothing, not an error: create_web_view passes its error check and
  // later tests the inner optional to leave out folders, file checks and stored permissions.
  if (settings.private_mode) return std::nullopt;
  return app::web_view_profile(application.description().configuration.identifier,
                               settings.data_folder);
}

// The profile's files the program names itself: the engine's cookie store
// and the remembered permission answers. A damaged one is moved aside before
// the engine or the answers' reader opens it, so that a new one is started.
void set_aside_damaged_profile_files(const std::filesystem::path& data_folder) {
  const std::vector<app::OwnedFile> files{
      {.path = data_folder / platform::cookie_store_name, .format = app::StoreFormat::sqlite},
      {.path = data_folder / permissions_file_name, .format = app::StoreFormat::json_object},
  };
  // One time, cut to whole seconds, serves both files.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The notes are only printed; moving a file aside does not stop the web view from being made.
  for (const auto& note : app::set_aside_damaged_files(files, now)) {
    std::fprintf(stderr, "quorvane: %s\n", note.c_str());
  }
}

}  // namespace

std::expected<platform::ProxySetting, std::string> proxy_setting(std::string_view proxy_url) {
  auto url = web::parse_url(proxy_url);
  // An address that does not parse and one with another scheme, such as "https", give the same
  // error text.
  if (!url || (url->scheme() != "http" && url->scheme() != "socks5")) {
    return std::unexpected("Invalid proxy url");
  }
  // The port is carried as text, and is empty when the parsed URL holds none.
  return platform::ProxySetting{.kind = url->scheme() == "http"
                                            ? platform::ProxySetting::Kind::http
                                            : platform::ProxySetting::Kind::socks5,
                                .host = std::string(url->host()),
                                .port = url->port() ? std::to_string(*url->port()) : std::string()};
}

std::string browser_arguments(const WebViewSettings& settings,
                              const std::optional<platform::ProxySetting>& proxy) {
  if (settings.additional_browser_arguments) return *settings.additional_browser_arguments;
  std::string arguments(disabled_features_argument);
  if (settings.autoplay) arguments.append(" ").append(autoplay_argument);
  if (proxy) {
    arguments.append(" ").append(proxy_argument);
    arguments.append(proxy->kind == platform::ProxySetting::Kind::http ? "http://" : "socks5://");
    arguments.append(proxy->host).append(":").append(proxy->port);
  }
  return arguments;
}

ArgumentMeaning meaning_of_browser_arguments(std::string_view arguments) {
  ArgumentMeaning meaning;
  // Splitting on single spaces makes two spaces in a row yield an empty word, which matches
  // neither flag. Autoplay needs the whole word to match, while the proxy flag is known by its
  // start. When several proxy flags can be read, the last one wins.
  for (auto word : arguments | std::views::split(' ')) {
    const std::string_view argument(word.begin(), word.end());
    if (argument == autoplay_argument) meaning.autoplay = true;
    if (argument.starts_with(proxy_argument)) {
      // A proxy value that cannot be read is passed over and keeps what an earlier flag set,
      // whereas a bad settings.proxy_url makes create_web_view fail.
      if (auto proxy = proxy_setting(argument.substr(proxy_argument.size()))) {
        meaning.proxy = std::move(*proxy);
      }
    }
  }
  return meaning;
}

std::string language_tag_from_locale(std::string_view locale) {
  // The cut comes before the test for "C", so "C.UTF-8" becomes "C" and gives "en-US". When
  // neither mark is present, find_first_of returns npos and the whole text stays.
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return "en-US";
  std::string tag(locale);
  std::ranges::replace(tag, '_', '-');
  return tag;
}

platform::MissingRuntimeNotice missing_runtime_notice() {
  if constexpr (app::build_config::web_engine == app::build_config::WebEngine::webview2) {
    return {.before_link =
                "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it "
                "from ",
            .link = std::string(app::build_config::runtime_download_url),
            .after_link =
                "\n\nYou may have it installed on another user account, but it is not "
                "available for this one.\n"};
  }
  const std::string package(app::build_config::runtime_package);
  return {.before_link =
              "Could not find the WebKitGTK 4.1 web engine.\n\nMake sure its Debian "
              "package " +
              package + " is installed (sudo apt install " + package + "), or find it at ",
          .link = std::string(app::build_config::runtime_download_url),
          .after_link =
              "\n\nThe engine's own programs (WebKitWebProcess and "
              "WebKitNetworkProcess) come with that package and must be there too.\n"};
}

platform::PageProtocolResponse host_protocol_response(std::string_view request_uri) {
  auto url = web::parse_url(request_uri);
  // A request address that does not parse is named in full in the answer instead of its path.
  const std::string_view path = url ? url->path() : request_uri;
  return {.status = 500,
          .headers = {{"Content-Type", "text/plain"}},
          .body = bytes("asset not found: " + std::string(path))};
}

std::expected<void, std::string> require_web_runtime(platform::Port& port) {
  if (port.web_runtime_available()) return {};
  port.show_missing_runtime_dialog(missing_runtime_notice());
  return std::unexpected(std::string(missing_runtime_error));
}

std::expected<void, std::string> create_web_view(app::Application& application, app::Window& window,
                                                 bridge::Bridge& page_bridge,
                                                 WebViewSettings settings) {
  platform::Port& port = application.port();
  auto profile = profile_of(application, settings);
  if (!profile) return std::unexpected(profile.error());

  std::vector<std::pair<std::string, platform::PageProtocolHandler>> protocols;
  protocols.emplace_back(bridge::ipc_protocol,
                         page_bridge.ipc_protocol_handler(application, settings.label));
  protocols.emplace_back(bridge::own_page_protocol,
                         [](const platform::PageProtocolRequest& request,
                            const platform::PageProtocolResponder& respond) {
                           respond(host_protocol_response(request.uri));
                         });

  if (auto runtime = require_web_runtime(port); !runtime) return runtime;

  std::optional<platform::ProxySetting> proxy;
  if (settings.proxy_url) {
    auto parsed = proxy_setting(*settings.proxy_url);
    if (!parsed) return std::unexpected(parsed.error());
    proxy = std::move(*parsed);
  }
  // Given browser arguments replace the settings' autoplay and proxy, as
  // they replace the argument text they would be written into.
  const ArgumentMeaning arguments =
      settings.additional_browser_arguments
          ? meaning_of_browser_arguments(*settings.additional_browser_arguments)
          : ArgumentMeaning{.autoplay = settings.autoplay, .proxy = proxy};

  const std::string label = settings.label;
  std::shared_ptr<WebProcessRecovery> recovery;
  std::shared_ptr<LoadFailureRecovery> load_recovery;
  if (settings.page_recovery) {
    // The page comes back only where the navigation would have stayed.
    const std::function<bool(const web::Url&)> keeps_inside =
        [&application, label, handler = settings.navigation_handler](const web::Url& url) {
          return (!handler || handler(url, [](std::string_view) {})) &&
                 application.features_allow_navigation(label, url.href());
        };
    recovery = std::make_shared<WebProcessRecovery>(port, *settings.page_recovery, keeps_inside);
    load_recovery =
        std::make_shared<LoadFailureRecovery>(port, *settings.page_recovery, keeps_inside);
  }
  platform::WebViewSpec spec{
      .label = label,
      .address = settings.address,
      .data_folder = *profile ? std::optional((*profile)->data) : std::nullopt,
      .cache_folder = *profile ? std::optional((*profile)->cache) : std::nullopt,
      .scripts = initialization_scripts(application, settings, page_bridge, window.label()),
      .page_protocols = std::move(protocols),
      .page_load =
          [&application, label, recovery, load_recovery](platform::PageLoadEvent event,
                                                         std::string_view url) {
            if (recovery && event == platform::PageLoadEvent::started) {
              recovery->on_page_started(url);
              load_recovery->on_page_started(url);
            }
            application.notify_page_load(label, url, event);
          },
      .title_changed = [&application, label](
                           std::string_view title) { application.notify_page_title(label, title); },
      .page_message = page_bridge.page_message_handler(application, label),
      // A see-through web view shows the window beneath it.
      .background =
          settings.transparent ? std::optional(platform::Rgba{0, 0, 0, 0}) : settings.background,
      .browser_arguments = browser_arguments(settings, proxy),
      .proxy = arguments.proxy,
      .user_agent = settings.user_agent,
      .language = language_tag_from_locale(port.user_locale()),
      .file_drop = settings.file_drop,
      .visible = settings.visible,
      .focused = settings.focused,
      .zoom_keys = settings.zoom_keys,
      .browser_accelerator_keys = settings.browser_accelerator_keys,
      .default_context_menus = settings.default_context_menus,
      .developer_tools = settings.developer_tools,
      .scripts_enabled = !settings.scripts_disabled,
      .swipe_navigation = settings.swipe_navigation,
      .autoplay = arguments.autoplay,
      .clipboard_read = settings.clipboard_read,
      .private_mode = settings.private_mode,
  };
  if (recovery) {
    spec.web_process_ended = [recovery, load_recovery](platform::WebProcessEnd end) {
      load_recovery->on_process_ended();
      recovery->on_process_ended(end);
    };
    spec.load_failed = [load_recovery](const platform::LoadFailure& failure) {
      return load_recovery->on_load_failed(failure);
    };
  }
  if (settings.navigation_handler) {
    spec.navigation = [&application, label, handler = std::move(settings.navigation_handler)](
                          const platform::NavigationRequest& request) {
      return decide_navigation(application, label, handler, request);
    };
    spec.top_level_block_rules = std::move(settings.navigation_block_rules);
  }

  if (*profile) {
    set_aside_damaged_profile_files((*profile)->data);
    spec.permissions = std::make_shared<PermissionFile>((*profile)->data / permissions_file_name);
  }
  spec.download_destination = unique_download_path;
  auto web_view = port.create_web_view(window.native(), spec);
  if (!web_view) return std::unexpected(web_view.error());
  if (recovery) {
    recovery->attach(**web_view);
    load_recovery->attach(**web_view);
  }
  window.attach_web_view(label, std::move(*web_view));
  bridge::emit_event(application, {}, "host://webview-created", {{"label", label}});
  return {};
}

}  // namespace quorvane::window
