// The opener feature: the page commands open_url, open_path and
// reveal_item_in_dir, checked against the scope entries their grant carries,
// and the link-click script that turns new-window and modified clicks on
// web, mail and telephone links into open_url calls. The service's own pages
// hold open_url within web, mail and telephone addresses; no page holds the
// other two.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/access_tables.hpp"
#include "app/application.hpp"
#include "bridge/bridge.hpp"
#include "web/glob.hpp"

namespace quorvane::integration {

// Which application a scope entry admits: absent or null only no
// application, true any, false none, a string exactly that one.
struct ApplicationRule {
  enum class Kind { none_named, any, never, exactly };
  Kind kind = Kind::none_named;
  std::string name;
  bool admits(const std::optional<std::string>& application) const;
};

struct UrlScopeEntry {
  web::GlobPattern url;
  ApplicationRule application;
};

// The pattern may start with a base-directory variable (see
// resolve_base_directory); it is resolved when a call is checked.
struct PathScopeEntry {
  std::string path;
  ApplicationRule application;
};

using OpenerScopeEntry = std::variant<UrlScopeEntry, PathScopeEntry>;

// A scope entry as the access rules carry it: {"url": …} or {"path": …},
// with an optional "app".
std::expected<OpenerScopeEntry, std::string> parse_opener_scope_entry(const nlohmann::json& value);

struct OpenerScope {
  std::vector<OpenerScopeEntry> allow;
  std::vector<OpenerScopeEntry> deny;
};

// The command scope first, then the feature-wide scope. An entry that does not
// convert fails the whole scope with its error: a broken deny entry must not
// let through what it was meant to stop.
std::expected<OpenerScope, std::string> opener_scope(const access::ScopeEntries& command,
                                                     const access::ScopeEntries& global);

// "$APPCONFIG", "$APPLOCALDATA", "$HOME" or "$TEMP" at the start of a
// pattern stands for that folder: the application's configuration and local
// data directories, the user's home and the temporary folder.
std::expected<std::string, std::string> resolve_base_directory(std::string_view pattern,
                                                               std::string_view identifier);

// "Not allowed to open url <url>[ with <application>]" when refused.
std::expected<void, std::string> check_url(const OpenerScope& scope, std::string_view url,
                                           const std::optional<std::string>& application);

// "Not allowed to open path <path>[ with <application>]" when refused.
std::expected<void, std::string> check_path(const OpenerScope& scope, std::string_view path,
                                            const std::optional<std::string>& application,
                                            std::string_view identifier,
                                            bool require_literal_leading_dot);

// The opener feature, registered third; its link-click script runs in every
// top-level document. The bridge's access rules give each call its scopes.
app::Feature opener_feature(const std::shared_ptr<const bridge::Bridge>& page_bridge);

}  // namespace quorvane::integration
