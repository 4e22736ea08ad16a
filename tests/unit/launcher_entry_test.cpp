/*
 * Checks what the desktop's launcher is told about unread messages, first through the function
 * that decides on an update, then through the feature in a running application. launcher_update
 * compares what is shown with the unread state and the focus, and gives an entry only when
 * something changes. The fixture feeds in page titles and focus events and collects the entries
 * that reached the fake port up to the end of the session. A title such as "(3) Quorvane" carries
 * a count, and one that starts with a bullet a mark without a number.
 */
#include "integration/launcher_entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_description.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bridge.hpp"
#include "support/user_folders_redirect.hpp"
#include "window/main_window.hpp"

namespace quorvane::integration {
namespace {

using platform::LauncherEntry;
using platform::window_event::Focused;

constexpr Unread nothing{};
constexpr Unread marked{.kind = Unread::Kind::marked};
constexpr Unread counted(std::uint32_t count) {
  return {.kind = Unread::Kind::counted, .count = count};
}
// In the entries below, the three values are the count, whether the count is shown, and whether
// attention is asked for.
constexpr LauncherEntry cleared{};

TEST(LauncherUpdate, IsOnlyWhatChangesWhatTheLauncherShows) {
  struct Case {
    std::string name;
    LauncherEntry shows;
    Unread unread;
    bool focused;
    std::optional<LauncherEntry> expected;
  };
  // Attention needs something unread and a window without focus: a count of 3 gives {3, true,
  // false} with focus and {3, true, true} without. A mark has no number, so it shows through
  // attention alone. With focus it changes nothing on a cleared launcher, but it does clear one
  // that still shows 5.
  for (const Case& c : std::vector<Case>{
           {"nothing to show", cleared, nothing, true, std::nullopt},
           {"no attention without something unread", cleared, nothing, false, std::nullopt},
           {"a count", cleared, counted(3), true, LauncherEntry{3, true, false}},
           {"the same count again", {3, true, false}, counted(3), true, std::nullopt},
           {"another count", {3, true, false}, counted(4), true, LauncherEntry{4, true, false}},
           {"the window loses focus",
            {3, true, false},
            counted(3),
            false,
            LauncherEntry{3, true, true}},
           {"the window gets focus",
            {3, true, true},
            counted(3),
            true,
            LauncherEntry{3, true, false}},
           {"read while away", {3, true, true}, nothing, false, cleared},
           {"a mark, away", cleared, marked, false, LauncherEntry{0, false, true}},
           {"a mark, looked at", cleared, marked, true, std::nullopt},
           {"a count becomes a mark", {5, true, false}, marked, true, cleared},
           {"the largest count", cleared, counted(9999), true, LauncherEntry{9999, true, false}},
       }) {
    EXPECT_EQ(launcher_update(c.shows, c.unread, c.focused), c.expected) << c.name;
  }
}

TEST(LauncherEntryAddress, ComesFromTheIdentifier) {
  struct Case {
    std::string domain, app_uri, object_path;
  };
  // The domain's parts are reversed and desktop is added, so quorvane.chat becomes
  // chat.quorvane.desktop; the URI then ends in a second .desktop. Hyphens become underscores in
  // the object path alone, and the URI keeps them.
  for (const Case& c : std::vector<Case>{
           {"quorvane.chat", "application://chat.quorvane.desktop.desktop",
            "/chat/quorvane/desktop/LauncherEntry"},
           // Object paths hold letters, digits and "_" only.
           {"my-chat.org", "application://org.my-chat.desktop.desktop",
            "/org/my_chat/desktop/LauncherEntry"},
           {"xn--bcher-kva.example", "application://example.xn--bcher-kva.desktop.desktop",
            "/example/xn__bcher_kva/desktop/LauncherEntry"},
           {"9chat.io", "application://io.9chat.desktop.desktop",
            "/io/9chat/desktop/LauncherEntry"},
       }) {
    const auto address = launcher_entry_address(app::identifier_for_domain(c.domain));
    EXPECT_EQ(address.app_uri, c.app_uri) << c.domain;
    EXPECT_EQ(address.object_path, c.object_path) << c.domain;
  }
}

// The program's main window on the fake port, with only this feature.
class LauncherEntryFeature : public ::testing::Test {
 protected:
  LauncherEntryFeature() {
    // The window manager may focus a window while its page is still being made.
    app::Feature window_manager{.name = "window manager"};
    // Sends the focus event from inside the window's creation. The flag is read at that moment, so
    // a test can still set it after the constructor, before run().
    window_manager.hooks.window_created = [this](app::Application&, app::Window& window) {
      if (focus_while_created) port.windows.at(window.label())->emit(Focused{true});
    };
    app::ApplicationBuilder builder;
    builder.feature(launcher_entry_feature(std::string(window::main_window_label)))
        .feature(std::move(window_manager))
        .setup(window::main_window_setup(testing::make_bridge()));
    auto built = builder.build(port, app::build_app_description());
    EXPECT_TRUE(built) << built.error();
    application = std::move(*built);
  }

