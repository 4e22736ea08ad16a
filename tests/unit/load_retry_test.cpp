/*
 * Checks what the window does when a page cannot be loaded: when it tries again, what it shows
 * meanwhile and what it reports. The first test replays lists of events through LoadRetry, whose
 * memory of past failures decides each wait, and compares the answers in order. The others compare
 * text built from a failure's kind, address and detail. One division of the kinds runs through
 * them: those of the network are tried again by the clock, while certificate and secure_connection
 * wait for a change of the network or for the user, and the page and the note have to say the
 * same.
 */
#include "window/load_retry.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace quorvane::window {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;
using Kind = platform::LoadFailureKind;

// Each failure adds one Expected, in order. A page start returns nothing, so its effect shows only
// in the failures that follow it.
TEST(LoadRetry, WaitsLongerAfterEachFailureAndStartsAgainWhenTheNetworkChanges) {
  struct Failed {
    Kind kind = Kind::refused;
  };
  // tries_again is what on_network_change is to return: true while loads fail, false when none is
  // failing and the page is to be left as it is.
  struct NetworkChanged {
    bool tries_again;
  };
  struct PageStarted {
    std::string url;
  };
  using Event = std::variant<Failed, NetworkChanged, PageStarted>;
  // What each failure calls for: the wait (0: none by the clock), and
  // whether loads began failing with it.
  struct Expected {
    milliseconds wait;
    bool began;
  };
  struct Case {
    std::string name;
    std::vector<Event> events;
    std::vector<Expected> failures;
  };
  const std::string chat = "https://quorvane.chat/chat";
  // The wait doubles from 1 s: the sixth failure in a row waits 32 s, and the seventh is held at
  // 60 s instead of 64 s. A change of the network sets the wait back to 1 s but leaves began
  // false, as no page has started since. The chat page starting resets both; the program's own
  // page resets neither, so the next wait is 2 s.
  for (const Case& c : std::vector<Case>{
           {"failures in a row wait 1 s, doubling to a minute",
            {Failed{}, Failed{}, Failed{}, Failed{}, Failed{}, Failed{}, Failed{}, Failed{},
             Failed{}},
            {{1s, true},
             {2s, false},
             {4s, false},
             {8s, false},
             {16s, false},
             {32s, false},
             {60s, false},
             {60s, false},
             {60s, false}}},
           {"every kind of the network is tried again by the clock",
            {Failed{Kind::name_not_found}, Failed{Kind::unreachable}, Failed{Kind::timed_out},
             Failed{Kind::interrupted}, Failed{Kind::other}},
            {{1s, true}, {2s, false}, {4s, false}, {8s, false}, {16s, false}}},
           {"a secure connection's failure is not tried by the clock",
            {Failed{Kind::certificate}, Failed{Kind::secure_connection}},
            {{0ms, true}, {0ms, false}}},
           {"a change of the network while loads fail tries again and starts the clock afresh",
            {Failed{}, Failed{}, Failed{}, NetworkChanged{true}, Failed{}},
            {{1s, true}, {2s, false}, {4s, false}, {1s, false}}},
           {"a change of the network while loads work is left alone",
            {NetworkChanged{false}, Failed{}},
            {{1s, true}}},
           {"the program's own page starting is no end of the failures",
            {Failed{}, PageStarted{std::string(platform::own_page_address)}, Failed{}},
            {{1s, true}, {2s, false}}},
           {"a page that starts ends them; the next failure begins anew",
            {Failed{}, Failed{}, PageStarted{chat}, NetworkChanged{false}, Failed{}},
            {{1s, true}, {2s, false}, {1s, true}}},
       }) {
    SCOPED_TRACE(c.name);
    // A new LoadRetry for each case, as the count of failures it keeps would carry over into the
    // next.
    LoadRetry retry;
    std::vector<Expected> failures;
    for (const Event& event : c.events) {
      if (const auto* failed = std::get_if<Failed>(&event)) {
        const LoadRetry::Step step = retry.on_load_failed(failed->kind);
        // No wait is recorded as 0 ms so that it compares with the table; the check below keeps an
        // absent wait apart from one of zero length.
        failures.push_back({step.retry_after.value_or(0ms), step.began_failing});
        EXPECT_EQ(step.retry_after.has_value(), retried_by_the_clock(failed->kind));
      } else if (const auto* changed = std::get_if<NetworkChanged>(&event)) {
        EXPECT_EQ(retry.on_network_change(), changed->tries_again);
      } else {
        // std::get cannot throw here: the branches above have ruled out the other two
        // alternatives.
        retry.on_page_started(std::get<PageStarted>(event).url);
      }
    }
    // Fatal, because the loop below indexes the expected list by the length of the recorded one.
    ASSERT_EQ(failures.size(), c.failures.size());
    for (std::size_t i = 0; i < failures.size(); ++i) {
      EXPECT_EQ(failures[i].wait, c.failures[i].wait) << "failure " << i + 1;
      EXPECT_EQ(failures[i].began, c.failures[i].began) << "failure " << i + 1;
    }
  }
}

