/*
 * Checks how a page's command is allowed or refused and then routed, from the page's URL down to
 * the answer it gets. The first tests take the steps alone: telling local pages from remote ones,
 * splitting a command string, matching grants and gathering scopes. The CheckAndRoute fixture then
 * builds an application on a fake port and sends whole calls through check_and_route, with the
 * application's own grant tables or with tables made by the test. The last tests look at the
 * shipped grants and the built-in feature list. Tests that need remote URL patterns to match skip
 * themselves without ICU.
 */
#include "bridge/access_control.hpp"

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "support/fake_port.hpp"
#include "web/needs_icu.hpp"

namespace quorvane::bridge {
namespace {

// The service address that pages are compared with: its scheme, host and port decide what is
// local, its path does not.
constexpr std::string_view chat = "https://quorvane.chat/chat";

TEST(IsLocalPage, TheServiceItselfAndOurOwnProtocolsAreLocal) {
  const std::vector<std::string> protocols{"ipc", "host"};
  struct Case {
    std::string url;
    bool local;
  };
  for (const Case& c : std::vector<Case>{
           {"https://quorvane.chat/chat", true},
           {"https://quorvane.chat/other?x#y", true},
           {"https://quorvane.chat:443/chat", true},
           {"https://quorvane.chat:8443/chat", false},
           {"http://quorvane.chat/chat", false},
           {"https://app.quorvane.chat/chat", false},
           {"https://accounts.google.com/", false},
           {"host://localhost/index.html", true},
           {"ipc://localhost/x", true},
           {"other://localhost/x", false},
           {"host://127.0.0.1/x", false},
           {"http://host.localhost/", false},
           {"not a url", false},
       }) {
    EXPECT_EQ(is_local_page(c.url, chat, protocols), c.local) << c.url;
  }
}

TEST(SplitFeatureCommand, TakesTheFeatureAndTheCommandName) {
  struct Case {
    std::string input;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // The prefix is matched with its case, and parts after the second are dropped: plugin:a|b|c
  // gives a and b. A missing command name gives an empty string, not a missing result, so callers
  // must expect empty parts; nullopt means that the prefix itself was not there.
  for (const Case& c : std::vector<Case>{
           {"plugin:window|start_dragging", std::pair{"window", "start_dragging"}},
           {"plugin:window", std::pair{"window", ""}},
           {"plugin:a|b|c", std::pair{"a", "b"}},
           {"plugin:|x", std::pair{"", "x"}},
           {"ping", std::nullopt},
           {"Plugin:window|x", std::nullopt},
       }) {
    auto split = split_feature_command(c.input);
    // Has to be an ASSERT: with a mismatch here, the comparison below could dereference an empty
    // expected value.
    ASSERT_EQ(split.has_value(), c.expected.has_value()) << c.input;
    if (split) {
      EXPECT_EQ(std::pair(split->feature, split->command), *c.expected) << c.input;
    }
  }
}

// Makes a grant for local pages, limited by window labels. The scope is a key into the tables'
// command_scopes, and without one the grant carries no scope.
access::GrantEntry local_entry(std::vector<std::string> windows,
                               std::optional<std::uint64_t> scope = {}) {
  return {.context = access::LocalContext{},
          .window_patterns = std::move(windows),
          .scope_reference = scope};
}

// Makes a grant for remote pages whose URL fits the pattern. It is limited by webview labels and
// sets no window patterns, so a window label that fits nothing does not hinder it.
access::GrantEntry remote_entry(std::string pattern, std::vector<std::string> webviews) {
  return {.context = access::RemoteContext{std::move(pattern)},
          .webview_patterns = std::move(webviews)};
}

TEST(ResolveGrants, DenyWinsThenContextAndLabelsDecide) {
  // Remote grants match pages by URL pattern, which needs ICU.
  QUORVANE_SKIP_WITHOUT_ICU();
  access::GrantTables tables;
  // Three entries under one command show which of them are kept. For a local page in main, ma*
  // fits, the remote entry falls out by its context and other falls out by its label, so one grant
  // with scope 7 is left.
  tables.allowed["plugin:opener|open_url"] = {local_entry({"ma*"}, 7),
                                              remote_entry("https://app.quorvane.chat/*", {"main"}),
                                              local_entry({"other"})};
  tables.allowed["plugin:opener|open_path"] = {local_entry({"main"})};
  tables.denied["plugin:opener|open_path"] = {local_entry({"nothing-matches-labels"})};
  const AccessRulesGuard rules(tables);

  const PageOrigin local{.local = true, .url = std::string(chat)};
  const PageOrigin remote{.local = false, .url = "https://app.quorvane.chat/x"};
  const PageOrigin elsewhere{.local = false, .url = "https://evil.example/"};

  auto local_grants = rules.resolve_grants("plugin:opener|open_url", "main", "main", local);
  ASSERT_TRUE(local_grants);
  ASSERT_EQ(local_grants->size(), 1u);
  EXPECT_EQ(local_grants->front().scope_reference, 7u);

  // The window label x fits no pattern here; the webview label main is what lets the remote entry
  // through.
  auto remote_grants = rules.resolve_grants("plugin:opener|open_url", "x", "main", remote);
  ASSERT_TRUE(remote_grants);
  EXPECT_TRUE(std::holds_alternative<access::RemoteContext>(remote_grants->front().context));

  // Three ways to end without a grant: a page that fits no remote pattern, labels in the wrong
  // case (MAIN does not fit ma*), and a command with no entry at all. Having no entry means
  // refusal.
  EXPECT_FALSE(rules.resolve_grants("plugin:opener|open_url", "main", "main", elsewhere));
  EXPECT_FALSE(rules.resolve_grants("plugin:opener|open_url", "MAIN", "MAIN", local));
  EXPECT_FALSE(rules.resolve_grants("plugin:opener|reveal_item_in_dir", "main", "main", local));
  // A deny entry looks only at the page, so its label patterns do not save the call.
  EXPECT_FALSE(rules.resolve_grants("plugin:opener|open_path", "main", "main", local));
}

TEST(ResolveGrants, RemoteGrantsMatchThePageUrlByUrlPattern) {
  QUORVANE_SKIP_WITHOUT_ICU();
  access::GrantTables tables;
  // The star in the host may span several labels, so a.b.quorvane.chat fits, but the dot after it
  // is required, so the bare domain does not. :room takes one path segment, which refuses
  // /rooms/42/more. {help.}? makes the subdomain optional, and (en|de) leaves out fr. The last
  // pattern has an unclosed group: it grants nothing, not even to a page with the same text, and
  // the entries beside it go on working.
  tables.allowed["plugin:opener|open_url"] = {
      remote_entry("https://*.quorvane.chat/rooms/:room", {"main"}),
      remote_entry("https://{help.}?quorvane.chat/docs/index.html?lang=(en|de)", {"main"}),
      remote_entry("https://broken.example/(", {"main"}),
  };
  tables.denied["plugin:opener|open_url"] = {remote_entry("https://blocked.quorvane.chat/*", {})};
  const AccessRulesGuard rules(tables);
  struct Case {
    std::string page;
    bool granted;
  };
  for (const Case& c : std::vector<Case>{
           {"https://app.quorvane.chat/rooms/42", true},
           {"https://a.b.quorvane.chat/rooms/42#top", true},
           {"https://quorvane.chat/rooms/42", false},
           {"https://app.quorvane.chat/rooms/42/more", false},
           {"http://app.quorvane.chat/rooms/42", false},
           {"https://app.quorvane.chat:8443/rooms/42", false},
           {"https://app.quorvane.chat.evil.example/rooms/42", false},
           {"https://help.quorvane.chat/docs/index.html?lang=de", true},
           {"https://quorvane.chat/docs/index.html?lang=en", true},
           {"https://quorvane.chat/docs/index.html?lang=fr", false},
           {"https://blocked.quorvane.chat/rooms/1", false},
           {"https://broken.example/(", false},
           {"not a url", false},
       }) {
    const PageOrigin origin{.local = false, .url = c.page};
    EXPECT_EQ(rules.resolve_grants("plugin:opener|open_url", "main", "main", origin).has_value(),
              c.granted)
        << c.page;
  }
  // A remote entry never grants a local page, whatever its URL.
  EXPECT_FALSE(rules.resolve_grants("plugin:opener|open_url", "main", "main",
                                    {.local = true, .url = "https://app.quorvane.chat/rooms/42"}));
}

TEST(ResolveGrants, ScopesAreGatheredInGrantOrder) {
  access::GrantTables tables;
  tables.command_scopes[1] = {.allow = {nlohmann::json{{"url", "a"}}}, .deny = {}};
  tables.command_scopes[2] = {.allow = {nlohmann::json{{"url", "b"}}},
                              .deny = {nlohmann::json{{"url", "c"}}}};
  tables.feature_scopes["opener"] = {.allow = {nlohmann::json{{"url", "d"}}}, .deny = {}};
  tables.feature_scopes["__app-acl__"] = {.allow = {nlohmann::json{{"url", "e"}}}, .deny = {}};
  const AccessRulesGuard rules(tables);
  // The grants come in the order 2, none, 1, and the allow list is b, then a: scopes follow the
  // grants passed in, not their numbers. The grant without a scope reference adds nothing, and the
  // one deny entry comes from scope 2.
  const access::ScopeEntries scope =
      rules.command_scope({local_entry({}, 2), local_entry({}), local_entry({}, 1)});
  EXPECT_EQ(nlohmann::json(scope.allow), nlohmann::json::parse(R"([{"url":"b"},{"url":"a"}])"));
  EXPECT_EQ(nlohmann::json(scope.deny), nlohmann::json::parse(R"([{"url":"c"}])"));
  EXPECT_EQ(nlohmann::json(rules.feature_scope("opener").allow),
            nlohmann::json::parse(R"([{"url":"d"}])"));
  // An empty feature name reads the scope kept under __app-acl__. A name with no stored scope,
  // such as window below, gives empty lists instead of an error.
  EXPECT_EQ(nlohmann::json(rules.feature_scope("").allow),
            nlohmann::json::parse(R"([{"url":"e"}])"));
  EXPECT_TRUE(rules.feature_scope("window").allow.empty());
}

// Gives each test a newly built application and a route() helper that turns the answer to a call
// into one line of text. The received field shows whether the echo handler ran and what it was
// given.
class CheckAndRoute : public ::testing::Test {
 protected:
  // The program's features and the shell's built-in ones, with a feature
  // that echoes what it received.
  std::unique_ptr<app::Application> build() {
    app::ApplicationBuilder builder;
    app::Feature echo{.name = "echo"};
    echo.commands.emplace("say", [this](app::Application&, const app::CommandInvocation& call) {
      // Puts the command, both labels and the numbers of grants and headers into one string, so a
      // single comparison shows that all of them came through the routing.
      received = call.command + " " + call.window_label + " " + call.webview_label + " " +
                 std::to_string(call.grants.size()) + " " + std::to_string(call.headers.size());
      call.answer(nlohmann::json("said"));
    });
    // Kept in a local because the channel feature's bridge and the built-in features are made from
    // it before the last line moves it into the build. Moving it earlier would leave them a
    // moved-from description.
    auto description = app::build_app_description();
    builder.feature(std::move(echo))
        .feature(channel_feature(std::make_shared<Bridge>(description)));
    for (auto& feature : builtin_features(description.access_rules))
      builder.feature(std::move(feature));
    return std::move(*builder.build(port, std::move(description)));
  }

  // Sends one call as the main window, with one header, and returns "ok" with the JSON or "error"
  // with the message. The callback writes to a local by reference, so the answer has to come
  // before check_and_route returns; "(no answer)" remains if the callback was not called.
  std::string route(const AccessRulesGuard& rules, std::string command, bool local) {
    std::string answered = "(no answer)";
    check_and_route(*application, rules,
                    {.command_string = std::move(command),
                     .window_label = "main",
                     .webview_label = "main",
                     .origin = {.local = local,
                                .url = local ? std::string(chat) : "https://app.quorvane.chat/"}},
                    nlohmann::json::object(), {{"X-Test", "1"}},
                    [&answered](app::InvokeAnswer answer) {
                      answered = answer ? "ok " + std::get<nlohmann::json>(*answer).dump()
                                        : "error " + answer.error().get<std::string>();
                    });
    return answered;
  }

  // Must be declared before application, whose initialiser calls build() and hands this port to
  // the builder. Members are initialised in the order of their declaration.
  testing::FakePort port;
  std::unique_ptr<app::Application> application = build();
  std::string received;
};

TEST_F(CheckAndRoute, TheProgramsTablesRefuseEveryFeatureCommandButOpenUrl) {
  QUORVANE_SKIP_WITHOUT_ICU();
  const AccessRulesGuard rules(application->description().access_rules.grants);
  struct Case {
    std::string command;
    bool local;
    std::string answer;
  };
  // The text tells how far a call came: "not allowed by ACL" means that the access check stopped
  // it, "not found" that it passed and had nowhere to go. So ping passes from a local page without
  // a grant but is refused from a remote one. The channel fetch passes even from a remote page and
  // fails later, for want of its header.
  for (const Case& c : std::vector<Case>{
           {"plugin:window|start_dragging", true,
            "error Command plugin:window|start_dragging not allowed by ACL"},
           {"plugin:opener|open_path", true,
            "error Command plugin:opener|open_path not allowed by ACL"},
           // Granted, so routed: this application has no opener feature.
           {"plugin:opener|open_url", true, "error plugin opener not found"},
           {"plugin:opener|open_url", false, "error plugin opener not found"},
           {"plugin:event|listen", false, "error Command plugin:event|listen not allowed by ACL"},
           {"plugin:window", true, "error Command plugin:window not allowed by ACL"},
           {"plugin:echo|say", true, "error Command plugin:echo|say not allowed by ACL"},
           {"ping", true, "error Command ping not found"},
           {"ping", false, "error Command ping not allowed by ACL"},
           {"plugin:__HOST_CHANNEL__|fetch", false, "error missing channel id header"},
       }) {
    EXPECT_EQ(route(rules, c.command, c.local), c.answer) << c.command;
  }
  // The echo feature does exist in this application, so an empty string shows that the check came
  // before the handler.
  EXPECT_EQ(received, "");
}

TEST_F(CheckAndRoute, GrantedCommandsReachTheirFeature) {
  access::GrantTables tables;
  // Grants for an unknown command, an unknown feature and an unavailable window command as well,
  // so that the errors for local pages below come from the routing and not from the access check.
  for (const char* command :
       {"plugin:echo|say", "plugin:echo|shout", "plugin:missing|x", "plugin:window|minimize"}) {
    tables.allowed[command] = {local_entry({"main"})};
  }
  const AccessRulesGuard rules(tables);
  EXPECT_EQ(route(rules, "plugin:echo|say", true), "ok \"said\"");
  // One matching grant and the X-Test header make the two ones at the end.
  EXPECT_EQ(received, "say main main 1 1");
  EXPECT_EQ(route(rules, "plugin:echo|shout", true), "error Command shout not found");
  EXPECT_EQ(route(rules, "plugin:missing|x", true), "error plugin missing not found");
  EXPECT_EQ(route(rules, "plugin:window|minimize", true),
            "error window|minimize is not available in this program");
  // The grant is for local pages, so the call that has just worked is refused when the page is
  // remote.
  EXPECT_EQ(route(rules, "plugin:echo|say", false),
            "error Command plugin:echo|say not allowed by ACL");
}

TEST_F(CheckAndRoute, TheApplicationCommandFlagChecksLocalPagesToo) {
  access::GrantTables tables;
  // Without this flag a local ping ends in "not found", as in the program's own tables above. With
  // it, an application command needs a grant too, and this table has none.
  tables.check_application_commands = true;
  const AccessRulesGuard rules(tables);
  EXPECT_EQ(route(rules, "ping", true), "error Command ping not allowed by ACL");
}

// The program's one grant, as the pages it meets are classified and matched.
TEST(ShippedGrants, OpenUrlForTheServicesOwnPagesInTheMainWindowOnly) {
  QUORVANE_SKIP_WITHOUT_ICU();
  const AccessRulesGuard rules(access::build_access_rules("quorvane.chat")->grants);
  const std::vector<std::string> protocols{"ipc", "host"};
  // Classifies the page first and passes the result on, so a page may be granted through a local
  // or a remote entry, whichever fits its kind. The one label stands for both window and webview.
  const auto granted = [&](std::string_view command, const std::string& page,
                           std::string_view window = "main") {
    const PageOrigin origin{.local = is_local_page(page, chat, protocols), .url = page};
    return rules.resolve_grants(command, window, window, origin).has_value();
  };
  struct Case {
    std::string page;
    bool granted;
  };
  // The lookalikes extend the domain on either side: evilquorvane.chat lacks the dot before the
  // name, and quorvane.chat.evil.example goes on after it. A page on port 8443 is not local, and
  // no remote entry takes it either.
  for (const Case& c : std::vector<Case>{
           {"https://quorvane.chat/chat", true},
           {"https://quorvane.chat/chat/rooms/1?q=2#m", true},
           {"https://app.quorvane.chat/chat", true},
           {"https://a.b.quorvane.chat/x?y#z", true},
           {"https://quorvane.chat.evil.example/chat", false},
           {"https://evilquorvane.chat/chat", false},
           {"https://app.quorvane.chat.evil.example/chat", false},
           {"http://app.quorvane.chat/chat", false},
           {"http://quorvane.chat/chat", false},
           {"https://app.quorvane.chat:8443/chat", false},
           {"https://quorvane.chat:8443/chat", false},
           {"https://github.com/login", false},
           {"https://accounts.google.com/signin", false},
           {"https://challenges.cloudflare.com/turnstile", false},
           {"https://outside.example/", false},
       }) {
    EXPECT_EQ(granted("plugin:opener|open_url", c.page), c.granted) << c.page;
  }
  // The first page is local and the second remote, so the limit to the main window is checked for
  // both kinds of grant.
  EXPECT_FALSE(granted("plugin:opener|open_url", "https://quorvane.chat/chat", "other"));
  EXPECT_FALSE(granted("plugin:opener|open_url", "https://app.quorvane.chat/chat", "other"));
  for (const char* command : {"plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
                              "plugin:window|start_dragging", "plugin:event|listen",
                              "plugin:window-state|save_window_state"}) {
    EXPECT_FALSE(granted(command, "https://quorvane.chat/chat")) << command;
  }
}

TEST(BuiltinFeatures, FollowTheUmbrellaSetWithTheirCommandsAndScripts) {
  const auto features = builtin_features(*access::build_access_rules("quorvane.chat"));
  std::vector<std::string> names;
  names.reserve(features.size());
  for (const auto& feature : features) names.push_back(feature.name);
  // The order is compared too, and the indexes below depend on it: 0 is path, 1 event, 2 window
  // and 3 webview.
  EXPECT_EQ(names, (std::vector<std::string>{"path", "event", "window", "webview", "app", "image",
                                             "resources", "menu", "tray"}));
  // An exact count, so adding or removing a window command means changing this number as well.
  EXPECT_EQ(features[2].commands.size(), 79u);
  EXPECT_TRUE(features[2].commands.contains("start_dragging"));
  EXPECT_TRUE(features[0].page_script && features[1].page_script && features[2].page_script);
  EXPECT_FALSE(features[3].page_script);
}

}  // namespace
}  // namespace quorvane::bridge
