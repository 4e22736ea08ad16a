/*
 * Checks the permission manifests and the grant tables built from them. The tests read one shared
 * rule set, made for the domain quorvane.chat, and look at its commands and permissions, at its
 * default sets and at the grants it ships with. The last test passes hand-written capabilities to
 * grant_tables against the same manifests, which shows how permission names, contexts and window
 * patterns become entries per command. The literal counts and lists are the expected content, so a
 * change to the tables needs a matching change here.
 */
#include "access/access_tables.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quorvane::access {
namespace {

const AccessRules& rules() {
  // Built on the first call and kept for the whole test run, so the tests share one const rule set
  // and references into it stay valid between statements.
  static const AccessRules built = *build_access_rules("quorvane.chat");
  return built;
}

TEST(AccessTables, CarriesTwelveManifestsInByteOrder) {
  // The names are gathered in iteration order and not sorted, so the comparison also checks the
  // order the container yields. "core" comes before "core:app" because a prefix sorts ahead of the
  // longer string.
  std::vector<std::string> names;
  for (const auto& [name, manifest] : rules().manifests) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview",
                                      "core:window", "opener", "window-state"}));
}

TEST(AccessTables, CountsCommandsAndPermissions) {
  std::size_t commands = 0;
  std::size_t permissions = 0;
  for (const auto& [name, manifest] : rules().manifests) {
    permissions += manifest.permissions.size();
    for (const auto& [identifier, permission] : manifest.permissions) {
      commands += permission.allowed_commands.size();
    }
  }
  // The two totals fit together: 171 commands with one allow and one deny permission make 342, and
  // opener's allow-default-urls, which names no command, makes 343.
  EXPECT_EQ(commands, 171u);
  EXPECT_EQ(permissions, 343u);
}

TEST(AccessTables, EveryCommandHasItsAllowAndDenyPermission) {
  for (const auto& [name, manifest] : rules().manifests) {
    for (const auto& [identifier, permission] : manifest.permissions) {
      for (const auto& command : permission.allowed_commands) {
        // The identifier must follow from the command itself, with hyphens for underscores:
        // start_dragging gives allow-start-dragging.
        EXPECT_EQ(identifier, permission_identifier("allow", command));
        const auto deny = manifest.permissions.find(permission_identifier("deny", command));
        // The ASSERT leaves the test here, so the end iterator is not dereferenced on the next
        // line.
        ASSERT_NE(deny, manifest.permissions.end()) << name << ' ' << command;
        EXPECT_EQ(deny->second.denied_commands, std::vector<std::string>{command});
        // A permission that allows a command carries no scope of its own; scope comes from a
        // separate permission such as allow-default-urls.
        EXPECT_FALSE(permission.allow_scope || permission.deny_scope) << identifier;
      }
    }
  }
}

TEST(AccessTables, SamplePermissionIdentifiers) {
  struct Case {
    std::string manifest, identifier, command;
    bool allows;
  };
  for (const Case& c : std::vector<Case>{
           {"core:window", "allow-start-dragging", "start_dragging", true},
           {"core:window", "deny-set-title-bar-style", "set_title_bar_style", false},
           {"core:app", "allow-fetch-data-store-identifiers", "fetch_data_store_identifiers", true},
           {"core:menu", "deny-set-as-help-menu-for-nsapp", "set_as_help_menu_for_nsapp", false},
           {"window-state", "allow-save-window-state", "save_window_state", true},
           {"opener", "deny-reveal-item-in-dir", "reveal_item_in_dir", false},
       }) {
    const auto& permissions = rules().manifests.at(c.manifest).permissions;
    const auto found = permissions.find(c.identifier);
    ASSERT_NE(found, permissions.end()) << c.identifier;
    // The flag picks which list must hold the command, and the command must be the sole entry
    // there.
    EXPECT_EQ(c.allows ? found->second.allowed_commands : found->second.denied_commands,
              std::vector<std::string>{c.command});
  }
}

TEST(AccessTables, OpenerDefaultUrlsCarriesFourScopeEntries) {
  const auto& opener = rules().manifests.at("opener");
  const Permission& urls = opener.permissions.at("allow-default-urls");
  // With both command lists empty this permission adds nothing but scope. Its entries reach a
  // command through the scope reference of a grant entry, as the grant tests below check.
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allow_scope);
  // JSON arrays compare element by element, so the order of the four entries counts as well as
  // their content.
  EXPECT_EQ(nlohmann::json(*urls.allow_scope),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},
                                       {"url":"https://*"}])"));
  EXPECT_FALSE(urls.deny_scope);
}

