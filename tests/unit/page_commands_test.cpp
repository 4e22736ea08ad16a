// The page commands of the opener, window-state and event features, run the
// way a granted call runs them; the program itself grants none.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "bridge/access_control.hpp"
#include "bridge/bridge.hpp"
#include "bridge/ipc_protocol.hpp"
#include "bridge/page_events.hpp"
#include "integration/opener_commands.hpp"
#include "integration/window_state.hpp"
#include "platform/path_text.hpp"
#include "platform/user_folders.hpp"
#include "shell/startup.hpp"
#include "support/fake_port.hpp"
#include "support/make_link.hpp"
#include "support/scoped_variable.hpp"
#include "support/temp_dir.hpp"
#include "support/user_folders_redirect.hpp"
#include "window/main_window.hpp"

namespace quorvane::integration {
namespace {

namespace fs = std::filesystem;

// Serves as the command's own scope in the checks below and as the scope behind the grants in
// GrantedCommands. The entries name no "app", which admits the default application only.
const access::ScopeEntries default_urls{
    .allow = {nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
              nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}},
    .deny = {}};

TEST(OpenerUrlCheck, FollowsTheScopeEntries) {
  const OpenerScope defaults = *opener_scope(default_urls, {});
  EXPECT_TRUE(check_url(defaults, "https://example.com/a", std::nullopt));
  EXPECT_TRUE(check_url(defaults, "mailto:a@b.c", std::nullopt));
  EXPECT_EQ(check_url(defaults, "HTTPS://example.com/a", std::nullopt).error(),
            "Not allowed to open url HTTPS://example.com/a");
  EXPECT_EQ(check_url(defaults, "ftp://example.com/", std::nullopt).error(),
            "Not allowed to open url ftp://example.com/");
  // The address alone would pass; it is the named application that no entry admits, and the
  // message says so.
  EXPECT_EQ(check_url(defaults, "https://example.com/", "inAppBrowser").error(),
            "Not allowed to open url https://example.com/ with inAppBrowser");

  // With "app" set to true, any named application is admitted.
  const OpenerScope any_app =
      *opener_scope({.allow = {nlohmann::json{{"url", "https://*"}, {"app", true}}}}, {});
  EXPECT_TRUE(check_url(any_app, "https://example.com/", "inAppBrowser"));
  const OpenerScope one_app =
      *opener_scope({.allow = {nlohmann::json{{"url", "https://*"}, {"app", "firefox"}}}}, {});
  EXPECT_TRUE(check_url(one_app, "https://example.com/", "firefox"));
  // Application names compare with case, unlike the letters of paths.
  EXPECT_FALSE(check_url(one_app, "https://example.com/", "Firefox"));
  // An entry that names an application admits that one only, not the default.
  EXPECT_FALSE(check_url(one_app, "https://example.com/", std::nullopt));
  const OpenerScope no_app =
      *opener_scope({.allow = {nlohmann::json{{"url", "https://*"}, {"app", false}}}}, {});
  // With false, the entry matches the address and still admits nothing, not even the default
  // application.
  EXPECT_FALSE(check_url(no_app, "https://example.com/", std::nullopt));
}

TEST(OpenerUrlCheck, DenyWinsWhicheverScopeItComesFrom) {
  const access::ScopeEntries deny_evil{.deny = {nlohmann::json{{"url", "https://evil.example/*"}}}};
  // The same two sets of entries with their places exchanged, as command scope and as global
  // scope: the result must not depend on which side holds the deny.
  for (const OpenerScope& scope :
       {*opener_scope(default_urls, deny_evil), *opener_scope(deny_evil, default_urls)}) {
    EXPECT_FALSE(check_url(scope, "https://evil.example/x", std::nullopt));
    EXPECT_TRUE(check_url(scope, "https://good.example/x", std::nullopt));
  }
}

// A broken entry must not widen what is allowed: a deny entry that does not
// convert would otherwise stop nothing.
TEST(OpenerScope, AnEntryThatDoesNotConvertFailsTheScopeAllowOrDeny) {
  struct Case {
    nlohmann::json entry;
    std::string error;
  };
  // The first entry is a bare string where an object is expected. For the last, the message is
  // asked of GlobPattern::compile itself: opener_scope passes it on as it is, so the test need not
  // repeat its words.
  for (const Case& c : std::vector<Case>{
           {"https://*", "a scope entry is an object"},
           {nlohmann::json::object(), "a scope entry names a \"url\" or a \"path\""},
           {{{"url", 7}}, "a scope entry names a \"url\" or a \"path\""},
           {{{"url", "https://*"}, {"app", 1}}, "\"app\" must be null, a boolean or a string"},
           {{{"url", "https://[evil"}}, web::GlobPattern::compile("https://[evil").error()},
       }) {
    const access::ScopeEntries broken_deny{.deny = {c.entry}};
    const access::ScopeEntries broken_allow{.allow = {c.entry}};
    // The broken entry is tried in three places: as a deny in the global scope, as a deny in the
    // command's scope, and as an allow. In the first two the other scope is in order, which must
    // not save the result.
    for (const auto& [command, global] :
         {std::pair{default_urls, broken_deny}, std::pair{broken_deny, default_urls},
          std::pair{broken_allow, access::ScopeEntries{}}}) {
      const auto scope = opener_scope(command, global);
      // Fatal, since error() may be read only when there is no scope.
      ASSERT_FALSE(scope) << c.entry.dump();
      EXPECT_EQ(scope.error(), c.error);
    }
  }
}

class OpenerPathCheck : public ::testing::Test {
 protected:
  // Builds two folders, "docs" that the tests admit and "private" that they do not, with links
  // that lead from one into the other.
  void SetUp() override {
    fs::create_directories(root / "docs" / "sub");
    fs::create_directories(root / "private");
    for (const char* name : {"docs/a.txt", "docs/sub/b.TXT", "docs/.hidden", "private/key.txt"}) {
      std::ofstream(root / name) << "x";
    }
    // Where the system makes none, the cases about links say they are
    // skipped.
    made_links.emplace_back(root / "private" / "key.txt", root / "docs" / "link.txt");
    // TestLink takes the target first and the link's own place second. This one is a second way
    // into "docs"; the other two lie inside "docs" and lead out to "private".
    made_links.emplace_back(root / "docs", root / "docs-link");
    made_links.emplace_back(root / "private", root / "docs" / "private-link");
    // True only if every link was made, so a test need not ask which of them is there.
    links = std::ranges::all_of(made_links, &testing::TestLink::made);
  }

