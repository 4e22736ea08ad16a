// The compiled access rules: feature manifests (which permissions exist) and
// grant tables (which pages hold them). This program grants nothing.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvane::bridge {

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

// The twelve manifests the program carries and its (empty) grant tables.
AccessRules build_access_rules();

}  // namespace quorvane::bridge