TEST(AccessTables, DefaultSetsInListedOrder) {
  struct Case {
    std::string manifest;
    std::vector<std::string> members;
  };
  // "core" lists the default sets of other manifests by full name, while the other manifests list
  // their own permissions by bare identifier.
  for (const Case& c : std::vector<Case>{
           {"core",
            {"core:path:default", "core:event:default", "core:window:default",
             "core:webview:default", "core:app:default", "core:image:default",
             "core:resources:default", "core:menu:default", "core:tray:default"}},
           {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
           {"core:webview",
            {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
             "allow-internal-toggle-devtools"}},
           {"core:path",
            {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
             "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
           {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
           {"window-state", {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
       }) {
    const auto& set = rules().manifests.at(c.manifest).default_set;
    EXPECT_EQ(set.identifier, "default");
    EXPECT_EQ(set.members, c.members) << c.manifest;
  }
  // The window set is long, so its size and its two ends stand in for the full list; the menu set
  // is checked by size alone.
  const auto& window = rules().manifests.at("core:window").default_set.members;
  ASSERT_EQ(window.size(), 28u);
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(rules().manifests.at("core:menu").default_set.members.size(), 22u);
}

TEST(AccessTables, DefaultSetMembersExist) {
  for (const auto& [name, manifest] : rules().manifests) {
    // The members of "core" are default sets such as core:path:default, not permissions of its
    // own, so the lookup below would fail for them.
    if (name == "core") continue;
    for (const auto& member : manifest.default_set.members) {
      EXPECT_TRUE(manifest.permissions.contains(member)) << name << ' ' << member;
    }
  }
}

TEST(AccessTables, GrantOnlyOpenUrlWithinTheDefaultUrlsToTheServicesPagesInTheMainWindow) {
  const GrantTables& grants = rules().grants;
  ASSERT_EQ(grants.allowed.size(), 1u);
  // The key joins the feature and the command in its underscore form. A "core:" prefix is dropped,
  // so core:window:allow-title ends up under plugin:window|title.
  const auto& entries = grants.allowed.at("plugin:opener|open_url");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].context, GrantContext{LocalContext{}});
  EXPECT_EQ(entries[1].context, GrantContext{RemoteContext{"https://*.quorvane.chat/*"}});
  for (const GrantEntry& entry : entries) {
    EXPECT_EQ(entry.window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(entry.webview_patterns.empty());
    // The reference is the key into command_scopes below. Both contexts point to number 1, so they
    // share one scope.
    EXPECT_EQ(entry.scope_reference, 1u);
  }
  EXPECT_TRUE(grants.denied.empty());
  ASSERT_EQ(grants.command_scopes.size(), 1u);
  const ScopeEntries& scope = grants.command_scopes.at(1);
  EXPECT_EQ(scope.allow, (std::vector<nlohmann::json>{{{"url", "mailto:*"}},
                                                      {{"url", "tel:*"}},
                                                      {{"url", "http://*"}},
                                                      {{"url", "https://*"}}}));
  EXPECT_TRUE(scope.deny.empty());
  EXPECT_TRUE(grants.feature_scopes.empty());
  EXPECT_FALSE(grants.check_application_commands);
}

TEST(AccessTables, CapabilitiesBecomeEntriesPerCommandAndContextWithTheirFeaturesScope) {
  const std::vector<GrantContext> contexts{LocalContext{}, RemoteContext{"https://a.example/*"}};
  // The first capability mixes an allow, a deny, a scope-only permission and a permission of
  // another feature, under two contexts. The second repeats the window permission for a different
  // window.
  const auto tables = grant_tables(
      rules().manifests,
      {Capability{.permissions = {"opener:allow-open-url", "opener:deny-open-path",
                                  "opener:allow-default-urls", "core:window:allow-title"},
                  .contexts = contexts,
                  .window_patterns = {"w*"}},
       Capability{.permissions = {"core:window:allow-title"},
                  .contexts = {LocalContext{}},
                  .window_patterns = {"other"}}});
  ASSERT_TRUE(tables) << tables.error();
  // Two contexts give two entries per command, in the order of the contexts: entry 0 is the local
  // one and entry 1 the remote one.
  EXPECT_EQ(tables->allowed.at("plugin:opener|open_url").size(), 2u);
  EXPECT_EQ(tables->allowed.at("plugin:opener|open_url")[1].context, contexts[1]);
  // allow-open-url has no scope itself; the reference comes from opener:allow-default-urls in the
  // same capability.
  EXPECT_EQ(tables->allowed.at("plugin:opener|open_url")[0].scope_reference, 1u);
  EXPECT_EQ(tables->denied.at("plugin:opener|open_path").size(), 2u);
  EXPECT_EQ(tables->denied.at("plugin:opener|open_path")[0].scope_reference, std::nullopt);
  // The window feature's permissions carry no scope; both capabilities add theirs.
  const auto& title = tables->allowed.at("plugin:window|title");
  // Two contexts of the first capability plus one of the second make three entries, in capability
  // order, so title[2] belongs to the second.
  ASSERT_EQ(title.size(), 3u);
  EXPECT_EQ(title[2].window_patterns, std::vector<std::string>{"other"});
  EXPECT_EQ(title[0].scope_reference, std::nullopt);
  EXPECT_EQ(tables->command_scopes.size(), 1u);

  // The four names fail in different ways: no such permission in a known manifest, no such
  // manifest, no manifest part at all, and a permission that belongs to core:window but is asked
  // of "core".
  for (const char* unknown :
       {"opener:allow-nothing", "nowhere:allow-open-url", "allow-open-url", "core:allow-title"}) {
    const auto refused = grant_tables(rules().manifests, {Capability{.permissions = {unknown}}});
    ASSERT_FALSE(refused) << unknown;
    EXPECT_EQ(refused.error(), std::string("unknown permission ") + unknown);
  }
}

}  // namespace
}  // namespace quorvane::access