  // Puts the entries in the command's scope and leaves the global one empty. A scope that cannot
  // be built comes back as the same kind of error as a refused path, so a test that means one of
  // the two has to compare the message.
  std::expected<void, std::string> check(
      const std::vector<nlohmann::json>& allow, const std::vector<nlohmann::json>& deny,
      const fs::path& path, const std::optional<std::string>& application = std::nullopt) {
    const auto scope = opener_scope({.allow = allow, .deny = deny}, {});
    if (!scope) return std::unexpected(scope.error());
    return check_path(*scope, platform::utf8_from_path(path), application, "chat.quorvane.desktop",
                      false);
  }

  testing::TempDir dir;
  // Declared after dir, from which it is initialised.
  const fs::path root = dir.path();
  // Gone before the folder, which on Windows is removed without knowing them.
  std::vector<testing::TestLink> made_links;
  bool links = false;
};

TEST_F(OpenerPathCheck, MatchesPathsAgainstTheEntries) {
  // "**" reaches into subfolders, so it covers "docs/sub/b.TXT" too.
  const nlohmann::json docs{{"path", (root / "docs" / "**").string()}};
  EXPECT_TRUE(check({docs}, {}, root / "docs" / "a.txt"));
  EXPECT_TRUE(check({docs}, {}, root / "docs" / "sub" / "b.TXT"));
  // A path need not exist to be judged.
  EXPECT_TRUE(check({docs}, {}, root / "docs" / "missing.txt"));
  // Repeated separators count as one.
  EXPECT_TRUE(check({docs}, {}, root / "docs//sub///b.TXT"));
  EXPECT_EQ(check({docs}, {}, root / "private" / "key.txt").error(),
            "Not allowed to open path " + (root / "private" / "key.txt").string());
  // A link is judged by where it leads.
  if (links) {
    // By its place the link is inside "docs", but it leads to "private/key.txt", which no entry
    // covers.
    EXPECT_FALSE(check({docs}, {}, root / "docs" / "link.txt"));
    EXPECT_FALSE(check({docs}, {}, root / "docs" / "private-link" / "key.txt"));
    // The way round: the place is outside the pattern, the target "docs/a.txt" inside it.
    EXPECT_TRUE(check({docs}, {}, root / "docs-link" / "a.txt"));
  }
  // Letters compare without case.
  EXPECT_TRUE(check({{{"path", (root / "DOCS" / "*.txt").string()}}}, {}, root / "docs" / "a.txt"));
  // Deny before allow.
  EXPECT_FALSE(check({docs}, {{{"path", (root / "docs" / "sub" / "*").string()}}},
                     root / "docs" / "sub" / "b.TXT"));
  // Names beyond the system's narrow encoding, in the pattern and the path.
  const fs::path unicode = root / u8"漫游 ö";
  fs::create_directories(unicode);
  std::ofstream(unicode / "c.txt") << "x";
  // Pattern and path both go through UTF-8, as string() would use the narrow encoding, which on
  // Windows may not hold these letters.
  const nlohmann::json unicode_texts{{"path", platform::utf8_from_path(unicode / "*.txt")}};
  EXPECT_TRUE(check({unicode_texts}, {}, unicode / "c.txt"));
  // A path that is not there cannot be resolved as a whole; this shows that its letters still come
  // through.
  EXPECT_TRUE(check({unicode_texts}, {}, unicode / "missing.txt"));
  EXPECT_FALSE(check({unicode_texts}, {}, root / "docs" / "a.txt"));
#ifdef _WIN32
  // Either separator, repeated, in a path that is there or not.
  EXPECT_TRUE(check({docs}, {}, root / "docs\\\\sub/\\b.TXT"));
  EXPECT_TRUE(check({docs}, {}, root / "docs\\\\sub/\\missing.txt"));
#endif
}

TEST_F(OpenerPathCheck, PatternsAreAlsoMatchedInTheirCanonicalForm) {
  // Without links there is no second form of the pattern to test.
  if (!links) GTEST_SKIP() << "this system made no links";
  // The pattern goes through a linked folder; the tested path is canonical.
  EXPECT_TRUE(
      check({{{"path", (root / "docs-link" / "*.txt").string()}}}, {}, root / "docs" / "a.txt"));
}

TEST_F(OpenerPathCheck, ALinkItselfIsJudgedByWhatItHolds) {
  if (!links) GTEST_SKIP() << "this system made no links";
  const nlohmann::json docs{{"path", (root / "docs" / "**").string()}};
  // Here the link is the last part of the path, with nothing after it, and is still followed to
  // "private".
  EXPECT_FALSE(check({docs}, {}, root / "docs" / "private-link"));
  if (testing::links_are_the_hosts()) {
    // The expectation above has run by then and still counts; only the rest is left out.
    GTEST_SKIP() << "Wine shows no target of a host's link to a folder, and no link whose "
                    "target is gone";
  }
  // The pattern has no wildcard and names the folder itself, so it matches only if the link is
  // replaced by its target.
  EXPECT_TRUE(check({{{"path", (root / "docs").string()}}}, {}, root / "docs-link"));
  // Where the target is gone, the target is tested, not the link's place.
  std::ofstream(root / "private" / "gone.txt") << "x";
  // The target exists while the link is made and is removed afterwards, which leaves a link that
  // leads nowhere.
  const testing::TestLink dangling(root / "private" / "gone.txt", root / "docs" / "gone.txt");
  ASSERT_TRUE(dangling.made());
  fs::remove(root / "private" / "gone.txt");
  EXPECT_FALSE(check({docs}, {}, root / "docs" / "gone.txt"));
}

TEST_F(OpenerPathCheck, BaseDirectoriesApplicationsAndFaults) {
  // The variable the system's temporary folder follows.
#ifdef _WIN32
  testing::ScopedVariable temporary("TMP", root.string());
#else
  // ScopedVariable lasts until the end of the test, so the checks below see the changed folder.
  // The path checked must lie in the folder that "$TEMP" stands for, hence the test's own root.
  testing::ScopedVariable temporary("TMPDIR", root.string());
#endif
  EXPECT_TRUE(check({{{"path", "$TEMP/docs/*"}}}, {}, root / "docs" / "a.txt"));
  // The user's own folder.
#ifndef _WIN32
  testing::ScopedVariable home("HOME", root.string());
#endif
  // Asked of the platform, since on Windows HOME is not set above and the folder is the real one;
  // the file checked below need not exist there.
  const auto home_folder = platform::user_folder(platform::UserFolder::home);
  ASSERT_TRUE(home_folder);
  EXPECT_TRUE(check({{{"path", "$HOME/docs/*"}}}, {}, *home_folder / "docs" / "a.txt"));
  EXPECT_FALSE(check({{{"path", "$HOME/docs/*"}}}, {}, root / "private" / "key.txt"));
  // An unknown name is an error that says which one it was, and is not taken as a folder called
  // "$NOWHERE".
  EXPECT_EQ(check({{{"path", "$NOWHERE/*"}}}, {}, root / "docs" / "a.txt").error(),
            "unknown base directory $NOWHERE");
  // A pattern that does not compile fails the check instead of being passed over.
  EXPECT_FALSE(check({{{"path", "[unclosed"}}}, {}, root / "docs" / "a.txt"));
  const nlohmann::json with_viewer{{"path", (root / "docs" / "*").string()}, {"app", "viewer"}};
  EXPECT_TRUE(check({with_viewer}, {}, root / "docs" / "a.txt", "viewer"));
  // An entry bound to an application does not admit the default one, as with addresses; the
  // message then names no application.
  EXPECT_EQ(check({with_viewer}, {}, root / "docs" / "a.txt").error(),
            "Not allowed to open path " + (root / "docs" / "a.txt").string());
  EXPECT_EQ(check({with_viewer}, {}, root / "docs" / "a.txt", "editor").error(),
            "Not allowed to open path " + (root / "docs" / "a.txt").string() + " with editor");
}

// The program's features on the fake port, with grants for every page
// command of the opener, window-state and event features.
class GrantedCommands : public ::testing::Test {
 protected:
  // Runs for every test and goes in a fixed order: folders first, then the grants, then the bridge
  // and the features made from them, and last the window, whose set-up needs all of these.
  void SetUp() override {
    fs::create_directories(home / "runtime");
    // Replaces the permissions by the owner's alone, which is what the XDG rules ask of a runtime
    // folder.
    fs::permissions(home / "runtime", fs::perms::owner_all);
    fs::create_directories(home / "files");
    for (const char* name : {"one.txt", "two.txt", "漫游 ö.txt"}) {
      // Through path_from_utf8, because the last name cannot be counted on to fit the system's
      // narrow encoding.
      std::ofstream(home / "files" / platform::path_from_utf8(name)) << "x";
    }

    app::AppDescription description = app::build_app_description();
    // A reference into the description: the grants have to be added before the bridge is made from
    // it below.
    auto& grants = description.access_rules.grants;
    for (const char* command :
         {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
          "plugin:window-state|save_window_state", "plugin:window-state|restore_state",
          "plugin:window-state|filename", "plugin:event|listen", "plugin:event|unlisten",
          "plugin:event|emit"}) {
      // Admits the command for local pages in any window. The 1 is the key under which the scope
      // is stored after the loop; the two have to agree.
      grants.allowed[command] = {
          {.context = access::LocalContext{}, .window_patterns = {"*"}, .scope_reference = 1}};
    }
    grants.command_scopes[1] = default_urls;

    // Made from the description with the grants in it, and shared with the opener and channel
    // features.
    bridge = std::make_shared<bridge::Bridge>(description);
    app::ApplicationBuilder builder;
    builder.feature(window_state_feature())
        .feature(opener_feature(bridge))
        .feature(bridge::channel_feature(bridge));
    // Reads the access rules, so it stands before the description is moved into build().
    for (auto& feature : bridge::builtin_features(description.access_rules))
      builder.feature(std::move(feature));
    application = std::move(*builder.build(port, std::move(description)));
    // A fatal failure in SetUp keeps the test's body from running, so the tests can rely on the
    // window "main".
    ASSERT_TRUE(window::create_main_window(*application, *bridge));
  }
  // Calls a command as the chat page would and waits for its answer.
  std::string call(const std::string& command, nlohmann::json payload) {
    // The answer callback refers to this local promise, so call() must not return before the
    // answer is there; the loop below has no time limit.
    std::promise<std::string> answered;
    auto answer = answered.get_future();
    bridge::check_and_route(
        *application, bridge->rules(),
        {.command_string = command,
         .window_label = "main",
         .webview_label = "main",
         .origin = {.local = true, .url = "https://quorvane.chat/chat"}},
        std::move(payload), {}, [&answered](app::InvokeAnswer result) {
          // Reads the error as a string; one of another JSON type would throw here.
          answered.set_value(result ? "ok " + std::get<nlohmann::json>(*result).dump()
                                    : "error " + result.error().get<std::string>());
        });
    // Some commands finish on the event loop or the task runtime.
    do {
      // Drained on every round: the port's loop turns only when it is told to, so waiting on the
      // future alone could last for ever. The short wait gives work on other threads its time.
      port.drain();
    } while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready);
    // Runs what was posted along with the answer, so that the caller finds the port's records
    // complete.
    port.drain();
    return answer.get();
  }

