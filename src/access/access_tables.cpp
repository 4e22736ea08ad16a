#include "access/access_tables.hpp"

#include <array>
#include <ranges>
#include <string_view>

namespace quorvane::access {
namespace {

struct ManifestSource {
  std::string_view name;
  // Space-separated command names.
  std::string_view commands;
  // The commands whose allow permission is in the default set, in set order.
  std::string_view defaults;
};

constexpr std::array manifest_sources{
    ManifestSource{
        "core:app",
        "app_hide app_show bundle_type default_window_icon exit fetch_data_store_identifiers "
        "host_version identifier name register_listener remove_data_store remove_listener "
        "set_app_theme set_dock_visibility supports_multiple_windows version",
        "version name host_version identifier bundle_type register_listener remove_listener "
        "supports_multiple_windows"},
    ManifestSource{"core:event", "emit emit_to listen unlisten", "listen unlisten emit emit_to"},
    ManifestSource{"core:image", "from_bytes from_path new rgba size",
                   "new from_bytes from_path rgba size"},
    ManifestSource{
        "core:menu",
        "append create_default get insert is_checked is_enabled items new popup prepend remove "
        "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
        "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
        "new append prepend insert remove remove_at items get popup create_default "
        "set_as_app_menu set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
        "set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked "
        "set_icon"},
    ManifestSource{"core:path",
                   "basename dirname extname is_absolute join normalize resolve resolve_directory",
                   "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    ManifestSource{"core:resources", "close", "close"},
    ManifestSource{
        "core:tray",
        "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
        "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
        "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
        "set_temp_dir_path set_icon_as_template set_icon_with_as_template "
        "set_show_menu_on_left_click"},
    ManifestSource{
        "core:webview",
        "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
        "internal_toggle_devtools print reparent set_webview_auto_resize "
        "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
        "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
        "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    ManifestSource{
        "core:window",
        "activity_name available_monitors center close create current_monitor cursor_position "
        "destroy get_all_windows hide inner_position inner_size internal_toggle_maximize "
        "is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen "
        "is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible maximize "
        "minimize monitor_from_point outer_position outer_size primary_monitor "
        "request_user_attention scale_factor scene_identifier set_always_on_bottom "
        "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
        "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
        "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable "
        "set_fullscreen set_fullscreen_on_monitor set_icon set_ignore_cursor_events set_max_size "
        "set_maximizable set_min_size set_minimizable set_overlay_icon set_position "
        "set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size "
        "set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
        "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title "
        "toggle_maximize unmaximize unminimize",
        "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
        "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
        "is_maximizable is_minimizable is_closable is_visible is_enabled title current_monitor "
        "primary_monitor monitor_from_point available_monitors cursor_position theme "
        "is_always_on_top activity_name scene_identifier internal_toggle_maximize"},
    ManifestSource{"opener", "open_path open_url reveal_item_in_dir",
                   "open_url reveal_item_in_dir"},
    ManifestSource{"window-state", "filename restore_state save_window_state",
                   "filename restore_state save_window_state"},
};

// The umbrella set of the shell's built-in features.
constexpr std::array core_default_members{
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

constexpr std::string_view default_set_identifier = "default";
constexpr std::string_view opener_default_urls = "allow-default-urls";
constexpr std::string_view builtin_manifest_prefix = "core:";

// What the link-click script needs: open_url, within the web, mail and
// telephone addresses of allow-default-urls.
constexpr std::array service_page_permissions{"opener:allow-open-url", "opener:allow-default-urls"};
constexpr std::string_view main_window_label = "main";

auto words(std::string_view text) {
  return text | std::views::split(' ') |
         std::views::transform([](auto word) { return std::string_view(word); });
}

FeatureManifest manifest_from(const ManifestSource& source) {
  FeatureManifest manifest{.default_set = {.identifier = std::string(default_set_identifier)}};
  for (std::string_view command : words(source.commands)) {
    auto allow = permission_identifier("allow", command);
    manifest.permissions.emplace(
        allow, Permission{.identifier = allow, .allowed_commands = {std::string(command)}});
    auto deny = permission_identifier("deny", command);
    manifest.permissions.emplace(
        deny, Permission{.identifier = deny, .denied_commands = {std::string(command)}});
  }
  for (std::string_view command : words(source.defaults)) {
    manifest.default_set.members.push_back(permission_identifier("allow", command));
  }
  return manifest;
}

// Web, mail and telephone addresses, opened without a named application.
Permission opener_default_urls_permission() {
  std::vector<nlohmann::json> urls;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    urls.push_back(nlohmann::json{{"url", pattern}});
  }
  return Permission{.identifier = std::string(opener_default_urls), .allow_scope = std::move(urls)};
}

std::string command_string(std::string_view manifest_name, std::string_view command) {
  std::string text = "plugin:";
  text.append(feature_name_of_manifest(manifest_name)).append("|").append(command);
  return text;
}

// "opener:allow-open-url" → the manifest's name and the permission.
std::optional<std::pair<std::string_view, const Permission*>> find_permission(
    const FeatureManifests& manifests, std::string_view reference) {
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto manifest = manifests.find(reference.substr(0, colon));
  if (manifest == manifests.end()) return std::nullopt;
  const auto permission = manifest->second.permissions.find(reference.substr(colon + 1));
  if (permission == manifest->second.permissions.end()) return std::nullopt;
  return std::pair<std::string_view, const Permission*>{manifest->first, &permission->second};
}

void append(std::vector<nlohmann::json>& into,
            const std::optional<std::vector<nlohmann::json>>& from) {
  if (from) into.insert(into.end(), from->begin(), from->end());
}

void add_entries(std::map<std::string, std::vector<GrantEntry>, std::less<>>& table,
                 const std::string& command, const Capability& capability,
                 std::optional<std::uint64_t> scope_reference) {
  auto& entries = table[command];
  for (const GrantContext& context : capability.contexts) {
    entries.push_back({.context = context,
                       .window_patterns = capability.window_patterns,
                       .scope_reference = scope_reference});
  }
}

}  // namespace

std::string_view feature_name_of_manifest(std::string_view manifest_name) {
  if (manifest_name.starts_with(builtin_manifest_prefix)) {
    manifest_name.remove_prefix(builtin_manifest_prefix.size());
  }
  return manifest_name;
}

std::expected<GrantTables, std::string> grant_tables(const FeatureManifests& manifests,
                                                     const std::vector<Capability>& capabilities) {
  GrantTables tables;
  for (const Capability& capability : capabilities) {
    // Per manifest: the capability's permissions there, and their scopes.
    std::map<std::string_view, std::vector<const Permission*>> held;
    for (std::string_view reference : capability.permissions) {
      const auto found = find_permission(manifests, reference);
      if (!found) return std::unexpected("unknown permission " + std::string(reference));
      held[found->first].push_back(found->second);
    }
    for (const auto& [manifest_name, permissions] : held) {
      ScopeEntries scope;
      for (const Permission* permission : permissions) {
        append(scope.allow, permission->allow_scope);
        append(scope.deny, permission->deny_scope);
      }
      std::optional<std::uint64_t> scope_reference;
      if (!scope.allow.empty() || !scope.deny.empty()) {
        scope_reference = tables.command_scopes.size() + 1;
        tables.command_scopes.emplace(*scope_reference, std::move(scope));
      }
      for (const Permission* permission : permissions) {
        for (const auto& command : permission->allowed_commands) {
          add_entries(tables.allowed, command_string(manifest_name, command), capability,
                      scope_reference);
        }
        for (const auto& command : permission->denied_commands) {
          add_entries(tables.denied, command_string(manifest_name, command), capability,
                      std::nullopt);
        }
      }
    }
  }
  return tables;
}

std::vector<GrantContext> service_contexts(std::string_view service_domain) {
  return {LocalContext{}, RemoteContext{"https://*." + std::string(service_domain) + "/*"}};
}

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier += '-';
  for (char c : command) identifier += c == '_' ? '-' : c;
  return identifier;
}

std::expected<AccessRules, std::string> build_access_rules(std::string_view service_domain) {
  AccessRules rules;
  rules.manifests.emplace(
      "core", FeatureManifest{.default_set = {.identifier = std::string(default_set_identifier),
                                              .members = {core_default_members.begin(),
                                                          core_default_members.end()}}});
  for (const auto& source : manifest_sources) {
    auto manifest = manifest_from(source);
    if (source.name == "opener") {
      manifest.permissions.emplace(opener_default_urls, opener_default_urls_permission());
      manifest.default_set.members.emplace_back(opener_default_urls);
    }
    rules.manifests.emplace(source.name, std::move(manifest));
  }
  auto grants = grant_tables(
      rules.manifests,
      {Capability{.permissions = {service_page_permissions.begin(), service_page_permissions.end()},
                  .contexts = service_contexts(service_domain),
                  .window_patterns = {std::string(main_window_label)}}});
  if (!grants) return std::unexpected(grants.error());
  rules.grants = std::move(*grants);
  return rules;
}

}  // namespace quorvane::access
