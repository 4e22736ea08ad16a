// Which page may run which command: every call a page makes is decided here
// before any feature sees it. The compiled grant tables hold one grant (the
// service's own pages may call open_url), so every other feature command but
// the channel-data fetch is refused.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_tables.hpp"
#include "app/application.hpp"
#include "web/url_pattern.hpp"

namespace quorvane::bridge {

// The command the bridge collects buffered channel data with; exempt from
// the access check.
inline constexpr std::string_view channel_fetch_command = "plugin:__HOST_CHANNEL__|fetch";

// A page served by the application itself or from the configured front-end
// location is local; any other origin is remote.
struct PageOrigin {
  bool local = false;
  // The calling page's full URL.
  std::string url;
};

// Where the application serves its own page protocols: the scheme is the
// protocol's name and the host "localhost" ("host://localhost/...").
inline constexpr std::string_view page_protocol_host = "localhost";
inline constexpr std::string_view own_page_protocol = "host";

// Whether the page counts as local: the application's own page protocol,
// or the front-end location's scheme, host and port, or one of the web
// view's registered page protocols.
bool is_local_page(std::string_view page_url, std::string_view frontend_url,
                   const std::vector<std::string>& page_protocols);

struct FeatureCommand {
  std::string feature;
  // Between the first and the second "|"; empty without a "|".
  std::string command;
};

// "plugin:window|start_dragging" → {"window", "start_dragging"}; nothing for
// an application command.
std::optional<FeatureCommand> split_feature_command(std::string_view command_string);

// The tables never change after start-up, so any thread reads them without
// a lock. The URL pattern of a remote grant is compiled once, the first time
// a remote page asks for a command it grants: most sessions never need one,
// and compiling loads the regular-expression engine. A pattern that does not
// compile matches no page.
class AccessRulesGuard {
 public:
  explicit AccessRulesGuard(access::GrantTables grants);

  // The allow entries that match, in table order; nothing when a deny entry
  // matches or no allow entry does.
  std::optional<std::vector<access::GrantEntry>> resolve_grants(std::string_view command_string,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const PageOrigin& origin) const;

  bool check_application_commands() const;

  // The scopes the matching grants attach to a command, gathered in grant
  // order, and the feature-wide scope ("__app-acl__" for application
  // commands).
  access::ScopeEntries command_scope(const std::vector<access::GrantEntry>& grants) const;
  access::ScopeEntries feature_scope(std::string_view feature_name) const;

 private:
  bool context_matches(const access::GrantContext& context, const PageOrigin& origin) const;

  struct LazyPattern {
    std::once_flag compiled_once;
    std::optional<web::UrlPattern> compiled;
  };
  const std::optional<web::UrlPattern>& url_pattern(const std::string& source) const;

  access::GrantTables grants_;
  std::map<std::string, std::unique_ptr<LazyPattern>, std::less<>> url_patterns_;
};

// What a refused or routed call needs from the application.
struct CallRoute {
  std::string command_string;
  std::string window_label;
  std::string webview_label;
  PageOrigin origin;
};

// Decides the call: a refusal message, or the feature command handed to its
// feature (with the command name and the grants), or the application
// command handed to the application's handler (this program has none).
// `answer` is called exactly once, now or later.
void check_and_route(app::Application& application, const AccessRulesGuard& rules,
                     const CallRoute& route, app::InvokeBody payload,
                     std::vector<platform::HttpHeader> headers,
                     std::function<void(app::InvokeAnswer)> answer);

}  // namespace quorvane::bridge