  testing::TempDir dir;
  const fs::path home = dir.path();
  // The variable and the folders are redirected while the members are made, before SetUp builds
  // any feature, and put back after the application and the port are gone.
  testing::ScopedVariable runtime{"XDG_RUNTIME_DIR", (home / "runtime").string()};
  testing::UserFoldersRedirect user_folders{home / "config", home / "data"};
  testing::FakePort port;
  std::unique_ptr<app::Application> application;
  std::shared_ptr<bridge::Bridge> bridge;
};

TEST_F(GrantedCommands, OpenUrlOpensWhatTheScopeAdmits) {
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com/"}}), "ok null");
  // Comparing the whole list shows that the desktop was asked once, with the address as given.
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_uri https://example.com/"});
  // The scope set in SetUp is the one in force: the capitals fail here just as in the direct
  // check.
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "HTTPS://example.com/"}}),
            "error Not allowed to open url HTTPS://example.com/");
  EXPECT_EQ(
      call("plugin:opener|open_url", {{"url", "https://example.com/"}, {"with", "inAppBrowser"}}),
      "error Not allowed to open url https://example.com/ with inAppBrowser");
  EXPECT_EQ(
      call("plugin:opener|open_url", {}),
      "error invalid args `url` for command `open_url`: command open_url missing required key url");
  // Still the one request from the first call: the three refused ones never reached the desktop.
  EXPECT_EQ(port.desktop_requests.size(), 1u);
}