  // Runs the steps while the program runs, then ends it as the session does;
  // returns what the launcher was told.
  std::vector<LauncherEntry> run(const std::function<void()>& steps) {
    // The steps are queued ahead of end_session, so that they work on a program that has not yet
    // been told to end.
    port.after_ready(steps);
    port.after_ready([this] { port.end_session(); });
    EXPECT_EQ(application->run(), 0);
    std::vector<LauncherEntry> entries;
    entries.reserve(port.launcher_updates.size());
    for (const auto& update : port.launcher_updates) entries.push_back(update.entry);
    return entries;
  }
  // This and focus() look up main with at(), so they belong inside the steps given to run(), when
  // the window and its web view exist.
  void title(std::string_view text) { port.web_views.at("main")->spec.title_changed(text); }
  void focus(bool focused) { port.windows.at("main")->emit(Focused{focused}); }

  // The order of these members matters: the redirect needs the folder's path and must be in place
  // before the constructor's body builds the application. At the end the application goes first,
  // while the port and the folders still exist.
  testing::TempDir home;
  testing::UserFoldersRedirect user_folders{home.path() / "config", home.path() / "data"};
  testing::FakePort port;
  bool focus_while_created = false;
  std::unique_ptr<app::Application> application;
};

TEST_F(LauncherEntryFeature, FollowsThePageTitleAndTheFocusAndIsClearedAtExit) {
  // Eight steps give five entries, and the exit adds the last one. The first focus says nothing,
  // and the second title has the same count. Losing the focus adds attention, the bullet takes the
  // number away, and the focus then clears the rest. The plain title finds the launcher already
  // cleared, and (2) shows a count again, which the exit removes.
  const auto told = run([this] {
    focus(true);
    title("(3) Quorvane");
    title("(3) Quorvane | general");
    focus(false);
    title("\xE2\x80\xA2 Quorvane");
    focus(true);
    title("Quorvane");
    title("(2) Quorvane");
  });
  EXPECT_EQ(told, (std::vector<LauncherEntry>{
                      {3, true, false},
                      {3, true, true},
                      {0, false, true},
                      cleared,
                      {2, true, false},
                      cleared,
                  }));
  for (const auto& update : port.launcher_updates) {
    EXPECT_EQ(update.address.app_uri, "application://chat.quorvane.desktop.desktop");
    EXPECT_EQ(update.address.object_path, "/chat/quorvane/desktop/LauncherEntry");
  }
}

TEST_F(LauncherEntryFeature, KnowsTheFocusTheWindowGotBeforeItsPageWasThere) {
  focus_while_created = true;
  // Had the early focus been missed, the first entry would ask for attention: {3, true, true}.
  EXPECT_EQ(run([this] { title("(3) Quorvane"); }),
            (std::vector<LauncherEntry>{{3, true, false}, cleared}));
}

TEST_F(LauncherEntryFeature, TellsNothingWhenNothingIsWaiting) {
  // The number in "Room 101" is not in brackets at the start, so it is no count, and titles from
  // another web view are not followed. As nothing was ever shown, the exit has nothing to clear
  // either.
  const auto told = run([this] {
    focus(false);
    title("Room 101");
    focus(true);
    application->notify_page_title("another web view", "(3) Quorvane");
  });
  EXPECT_EQ(told, std::vector<LauncherEntry>{});
}

TEST_F(LauncherEntryFeature, AMissingBusIsReportedOnceAndTheNextChangeTriesAgain) {
  port.launcher_error = "no session bus";
  ::testing::internal::CaptureStderr();
  const auto told = run([this] {
    focus(true);
    title("(3) Quorvane");
    title("(4) Quorvane");
    focus(false);
    // Three changes have failed by now, yet one line is expected on standard error. The focus was
    // lost during that time and is still known, so the next title gives {5, true, true} in one
    // update.
    port.launcher_error.reset();
    title("(5) Quorvane");
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvane: the launcher shows no unread count: no session bus\n");
  EXPECT_EQ(told, (std::vector<LauncherEntry>{{5, true, true}, cleared}));
}

}  // namespace
}  // namespace quorvane::integration
