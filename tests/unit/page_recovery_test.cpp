/*
 * Checks what happens when the web process ends or a page fails to load: first the decisions
 * alone, in tables, then the main window on a fake port whose clock the tests move by hand.
 * PageRecovery turns an end into a reload after a wait or into giving up, recovery_address picks
 * the address to load, and failure_page builds the page shown instead. In the window tests events
 * enter through the callbacks in web_view->spec, and results are read from its loads and own_pages
 * and from stderr. Callbacks do not act at once, so the port has to be drained or advanced before
 * a result can be seen.
 */
#include "window/page_recovery.hpp"

#include <gtest/gtest.h>

#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bridge.hpp"
#include "support/user_folders_redirect.hpp"
#include "window/load_retry.hpp"
#include "window/main_window.hpp"
#include "window/navigation_policy.hpp"

namespace quorvane::window {

// For the tables' messages.
void PrintTo(const ReloadAfter& step, std::ostream* out) {
  *out << "reload after " << step.wait.count() << " ms";
}
// GoogleTest finds these overloads by argument-dependent lookup, so they have to stand outside the
// unnamed namespace below, where that lookup would miss them.
void PrintTo(const GiveUp&, std::ostream* out) {
  *out << "give up";
}

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Serves as the fallback in the tables and is also what the real window is expected to load, so it
// has to agree with the application description the fixture builds from.
constexpr std::string_view chat_address = "https://quorvane.chat/chat";

ReloadAfter reload_after(milliseconds wait) {
  return ReloadAfter{wait};
}

// An end of the web process at this time after the first, or a page that
// started loading.
struct EndAt {
  milliseconds at;
};
struct PageStarted {
  std::string url;
};
using RecoveryEvent = std::variant<EndAt, PageStarted>;

TEST(PageRecovery, WaitsLongerEachTimeAndGivesUpAtTheFifthEndWithinAMinute) {
  struct Case {
    std::string name;
    std::vector<RecoveryEvent> events;
    // One step per end.
    std::vector<RecoveryStep> steps;
  };
  const RecoveryStep at_once = reload_after(0ms);
  // The wait follows from how many ends lie within the last 60 s, the present one included: one
  // gives 0, two 1 s, three 2 s, four 4 s, and five give up. With ends at 0, 10, 20 and 30 s, a
  // further one at 59999 ms is the fifth; at 60 s the first has dropped out, which leaves four and
  // a wait of 4 s. Giving up lasts until a page other than own_page_address starts; the earlier
  // ends are then forgotten, so the end at 5 s reloads at once although the others are recent.
  for (const Case& c : std::vector<Case>{
           {"the first end reloads at once", {EndAt{0ms}}, {at_once}},
           {"ends in a row wait 1, 2, 4 s, and the fifth gives up",
            {EndAt{0ms}, EndAt{1s}, EndAt{3s}, EndAt{7s}, EndAt{15s}},
            {at_once, reload_after(1s), reload_after(2s), reload_after(4s), GiveUp{}}},
           // Each reloaded page starts loading before it ends again; that
           // is no way back from a failure.
           {"reloaded pages do not start the count afresh",
            {EndAt{0ms}, PageStarted{std::string(chat_address)}, EndAt{1s},
             PageStarted{std::string(chat_address)}, EndAt{2s}},
            {at_once, reload_after(1s), reload_after(2s)}},
           {"the fifth just inside a minute gives up",
            {EndAt{0ms}, EndAt{10s}, EndAt{20s}, EndAt{30s}, EndAt{59999ms}},
            {at_once, reload_after(1s), reload_after(2s), reload_after(4s), GiveUp{}}},
           {"an end a minute old no longer counts",
            {EndAt{0ms}, EndAt{10s}, EndAt{20s}, EndAt{30s}, EndAt{60s}},
            {at_once, reload_after(1s), reload_after(2s), reload_after(4s), reload_after(4s)}},
           {"ends a minute apart always reload at once",
            {EndAt{0ms}, EndAt{60s}, EndAt{120s}, EndAt{180s}, EndAt{240s}, EndAt{300s}},
            {at_once, at_once, at_once, at_once, at_once, at_once}},
           {"after giving up, an end shows the failure page again, however late",
            {EndAt{0ms}, EndAt{1s}, EndAt{2s}, EndAt{3s}, EndAt{4s},
             PageStarted{std::string(platform::own_page_address)}, EndAt{1h}},
            {at_once, reload_after(1s), reload_after(2s), reload_after(4s), GiveUp{}, GiveUp{}}},
           {"leaving the failure page starts the count afresh",
            {EndAt{0ms}, EndAt{1s}, EndAt{2s}, EndAt{3s}, EndAt{4s},
             PageStarted{std::string(platform::own_page_address)},
             PageStarted{std::string(chat_address)}, EndAt{5s}, EndAt{6s}},
            {at_once, reload_after(1s), reload_after(2s), reload_after(4s), GiveUp{}, at_once,
             reload_after(1s)}},
       }) {
    // The object carries the count from one end to the next, so each case needs its own. Times are
    // passed in as offsets from one start, which lets a case span an hour without sleeping.
    PageRecovery recovery;
    const auto start = RecoveryClock::now();
    std::vector<RecoveryStep> steps;
    for (const RecoveryEvent& event : c.events) {
      if (const auto* end = std::get_if<EndAt>(&event)) {
        // An end yields a step and a page start does not, so steps can be shorter than events.
        steps.push_back(recovery.on_process_ended(start + end->at));
      } else {
        recovery.on_page_started(std::get<PageStarted>(event).url);
      }
    }
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

TEST(PageRecovery, ComesBackOnlyToWebAddressesThePolicyKeepsInside) {
  // The policy's callback does nothing here; the test needs just its yes or no.
  const auto keeps_inside = [](const web::Url& url) {
    return allow_navigation(url, "quorvane.chat", [](std::string_view) {});
  };
  struct Case {
    std::string shown, expected;
  };
  // The policy's yes is not enough: about, data and blob addresses pass it and still fall back to
  // the chat. What does come back is unchanged, query and fragment included, so the user returns
  // to the same place.
  for (const Case& c : std::vector<Case>{
           {"https://quorvane.chat/chat/room/7?m=2#last",
            "https://quorvane.chat/chat/room/7?m=2#last"},
           {"https://app.quorvane.chat/settings", "https://app.quorvane.chat/settings"},
           {"https://github.com/login/oauth/authorize?client_id=q",
            "https://github.com/login/oauth/authorize?client_id=q"},
           {"https://outside.example/page", std::string(chat_address)},
           // Kept inside by the policy, but their content went with the process.
           {"about:blank", std::string(chat_address)},
           {"data:text/html,<p>hello", std::string(chat_address)},
           {"blob:https://quorvane.chat/0b2e", std::string(chat_address)},
           // The page closed the web view, or never had an address.
           {"", std::string(chat_address)},
           {"not an address", std::string(chat_address)},
       }) {
    EXPECT_EQ(recovery_address(c.shown, chat_address, keeps_inside), c.expected) << c.shown;
  }
}

TEST(FailurePage, SaysWhatHappenedOnItsOwnColoursAndLinksBackWithoutAScript) {
  const std::string page = failure_page("Quorvane", platform::WebProcessEnd::exceeded_memory_limit,
                                        "https://quorvane.chat/chat?a=1&b=\"<x>\"");
  EXPECT_NE(page.find("<title>Quorvane</title>"), std::string::npos);
  EXPECT_NE(page.find("Quorvane could not keep the chat open"), std::string::npos);
  // The reason comes from the WebProcessEnd value passed in, and speaks of the last end alone.
  EXPECT_NE(page.find("the last time, it used more memory than the web engine allows."),
            std::string::npos);
  // The address goes into a quoted attribute, where a raw quote would end the href early; quotes,
  // angle brackets and the ampersand therefore have to be escaped.
  EXPECT_NE(page.find("href=\"https://quorvane.chat/chat?a=1&amp;b=&quot;&lt;x&gt;&quot;\">"
                      "Try again</a>"),
            std::string::npos)
      << page;
  // The web view's own background is black; the page must not rely on it.
  EXPECT_NE(page.find("html { height: 100%; background: #"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

// The main window on the fake port: its web process ends, and its steps
// wait on the port's clock.
class MainWindowRecovery : public ::testing::Test {
 protected:
  MainWindowRecovery() {
    auto built = app::ApplicationBuilder{}.build(port, app::build_app_description());
    // GoogleTest's ASSERT macros cannot be used in a constructor, hence EXPECT with the error text
    // as the message.
    EXPECT_TRUE(built) << built.error();
    application = std::move(*built);
    auto created = create_main_window(*application, *bridge);
    EXPECT_TRUE(created) << created.error();
    web_view = port.web_views.at("main");
  }

  // Calls the window's own callback, as the engine would. It runs no queued work, so a test can
  // look at the state before the loop turns.
  void end(platform::WebProcessEnd why = platform::WebProcessEnd::crashed) {
    web_view->spec.web_process_ended(why);
  }
  // Reports the start and leaves web_view->address alone; a test that needs a certain page shown
  // sets the address itself.
  void page_started(const std::string& url) {
    web_view->spec.page_load(platform::PageLoadEvent::started, url);
  }
  // A top-level load of the address failed; whether the window shows why.
  bool load_fails(platform::LoadFailureKind kind = platform::LoadFailureKind::refused,
                  const std::string& url = std::string(chat_address)) {
    // The detail is fixed because the expected log quotes it in brackets.
    return web_view->spec.load_failed({.url = url, .kind = kind, .detail = "Connection refused"});
  }

  // Members are built in this order and destroyed in reverse: the folders are redirected before
  // the constructor builds the application, and the application goes before the bridge and the
  // port it uses.
  testing::TempDir home;
  testing::UserFoldersRedirect user_folders{home.path() / "config", home.path() / "data"};
  testing::FakePort port;
  std::shared_ptr<bridge::Bridge> bridge = testing::make_bridge();
  std::unique_ptr<app::Application> application;
  // Not owned. It must not be used once the window has been destroyed and the port drained.
  testing::FakeWebView* web_view = nullptr;
};

TEST_F(MainWindowRecovery, ReloadsThePageOnThePortsClockThenShowsTheFailurePage) {
  // The address shown when the process ends is the one to be loaded again.
  web_view->address = "https://quorvane.chat/chat/room/7";
  ::testing::internal::CaptureStderr();
  end();
  // Not from inside the engine's signal: the step waits for the loop.
  EXPECT_TRUE(web_view->loads.empty());
  // Draining runs queued work but not the reload, which is a timer even with a wait of 0 ms and
  // needs the clock to be advanced.
  port.drain();
  EXPECT_TRUE(web_view->loads.empty());
  port.advance(0ms);
  EXPECT_EQ(web_view->loads, std::vector<std::string>{"https://quorvane.chat/chat/room/7"});

  // These are the second to fourth ends. They come at 0, 1 and 3 s on the port's clock, well
  // within the minute, and the page start reported before each must not reset the count.
  for (const milliseconds wait : {1000ms, 2000ms, 4000ms}) {
    page_started(web_view->address);
    end(platform::WebProcessEnd::exceeded_memory_limit);
    // Exactly one step may be waiting; a leftover timer would show up here as a second delay.
    EXPECT_EQ(port.waiting_delays(), std::vector<milliseconds>{wait});
    const auto loads = web_view->loads.size();
    port.advance(wait - 1ms);
    EXPECT_EQ(web_view->loads.size(), loads) << "before " << wait.count() << " ms";
    port.advance(1ms);
    EXPECT_EQ(web_view->loads.size(), loads + 1) << "after " << wait.count() << " ms";
  }

  page_started(web_view->address);
  // The fifth end comes at 7 s, with the four others still inside the minute, so the window gives
  // up.
  end(platform::WebProcessEnd::terminated_by_api);
  port.advance(0ms);
  // One immediate reload and three delayed ones make four.
  EXPECT_EQ(web_view->loads.size(), 4u) << "no more reloads";
  ASSERT_EQ(web_view->own_pages.size(), 1u);
  EXPECT_NE(web_view->own_pages[0].find("Quorvane could not keep the chat open"),
            std::string::npos);
  EXPECT_NE(web_view->own_pages[0].find("href=\"https://quorvane.chat/chat/room/7\""),
            std::string::npos);

  // This call also stops the capture. GoogleTest allows one stderr capture at a time, so it has to
  // come before the next CaptureStderr.
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "quorvane: the page's web process crashed; loading "
            "https://quorvane.chat/chat/room/7 again now\n"
            "quorvane: the page's web process exceeded the memory limit; loading "
            "https://quorvane.chat/chat/room/7 again in 1 s\n"
            "quorvane: the page's web process exceeded the memory limit; loading "
            "https://quorvane.chat/chat/room/7 again in 2 s\n"
            "quorvane: the page's web process exceeded the memory limit; loading "
            "https://quorvane.chat/chat/room/7 again in 4 s\n"
            "quorvane: the page's web process was terminated by the API; it ended 5 times "
            "within 60 s, so the window shows why instead of loading "
            "https://quorvane.chat/chat/room/7 again\n");

  // The failure page's own process ends: it comes back, still linking to
  // the page, not to itself.
  page_started(web_view->address);
  ::testing::internal::CaptureStderr();
  end(platform::WebProcessEnd::terminated_by_api);
  port.advance(0ms);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(web_view->own_pages.size(), 2u);
  // The page names both the address and the reason, so equality holds only because this end
  // repeats the reason of the one before.
  EXPECT_EQ(web_view->own_pages[1], web_view->own_pages[0]);

  // "Try again": the page starts, and an end reloads it at once.
  page_started("https://quorvane.chat/chat/room/7");
  ::testing::internal::CaptureStderr();
  end();
  port.advance(0ms);
  ::testing::internal::GetCapturedStderr();
  // Four loads from before and one now: the started page cleared the count, so the wait is 0
  // again.
  EXPECT_EQ(web_view->loads.size(), 5u);
}

TEST_F(MainWindowRecovery, AnOutsidePageComesBackAsTheChatWithoutBeingHandedOut) {
  web_view->address = "https://outside.example/page";
  ::testing::internal::CaptureStderr();
  end();
  port.advance(0ms);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(web_view->loads, std::vector<std::string>{std::string(chat_address)});
  // Recovery asks the navigation policy about the outside address; that question must not turn
  // into a request to the desktop.
  EXPECT_TRUE(port.desktop_requests.empty());
}

TEST_F(MainWindowRecovery, OnlyTheLastEndsStepIsTaken) {
  ::testing::internal::CaptureStderr();
  end();
  end();
  // The first end asks for a reload after 0 ms and the second for one after 1 s. The second step
  // replaces the first, so a single load is left once both times have passed.
  port.advance(1s);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(web_view->loads.size(), 1u);
}

TEST_F(MainWindowRecovery, AStepStillWaitingWhenTheWindowGoesDoesNothing) {
  ::testing::internal::CaptureStderr();
  end();
  // Uses up the immediate reload, so that the next end leaves a timer of 1 s pending when the
  // window goes.
  port.advance(0ms);
  end();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(port.waiting_delays(), std::vector<milliseconds>{1s});
  port.windows.at("main")->destroy();
  port.drain();  // the window, and its web view, are released
  // The timer comes due after the web view is released and must notice that. The test then looks
  // at the port alone, since web_view no longer points to anything.
  port.advance(1s);
  EXPECT_TRUE(port.waiting_delays().empty());
}

TEST_F(MainWindowRecovery, AFailedLoadShowsWhyAndIsTriedAgainOnTheClockAndWhenTheNetworkIsBack) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(port.network_watches_made, 0u) << "nothing watched while loads work";
  EXPECT_TRUE(load_fails());
  // Not from inside the engine's signal: the page waits for the loop.
  EXPECT_TRUE(web_view->own_pages.empty());
  // Unlike a reload, the page that says why is queued and not timed, so draining is enough.
  port.drain();
  ASSERT_EQ(web_view->own_pages.size(), 1u);
  EXPECT_NE(web_view->own_pages[0].find("Quorvane cannot reach quorvane.chat"), std::string::npos);
  // The start of the window's own page is not the chat coming back, so the retries have to go on
  // after it.
  page_started(std::string(platform::own_page_address));
  EXPECT_EQ(port.network_watches_made, 1u);

  // The clock: 1 s, then 2 s; a try that fails again keeps the page as it is.
  port.advance(999ms);
  EXPECT_TRUE(web_view->loads.empty());
  port.advance(1ms);
  EXPECT_EQ(web_view->loads, std::vector<std::string>{std::string(chat_address)});
  EXPECT_TRUE(load_fails());
  // The second failure doubles the wait to 2 s, so 1999 ms must not be enough.
  port.advance(1999ms);
  EXPECT_EQ(web_view->loads.size(), 1u);
  port.advance(1ms);
  EXPECT_EQ(web_view->loads.size(), 2u);
  EXPECT_TRUE(load_fails());
  EXPECT_EQ(web_view->own_pages.size(), 1u) << "the same words are not shown again";

  // The network is back: one try soon after the burst of reports, and the
  // clock starts again from 1 s.
  port.network_changed(platform::NetworkChange::connectivity_back);
  port.network_changed(platform::NetworkChange::connectivity_back);
  // Two reports lead to one load, because the window lets the network settle first.
  port.advance(network_change_settle);
  EXPECT_EQ(web_view->loads.size(), 3u);
  EXPECT_TRUE(load_fails());
  // The wait had grown with the failures before; a load after 1 s shows that the network change
  // set it back.
  port.advance(1s);
  EXPECT_EQ(web_view->loads.size(), 4u);

  // The page comes: nothing more is tried, and changes of the network are
  // left to the page.
  page_started(std::string(chat_address));
  // Long enough for any retry still pending to show up as a fifth load.
  port.advance(2min);
  port.network_changed(platform::NetworkChange::woke_from_sleep);
  port.advance(1s);
  EXPECT_EQ(web_view->loads.size(), 4u);
  EXPECT_EQ(web_view->own_pages.size(), 1u);
  EXPECT_EQ(port.network_watches_made, 1u);

  const std::string said = ::testing::internal::GetCapturedStderr();
  // The load failed four times but is reported once: a failure like the one already shown adds no
  // line.
  EXPECT_EQ(said,
            "quorvane: could not load https://quorvane.chat/chat (Connection refused); the window "
            "says why and tries again in 1 s, and when the network is back\n"
            "quorvane: the network is back; loading https://quorvane.chat/chat again\n"
            "quorvane: the network is back; loading https://quorvane.chat/chat again\n");
}

TEST_F(MainWindowRecovery, AnUntrustedCertificateIsTriedAgainOnlyWhenTheNetworkChangesOrOnRequest) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(load_fails(platform::LoadFailureKind::certificate));
  port.drain();
  ASSERT_EQ(web_view->own_pages.size(), 1u);
  EXPECT_NE(web_view->own_pages[0].find("could not connect securely"), std::string::npos);
  // A refused connection would have been retried after 1 s; for a certificate no time is enough,
  // and the waking below is what brings the try.
  port.advance(10min);
  EXPECT_TRUE(web_view->loads.empty());
  port.network_changed(platform::NetworkChange::woke_from_sleep);
  port.advance(network_change_settle);
  EXPECT_EQ(web_view->loads, std::vector<std::string>{std::string(chat_address)});
  // Its words change with the failure.
  EXPECT_TRUE(load_fails(platform::LoadFailureKind::refused));
  port.drain();
  EXPECT_EQ(web_view->own_pages.size(), 2u);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(MainWindowRecovery, ALoadThatFailsAfterTheWebProcessEndedShowsWhyAgain) {
  ::testing::internal::CaptureStderr();
  web_view->address = "https://quorvane.chat/chat/room/7";
  EXPECT_TRUE(load_fails(platform::LoadFailureKind::refused, web_view->address));
  port.drain();
  // The end also has to clear the window's memory of what it shows. Otherwise the next failure,
  // with the same words, would be taken as already on screen and the user would be left with an
  // empty view.
  end();
  port.advance(0ms);
  // The process took the page with it; the reload fails as well.
  EXPECT_TRUE(load_fails(platform::LoadFailureKind::refused, "https://quorvane.chat/chat"));
  port.drain();
  EXPECT_EQ(web_view->own_pages.size(), 2u);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(MainWindowRecovery,
       AFailedLoadOfAPageInsideIsTriedAgainThereAndAStepWaitingForAGoneWindowDoesNothing) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(
      load_fails(platform::LoadFailureKind::unreachable, "https://app.quorvane.chat/settings"));
  port.advance(1s);
  // The retry goes to the address that failed and not to the chat, because the policy keeps it
  // inside.
  EXPECT_EQ(web_view->loads, std::vector<std::string>{"https://app.quorvane.chat/settings"});
  // This second failure leaves a retry of 2 s waiting and the network still watched while the
  // window is destroyed.
  EXPECT_TRUE(
      load_fails(platform::LoadFailureKind::unreachable, "https://app.quorvane.chat/settings"));
  port.windows.at("main")->destroy();
  port.drain();
  port.advance(2s);
  port.network_changed(platform::NetworkChange::connectivity_back);
  // Neither the due retry nor the network report may start a new timer for a window that is gone.
  EXPECT_TRUE(port.waiting_delays().empty());
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace quorvane::window