// A call over the ipc protocol as the bridge script makes it, with a body
// reader that counts how often it was asked.
struct CountedRequest {
  platform::PageProtocolRequest request;
  // Shared with the reader inside the request, so the count can be read here even after the
  // request has been copied or moved.
  std::shared_ptr<int> reads = std::make_shared<int>(0);
};

// body_size is only what the reader claims to hold: within the limit, it hands out the same short
// JSON whatever the size. The error callback is the callback with a 0 after it, as "7" and "70".
// In the address, %3A and %7C stand for ":" and "|", which gives the command
// "plugin:opener|open_url".
CountedRequest ipc_request(std::string key, std::string callback, std::size_t body_size) {
  CountedRequest counted;
  counted.request = {
      .method = "POST",
      .uri = "ipc://localhost/plugin%3Aopener%7Copen_url",
      .headers = {{"Content-Type", "application/json"},
                  {"Host-Invoke-Key", std::move(key)},
                  {"Origin", "https://quorvane.chat"},
                  {"Host-Callback", callback},
                  {"Host-Error", callback + "0"}},
      .read_body = [reads = counted.reads,
                    body_size](std::size_t limit) -> std::optional<std::vector<std::uint8_t>> {
        ++*reads;
        // The reader itself refuses what is over the limit and hands out no bytes, so a body of a
        // claimed gigabyte costs no memory.
        if (body_size > limit) return std::nullopt;
        const std::string body = R"({"url":"https://example.com/"})";
        return std::vector<std::uint8_t>(body.begin(), body.end());
      }};
  return counted;
}

