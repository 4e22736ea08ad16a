// The compiled access rules: feature manifests (which permissions exist) and
// grant tables (which pages hold them). The only grant lets the service's
// own pages in the main window hand web, mail and telephone links to the
// desktop's default handler.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::access {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allow_scope;
  std::optional<std::vector<nlohmann::json>> deny_scope;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;
};

struct FeatureManifest {
  PermissionSet default_set;
  std::map<std::string, Permission, std::less<>> permissions;
};

// Keyed by manifest name ("core", "core:window", "opener", ...) in byte order.
using FeatureManifests = std::map<std::string, FeatureManifest, std::less<>>;

struct LocalContext {
  friend bool operator==(const LocalContext&, const LocalContext&) = default;
};
struct RemoteContext {
  std::string url_pattern;
  friend bool operator==(const RemoteContext&, const RemoteContext&) = default;
};
using GrantContext = std::variant<LocalContext, RemoteContext>;

struct GrantEntry {
  GrantContext context;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_reference;
};

struct ScopeEntries {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct GrantTables {
  // Keyed by the full command string, "plugin:window|start_dragging".
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  std::map<std::uint64_t, ScopeEntries> command_scopes;
  std::map<std::string, ScopeEntries, std::less<>> feature_scopes;
  // When true, application commands from local pages are checked too.
  bool check_application_commands = false;
};

struct AccessRules {
  FeatureManifests manifests;
  GrantTables grants;
};

// "allow-" or "deny-" and the command name with "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The feature name a manifest's commands carry in command strings: the
// shell's built-in manifests drop their "core:" ("core:window" → "window").
std::string_view feature_name_of_manifest(std::string_view manifest_name);

// A set of permissions held by the pages of some contexts in some windows.
struct Capability {
  // Named from outside their manifest: "opener:allow-open-url".
  std::vector<std::string> permissions;
  std::vector<GrantContext> contexts;
  std::vector<std::string> window_patterns;
};

// The grant tables that the capabilities give: an entry per allowed or
// denied command and context; the scope entries of a capability's
// permissions of one feature attach to every command it grants that feature.
// Fails on a permission no manifest has.
std::expected<GrantTables, std::string> grant_tables(const FeatureManifests& manifests,
                                                     const std::vector<Capability>& capabilities);

// The service's own pages: the chat page's origin, which the access rules
// count as local, and the service's subdomains over https.
std::vector<GrantContext> service_contexts(std::string_view service_domain);

// The twelve manifests the program carries, and its one grant: the
// service's own pages in the main window may open web, mail and telephone
// addresses.
std::expected<AccessRules, std::string> build_access_rules(std::string_view service_domain);

}  // namespace quorvane::access