TEST(LoadRetry, TheWaitNeverPassesAMinuteHoweverLongItFails) {
  // The argument is the number of failures in a row, counted from 1.
  EXPECT_EQ(retry_wait(1), 1s);
  EXPECT_EQ(retry_wait(7), 60s);
  // Doubling 199 times would overflow any integer type here, so the limit has to take hold before
  // the wait is worked out in full.
  EXPECT_EQ(retry_wait(200), 60s);
  // The largest count there is: adding one to it would wrap to 0.
  EXPECT_EQ(retry_wait(SIZE_MAX), 60s);
}

TEST(LoadFailurePage, SaysWhatFailedAndThatItTriesAgainOnItsOwnColours) {
  struct Case {
    Kind kind;
    std::string heading;
    std::string what_failed;
    std::string what_next;
  };
  const std::string reach = "Quorvane cannot reach quorvane.chat";
  // "At least once a minute" rests on the 60 s limit of retry_wait; a longer limit would make this
  // sentence untrue.
  const std::string by_itself =
      "Quorvane tries again by itself as soon as the network is back, and at least once a "
      "minute until then.";
  const std::string securely = "Quorvane could not connect securely to quorvane.chat";
  // Goes with the two kinds that the clock does not try again, so it promises no time and names
  // the user's own step first.
  const std::string sign_in_first =
      "Quorvane does not load the chat over it. If this network asks you to sign in first, as "
      "in a hotel or a café, sign in with your browser, then try again. Quorvane also tries "
      "again when the network changes.";
  for (const Case& c : std::vector<Case>{
           {Kind::refused, reach,
            "quorvane.chat did not accept the connection; the service may be away for a moment.",
            by_itself},
           {Kind::name_not_found, reach,
            "The name quorvane.chat could not be looked up; this computer may not be connected "
            "to a network yet.",
            by_itself},
           {Kind::unreachable, reach,
            "There is no way to quorvane.chat from here; this computer may not be connected to "
            "a network yet.",
            by_itself},
           {Kind::timed_out, reach, "quorvane.chat did not answer in time.", by_itself},
           {Kind::interrupted, reach, "The connection to quorvane.chat broke off.", by_itself},
           {Kind::other, reach, "The connection to quorvane.chat failed.", by_itself},
           {Kind::certificate, securely,
            "The certificate quorvane.chat showed is not valid for it, so the connection may "
            "not be private.",
            sign_in_first},
           {Kind::secure_connection, securely,
            "A secure connection to quorvane.chat could not be made.", sign_in_first},
       }) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // The detail carries angle brackets on purpose, to show below that the engine's words reach
    // the page as text and not as a tag.
    const std::string page = load_failure_page(
        "Quorvane",
        {.url = "https://quorvane.chat/chat/room/7", .kind = c.kind, .detail = "Engine <words>"},
        "https://quorvane.chat/chat/room/7");
    EXPECT_NE(page.find("<h1>" + c.heading + "</h1>"), std::string::npos) << page;
    EXPECT_NE(page.find("<p>" + c.what_failed + "</p>"), std::string::npos) << page;
    EXPECT_NE(page.find("<p>" + c.what_next + "</p>"), std::string::npos) << page;
    EXPECT_NE(page.find("<p class=\"detail\">Engine &lt;words&gt;</p>"), std::string::npos);
    // One way on: the page itself, never past a certificate.
    EXPECT_NE(page.find("<a class=\"try-again\" href=\"https://quorvane.chat/chat/room/7\">Try "
                        "again</a>"),
              std::string::npos);
    // The first and the last link are at the same place, so there is exactly one; the check above
    // has shown that there is at least one.
    EXPECT_EQ(page.find("<a "), page.rfind("<a "));
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // The web view's own background is black; the page must not rely on it.
    EXPECT_NE(page.find("html { height: 100%; background: #"), std::string::npos);
  }
}

TEST(LoadFailureNote, SaysWhatFailedAndWhatTheWindowDoes) {
  const platform::LoadFailure refused{.url = "https://quorvane.chat/chat",
                                      .kind = Kind::refused,
                                      .detail =
                                          "Could not connect to quorvane.chat: Connection "
                                          "refused"};
  // The wait in the note is the one passed in the step; the kind is of the network, so the note
  // also promises a try when the network is back.
  EXPECT_EQ(load_failure_note(refused, {.retry_after = 1s, .began_failing = true}),
            "quorvane: could not load https://quorvane.chat/chat (Could not connect to "
            "quorvane.chat: Connection refused); the window says why and tries again in 1 s, "
            "and when the network is back\n");
  const platform::LoadFailure untrusted{.url = "https://quorvane.chat/chat",
                                        .kind = Kind::certificate,
                                        .detail = "Unacceptable TLS certificate"};
  // retry_after is left out and so holds no value: the note then names no time, and says
  // "securely" for a certificate failure.
  EXPECT_EQ(load_failure_note(untrusted, {.began_failing = true}),
            "quorvane: could not load https://quorvane.chat/chat securely (Unacceptable TLS "
            "certificate); the window says why, and tries again only when the network changes "
            "or on request\n");
  EXPECT_EQ(network_change_note(platform::NetworkChange::woke_from_sleep, "https://q/chat"),
            "quorvane: the machine woke from sleep; loading https://q/chat again\n");
  EXPECT_EQ(network_change_note(platform::NetworkChange::connectivity_back, "https://q/chat"),
            "quorvane: the network is back; loading https://q/chat again\n");
}

}  // namespace
}  // namespace quorvane::window