TEST_F(GrantedCommands, TheKeyIsComparedBeforeTheBodyIsRead) {
  const auto handler = bridge->ipc_protocol_handler(*application, "main");
  std::vector<platform::PageProtocolResponse> answers;
  const auto respond = [&answers](platform::PageProtocolResponse response) {
    answers.push_back(std::move(response));
  };
  // One GiB, far over the limit: had the handler asked for the body, the count would show it.
  const std::size_t huge = 1u << 30;
  for (const std::string& wrong : {std::string(64, '0'), std::string()}) {
    auto forged = ipc_request(wrong, "1", huge);
    handler(forged.request, respond);
    EXPECT_EQ(*forged.reads, 0) << "a wrong key costs no reading";
  }
  // An answer might be waiting on the loop; only after draining does an empty list mean that there
  // is none.
  port.drain();
  EXPECT_TRUE(answers.empty()) << "nor an answer";

  const std::string key(bridge->invoke_key().text());
  // One byte over the limit of 32 MiB, that is 33554433, with the right key this time: the body is
  // asked for once, and the refusal is answered with status 500.
  auto too_large = ipc_request(key, "2", bridge::ipc_body_limit + 1);
  handler(too_large.request, respond);
  EXPECT_EQ(*too_large.reads, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 500);
  EXPECT_EQ(std::string(answers[0].body.begin(), answers[0].body.end()),
            "request body is larger than 33554432 bytes");
  // None of the requests opened anything, the one with the right key included.
  EXPECT_TRUE(port.desktop_requests.empty());
}

// A page whose fetch was cut off after the call arrived (a reload) sends
// the same call again over the message channel: it runs once.
TEST_F(GrantedCommands, ACallThatComesOverBothTransportsRunsOnce) {
  const std::string key(bridge->invoke_key().text());
  // The claimed size of 0 changes nothing: the reader still returns the JSON body.
  auto first = ipc_request(key, "7", 0);
  // The loop below polls it, whichever thread sets it.
  std::atomic<bool> answered = false;
  bridge->ipc_protocol_handler(*application, "main")(
      first.request, [&answered](const platform::PageProtocolResponse&) { answered = true; });
  const auto message = [&key](int callback) {
    // The error callback is ten times the callback, 70 for 7, so that message(7) carries the same
    // pair as the ipc request above.
    return nlohmann::json{{"cmd", "plugin:opener|open_url"},
                          {"callback", callback},
                          {"error", callback * 10},
                          {"payload", {{"url", "https://example.com/"}}},
                          {"__HOST_INVOKE_KEY__", key}}
        .dump();
  };
  const auto post = bridge->page_message_handler(*application, "main");
  // The first repeats call 7, which has already arrived over ipc. The second is a new call to the
  // same address, which shows that calls are told apart by their callback and not by what they ask
  // for.
  post(message(7), "https://quorvane.chat/chat");
  post(message(8), "https://quorvane.chat/chat");
  // A reference, so that scripts run later are seen through it as well.
  const auto& scripts = port.web_views.at("main")->scripts_run;
  const auto answered_over_the_channel = [&scripts](int callback) {
    // The comma belongs to the search: without it, 7 would also be found in runCallback(70, ...).
    const std::string call = "runCallback(" + std::to_string(callback) + ",";
    return std::ranges::any_of(
        scripts, [&call](const std::string& script) { return script.contains(call); });
  };
  // The answers of every call that ran, and a little more for a repeat.
  for (int i = 0; i < 400 && !(answered && answered_over_the_channel(8)); ++i) {
    port.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Both expected answers may be in before a repeat that wrongly ran has done its work; this gives
  // it time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  port.drain();
  // Two requests, one each for the calls 7 and 8; a third would mean that the repeat had run.
  EXPECT_EQ(port.desktop_requests, (std::vector<std::string>{"open_uri https://example.com/",
                                                             "open_uri https://example.com/"}));
  // The repeat is answered, once, with its error: the page's promise settles.
  EXPECT_FALSE(answered_over_the_channel(7));
  // The refusal goes to callback 70, the error side of call 7, with the message written as a JSON
  // string.
  const std::string repeat_refused = "window.__HOST_INTERNALS__.runCallback(70, " +
                                     nlohmann::json(bridge::repeated_call_message).dump() + ")";
  EXPECT_EQ(std::ranges::count(scripts, repeat_refused), 1);
}

// Any frame can post to the message channel and fetch the ipc protocol, as
// often as it likes: what has the wrong key, or nests too deep, is dropped
// or refused, the honest call after it is answered, and stderr gets one
// line a page.
TEST_F(GrantedCommands, HostileCallsCostOneLineAPageAndHonestOnesStillRun) {
  const std::string key(bridge->invoke_key().text());
  const std::string wrong_key(64, '0');
  const auto post = bridge->page_message_handler(*application, "main");
  const auto fetch = bridge->ipc_protocol_handler(*application, "main");
  std::vector<platform::PageProtocolResponse> answers;
  const auto respond = [&answers](platform::PageProtocolResponse response) {
    answers.push_back(std::move(response));
  };
  // Opening brackets only. The text is not valid JSON either, but the limit of 200 is passed long
  // before its end is reached, so the depth is what gets reported.
  const std::string deep(100'000, '[');
  // Put together by hand, because a payload that is not valid JSON could not be built as a JSON
  // value and dumped.
  const auto message = [](std::string_view with_key, std::string_view payload) {
    return R"({"cmd":"plugin:opener|open_url","callback":3,"error":4,"payload":)" +
           std::string(payload) + R"(,"__HOST_INVOKE_KEY__":")" + std::string(with_key) + "\"}";
  };
  ::testing::internal::CaptureStderr();
  // Each round is one page: 50 times three messages and one fetch, of which only one message has
  // the right key.
  for (int page = 0; page < 2; ++page) {
    for (int i = 0; i < 50; ++i) {
      post(message(wrong_key, R"({"url":"https://example.com/"})"), "https://quorvane.chat/chat");
      post(message(wrong_key, deep), "https://quorvane.chat/chat");
      post(message(key, deep), "https://quorvane.chat/chat");
      fetch(ipc_request(wrong_key, "5", 10).request, respond);
    }
    // A page that starts allows one more line on stderr; without this call both rounds would share
    // a single line.
    application->notify_page_load("main", "https://quorvane.chat/chat",
                                  platform::PageLoadEvent::started);
  }
  // Comes after all the others, from the same page address and through the same handler, so
  // anything they had left blocked would show here.
  post(message(key, R"({"url":"https://example.com/"})"), "https://quorvane.chat/chat");
  const auto& scripts = port.web_views.at("main")->scripts_run;
  // The honest call's answer comes back through the loop once it has run.
  const std::string answered = "window.__HOST_INTERNALS__.runCallback(3, null)";
  for (int i = 0; i < 400 && std::ranges::count(scripts, answered) == 0; ++i) {
    port.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Read only after the honest call is through, so a line written late is counted too.
  const std::string error_output = ::testing::internal::GetCapturedStderr();
  // One line for each of the two rounds, from 400 calls in all; the honest call adds none.
  EXPECT_EQ(std::ranges::count(error_output, '\n'), 2) << error_output;
  EXPECT_TRUE(answers.empty()) << "a wrong key gets no answer";
  EXPECT_EQ(std::ranges::count(scripts, answered), 1);
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_uri https://example.com/"});
  const std::string refused =
      R"(console.error("a value nests more than 200 arrays and objects deep"))";
  // Two pages × 50 rounds × 2 deep messages = 200. The message with the wrong key is among them:
  // the depth is refused while the text is read, before the key in it can be compared.
  EXPECT_EQ(std::ranges::count(scripts, refused), 200);
}

TEST_F(GrantedCommands, RevealShowsEachFolderOnceOrNothing) {
  // An empty list is no error, but the desktop is not bothered with it.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", nlohmann::json::array()}}),
            "ok null");
  EXPECT_TRUE(port.desktop_requests.empty());
  const std::string one = (home / "files" / "one.txt").string();
  const std::string two = (home / "files" / "two.txt").string();
  // The missing path stands between two that exist: one bad path fails the call as a whole, and
  // even the first is not shown.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir",
                 {{"paths", {one, (home / "files" / "missing").string(), two}}}),
            "error path doesn't exist");
  EXPECT_TRUE(port.desktop_requests.empty());
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {one, two}}}), "ok null");
  // Both files are in the same folder, so they go out in a single request.
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"show_items " + one + "|" + two});
  // Cleared so that the next comparison sees its own request only.
  port.desktop_requests.clear();
  const std::string unicode = platform::utf8_from_path(home / "files" / u8"漫游 ö.txt");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {unicode}}}), "ok null");
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"show_items " + unicode});
  // An empty path is refused with its own message and not taken as the current folder.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {""}}}),
            "error cannot make an empty path absolute");
  // "/" is the current drive's root on Windows.
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", {"/"}}}),
            "error Path doesn't have a parent: " +
                platform::utf8_from_path(fs::current_path().root_path()));
}

TEST_F(GrantedCommands, WindowStateCommands) {
  EXPECT_EQ(call("plugin:window-state|filename", {}), "ok \".window-state.json\"");
  // The value 64 sets a bit that belongs to no state flag; it is refused, not cut down to the bits
  // that are known.
  EXPECT_EQ(call("plugin:window-state|save_window_state", {{"flags", 64}}),
            "error Invalid state flags bits: 64");
  EXPECT_EQ(call("plugin:window-state|restore_state", {{"label", "nope"}}),
            "error Couldn't find window with label: nope");
  // The refused save stopped before writing, and the other two calls write nothing either.
  EXPECT_FALSE(fs::exists(home / "config" / "chat.quorvane.desktop" / ".window-state.json"));
}

TEST_F(GrantedCommands, SavingWithNoFlagsQueriesNoWindow) {
  // Each of these queries would fail if it were made, so an "ok" shows that with no flags the
  // window is not asked; the file is written all the same.
  port.windows.at("main")->failing = {"inner_size", "is_maximized", "is_visible"};
  EXPECT_EQ(call("plugin:window-state|save_window_state", {{"flags", 0}}), "ok null");
  EXPECT_TRUE(fs::exists(home / "config" / "chat.quorvane.desktop" / ".window-state.json"));
}

TEST(PageEvents, EventNamesAreLettersDigitsAndFourMarks) {
  EXPECT_TRUE(bridge::is_valid_event_name("host://resize"));
  EXPECT_TRUE(bridge::is_valid_event_name("Aa0-/:_"));
  // The empty name is refused too. In UTF-8 "é" is two bytes, neither of them an ASCII letter, so
  // letters here means the ASCII ones.
  for (std::string name : {"", "two words", "dotted.name", "tab\t", "é"}) {
    EXPECT_FALSE(bridge::is_valid_event_name(name)) << name;
  }
}

TEST(PageEvents, TargetsMatchByKindAndLabel) {
  using Kind = bridge::EventTarget::Kind;
  // A target made with no arguments is the one that matches whatever it is compared with, on
  // either side.
  const bridge::EventTarget any{}, app_target{Kind::app, ""}, main_window{Kind::window, "main"},
      main_webview{Kind::webview, "main"}, main_both{Kind::webview_window, "main"},
      main_any{Kind::any_label, "main"}, other_window{Kind::window, "other"};
  EXPECT_TRUE(bridge::target_matches(any, main_window));
  EXPECT_TRUE(bridge::target_matches(main_window, any));
  EXPECT_TRUE(bridge::target_matches(main_window, main_window));
  // A webview_window target meets the window of its label, and any_label goes by the label alone,
  // whatever the kind.
  EXPECT_TRUE(bridge::target_matches(main_both, main_window));
  EXPECT_TRUE(bridge::target_matches(main_any, main_webview));
  // The same label is not enough: a webview target and a window target stay apart.
  EXPECT_FALSE(bridge::target_matches(main_webview, main_window));
  EXPECT_FALSE(bridge::target_matches(other_window, main_window));
  EXPECT_FALSE(bridge::target_matches(app_target, main_window));
  EXPECT_TRUE(bridge::target_matches(app_target, app_target));
  EXPECT_EQ(bridge::parse_event_target(R"({"kind":"Window","label":"main"})"_json), main_window);
  // A window target without a label is refused and not widened to every window; an unknown kind is
  // refused as well.
  EXPECT_FALSE(bridge::parse_event_target(R"({"kind":"Window"})"_json));
  EXPECT_FALSE(bridge::parse_event_target(R"({"kind":"Planet"})"_json));
}

TEST_F(GrantedCommands, ListenersReceiveWindowEventsUntilTheyUnlisten) {
  // Fatal, as the reference taken next needs the web view.
  ASSERT_TRUE(port.web_views.count("main"));
  auto& scripts = port.web_views.at("main")->scripts_run;
  // The name is checked before anything is registered, so the page gets the error and no listener.
  EXPECT_EQ(call("plugin:event|listen",
                 {{"event", "bad name"}, {"target", {{"kind", "Any"}}}, {"handler", 9}}),
            std::string("error ") + std::string(bridge::invalid_event_name_message));
  const std::string id_answer =
      call("plugin:event|listen", {{"event", "host://resize"},
                                   {"target", {{"kind", "Window"}, {"label", "main"}}},
                                   {"handler", 9}});
  ASSERT_TRUE(id_answer.starts_with("ok ")) << id_answer;
  // The answer is "ok " and the listener's number; dropping three characters leaves the number as
  // text.
  const std::string id = id_answer.substr(3);
  ASSERT_FALSE(scripts.empty());
  // Listening also runs a script in the page that ties the number to the page's handler, here 9.
  EXPECT_NE(scripts.back().find("handlerId: 9"), std::string::npos);

  // Drops the script of the registration, so that the one counted below is the event's.
  scripts.clear();
  port.windows.at("main")->emit(platform::window_event::Resized{{640, 480}});
  port.drain();
  ASSERT_EQ(scripts.size(), 1u);
  // The keys stand in alphabetical order, "height" before "width", because nlohmann::json keeps
  // objects sorted. The list at the end holds the listeners the event is for, here the one number.
  EXPECT_NE(
      scripts[0].find(R"(fn({event: 'host://resize', payload: {"height":480,"width":640}}, [)" +
                      id + "])"),
      std::string::npos)
      << scripts[0];

  // The page passes the number back as a JSON number, hence the conversion from text.
  EXPECT_EQ(
      call("plugin:event|unlisten", {{"event", "host://resize"}, {"eventId", std::stoul(id)}}),
      "ok null");
  scripts.clear();
  port.windows.at("main")->emit(platform::window_event::Resized{{641, 481}});
  port.drain();
  // With its last listener gone, the event runs no script in the page at all.
  EXPECT_TRUE(scripts.empty());
}

TEST_F(GrantedCommands, AListenerOnTheCloseRequestHoldsTheWindowOpen) {
  EXPECT_TRUE(call("plugin:event|listen", {{"event", "host://close-requested"},
                                           {"target", {{"kind", "Window"}, {"label", "main"}}},
                                           {"handler", 1}})
                  .starts_with("ok"));
  // The window is not closed while a listener is aimed at it: the page is left to decide, and the
  // window is still found under its label.
  port.windows.at("main")->emit(platform::window_event::CloseRequested{});
  EXPECT_TRUE(application->window("main"));
}

TEST_F(GrantedCommands, WithoutSuchAListenerTheWindowCloses) {
  // The listener takes the same event but is aimed at "Any" and not at this window. That does not
  // count as holding it open, so the close request goes through and the label is no longer found.
  EXPECT_TRUE(
      call("plugin:event|listen",
           {{"event", "host://close-requested"}, {"target", {{"kind", "Any"}}}, {"handler", 1}})
          .starts_with("ok"));
  port.windows.at("main")->emit(platform::window_event::CloseRequested{});
  EXPECT_FALSE(application->window("main"));
}

}  // namespace
}  // namespace quorvane::integration
