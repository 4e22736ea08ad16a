/*
 * Checks how a later launch of the program reaches the one already running. A Launch becomes bytes
 * in launch_payload() and comes back through parse_launch_payload(), and a small reader that stops
 * at the first NUL shows that the fields behind it leave the older layout intact. The fixture then
 * builds applications on a fake port whose channel answers claims and sends from a script, and the
 * port's event log tells whether a launch listened, handed itself over, ran alone or failed. Cases
 * within a test share the port, so its log is cleared between them.
 */
#include "integration/single_instance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <optional>

#include "platform/path_text.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::integration {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(SingleInstance, NamesFollowTheIdentifier) {
  const platform::InstanceNames names = instance_names("chat.quorvane.desktop");
  EXPECT_EQ(names.claim, "chat.quorvane.desktop-sim");
  EXPECT_EQ(names.window_class, "chat.quorvane.desktop-sic");
  EXPECT_EQ(names.listener, "chat.quorvane.desktop-siw");
}

TEST(LaunchPayload, IsTheDirectoryThenTheArgumentsJoinedByBars) {
  // The length counts the NUL that ends the payload: 8 bytes of directory, 9 for |quorvane, 2 each
  // for |A and |B, and 1 for the NUL make 22. Without a length the view would stop before that
  // NUL.
  EXPECT_EQ(launch_payload({.arguments = {"quorvane", "A", "B"}, .directory = "/home/me"}),
            bytes(std::string_view("/home/me|quorvane|A|B\0", 22)));
  EXPECT_EQ(launch_payload({.arguments = {"quorvane"}}),
            bytes(std::string_view("|quorvane\0", 10)));
  // An argument that is not UTF-8 is carried with replacement characters.
  EXPECT_EQ(launch_payload({.arguments = {"q", "a\xff"}, .directory = "/d"}),
            bytes(std::string_view("/d|q|a\xEF\xBF\xBD\0", 10)));
}

// A token that is absent, empty or not UTF-8 adds no bytes: the payload stays at the 5 of /w|q and
// its NUL. A bad argument is carried with replacements, but a bad token is dropped.
TEST(LaunchPayload, CarriesTheActivationTokenAfterTheEarlierVersionsEnd) {
  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::string_view payload;
  };
  for (const Case& c : std::vector<Case>{
           {"a token", "abc-123_TIME42",
            std::string_view("/w|q\0activation-token=abc-123_TIME42\0", 37)},
           {"none", std::nullopt, std::string_view("/w|q\0", 5)},
           {"an empty one is none", "", std::string_view("/w|q\0", 5)},
           {"one that is not UTF-8 is none", "to\xff", std::string_view("/w|q\0", 5)},
       }) {
    EXPECT_EQ(launch_payload({.arguments = {"q"}, .directory = "/w", .activation_token = c.token}),
              bytes(c.payload))
        << c.name;
  }
}

// How an earlier version reads a payload: cut at the first NUL, decoded,
// split at "|"; the directory first.
Launch read_as_earlier_version(const std::vector<std::uint8_t>& payload) {
  const auto end = std::ranges::find(payload, std::uint8_t{0});
  const std::string text(payload.begin(), end);
  Launch launch;
  std::size_t start = 0;
  std::size_t bar = text.find('|');
  launch.directory = text.substr(0, bar);
  // For /w|q the bar is at 2, which gives the directory /w; the loop then starts at 3, finds no
  // further bar and takes q. With bar at npos the count is far too large, and substr() cuts it off
  // at the end. Text without a bar yields no arguments.
  while (bar != std::string::npos) {
    start = bar + 1;
    bar = text.find('|', start);
    launch.arguments.push_back(text.substr(start, bar - start));
  }
  return launch;
}

TEST(LaunchPayload, WithATokenReadsTheSameInAnEarlierVersion) {
  // The empty last argument must survive as the nothing after a final bar. The token holds a bar
  // and an equals sign: it lies behind the NUL, so its bar splits no argument, and its equals sign
  // must not end the value.
  const Launch sent{.arguments = {"quorvane", "--x", ""},
                    .directory = "/home/me",
                    .activation_token = "token|with=a bar"};
  const Launch earlier = read_as_earlier_version(launch_payload(sent));
  EXPECT_EQ(earlier.arguments, sent.arguments);
  EXPECT_EQ(earlier.directory, sent.directory);
  const Launch now = parse_launch_payload(launch_payload(sent));
  EXPECT_EQ(now.arguments, sent.arguments);
  EXPECT_EQ(now.directory, sent.directory);
  EXPECT_EQ(now.activation_token, sent.activation_token);
}

TEST(LaunchPayload, IsReadBack) {
  struct Case {
    std::string name;
    std::string payload;
    std::vector<std::string> arguments;
    std::string directory;
    std::optional<std::string> activation_token;
  };
  // The text before the first NUL and the fields after it follow different rules. The text may
  // lack its NUL, and a byte that is not UTF-8 becomes EF BF BD. A token counts only with its
  // closing NUL, and one that is empty or not UTF-8 is none; the case cut off at 25 bytes ends
  // right after t-1. Bars are not escaped, so an argument a|b comes back as two.
  for (const Case& c : std::vector<Case>{
           {"arguments, program first",
            std::string("/home/me|quorvane|A|B\0", 22),
            {"quorvane", "A", "B"},
            "/home/me"},
           {"only the program", std::string("/w|quorvane\0", 12), {"quorvane"}, "/w"},
           {"a bar inside an argument",
            std::string("/w|quorvane|a|b\0", 16),
            {"quorvane", "a", "b"},
            "/w"},
           {"no bar at all", std::string("/w\0", 3), {}, "/w"},
           {"empty", "", {}, ""},
           {"cut at the first NUL", std::string("/w|q\0|ignored\0", 14), {"q"}, "/w"},
           {"no NUL", "/w|q", {"q"}, "/w"},
           {"bytes that are not UTF-8",
            std::string("/w\xC3|q\xFF\0", 7),
            {"q\xEF\xBF\xBD"},
            "/w\xEF\xBF\xBD"},
           {"empty arguments kept", std::string("/w|||\0", 6), {"", "", ""}, "/w"},
           {"an activation token",
            std::string("/w|q\0activation-token=t-1\0", 26),
            {"q"},
            "/w",
            "t-1"},
           {"a later version's other fields passed over",
            std::string("/w|q\0colour=red\0activation-token=t-1\0size=2\0", 44),
            {"q"},
            "/w",
            "t-1"},
           {"a token cut off before its NUL",
            std::string("/w|q\0activation-token=t-1", 25),
            {"q"},
            "/w"},
           {"an empty token", std::string("/w|q\0activation-token=\0", 23), {"q"}, "/w"},
           {"a token that is not UTF-8",
            std::string("/w|q\0activation-token=t\xFF\0", 25),
            {"q"},
            "/w"},
       }) {
    const auto raw = bytes(c.payload);
    const Launch launch = parse_launch_payload(raw);
    EXPECT_EQ(launch.arguments, c.arguments) << c.name;
    EXPECT_EQ(launch.directory, c.directory) << c.name;
    EXPECT_EQ(launch.activation_token, c.activation_token) << c.name;
  }
}

// The launch message carries the working directory as UTF-8 text, whatever
// the system's narrow encoding.
TEST(CurrentDirectory, IsTheUtf8TextOfItsName) {
  testing::TempDir dir;
  const auto folder = dir.path() / u8"Zö 漫游 📁";
  std::filesystem::create_directories(folder);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const std::string text = current_directory_text();
  // The working directory belongs to the whole process, so it is put back before the checks and
  // before the temporary folder goes; Windows does not remove a directory that a process is
  // working in.
  std::filesystem::current_path(old);
  EXPECT_EQ(text, platform::utf8_from_path(folder));
  // The literal does not depend on utf8_from_path(), so an error shared by both conversions would
  // still show here.
  EXPECT_TRUE(text.ends_with("Zö 漫游 📁")) << text;
}

// The rules over the port's answers, on a channel that answers as scripted:
// a lock file and socket (whose listener may lag the claim, and whose name
// only the claim's holder may take), or a message window found by its name
// (neither).
constexpr platform::InstanceMechanism lock_and_socket{.listener_may_lag_claim = true,
                                                      .listener_name_needs_claim = true};
constexpr platform::InstanceMechanism message_window{};

class ScriptedSingleInstance : public ::testing::Test {
 protected:
  // Scripts the channel, then builds an application with the single-instance feature. The
  // feature's callback holds this, so the application must go before the fixture does; the tests
  // keep it in a local variable. The argument a|b goes in as one and is expected to arrive as two.
  std::expected<std::unique_ptr<app::Application>, std::string> build(
      platform::InstanceMechanism mechanism, std::vector<platform::ClaimOutcome> claims,
      std::vector<std::expected<std::int64_t, platform::SendError>> sends = {42}) {
    port.scripted_instance = testing::FakePort::ScriptedInstanceChannel{
        .mechanism = mechanism, .claims = std::move(claims), .sends = std::move(sends)};
    app::ApplicationBuilder builder;
    builder.feature(single_instance_feature(
        [this](app::Application&, Launch launch) { received.push_back(std::move(launch)); },
        {"quorvane", "a|b"}));
    return builder.build(port, app::build_app_description());
  }

  testing::FakePort port;
  std::vector<Launch> received;
};

const platform::SendError nobody_listening{platform::SendFailure::nobody_listening, "none"};

TEST_F(ScriptedSingleInstance, DecidesEachLaunchByWhatTheChannelAnswers) {
  using enum platform::ClaimOutcome;
  using Sends = std::vector<std::expected<std::int64_t, platform::SendError>>;
  struct Case {
    std::string name;
    platform::InstanceMechanism mechanism;
    std::vector<platform::ClaimOutcome> claims;
    Sends sends;
    // Whether the launch was handed over, or else listens.
    bool handed_over;
    bool listens;
    std::vector<std::string> events;
    std::string error;
  };
  // One scripted answer can serve several questions: in the case that waits for a socket, three
  // claims are made with a single held_elsewhere given. A launch that runs beside the claim or on
  // its own has both flags false.
  const Case cases[] = {
      {"the first launch", message_window, {first}, {}, false, true, {"claim", "listen"}},
      {"handed over",
       message_window,
       {held_elsewhere},
       {0},
       true,
       false,
       {"claim", "send", "close channel"}},
      // A window found by its name is there or not: no asking again.
      {"no window: runs beside the claim at once",
       message_window,
       {held_elsewhere},
       Sends{std::unexpected(nobody_listening)},
       false,
       false,
       {"claim", "send"}},
      // A socket may be missing a moment while its launch starts or ends.
      {"no socket yet: asks again until it is there",
       lock_and_socket,
       {held_elsewhere},
       Sends{std::unexpected(nobody_listening), std::unexpected(nobody_listening), 1},
       true,
       false,
       {"claim", "send", "claim", "send", "claim", "send", "close channel"}},
      {"no socket: asks again until the claim is free",
       lock_and_socket,
       {held_elsewhere, held_elsewhere, first},
       Sends{std::unexpected(nobody_listening)},
       false,
       true,
       {"claim", "send", "claim", "send", "claim", "listen"}},
      // A named window is anybody's to make: a launch that could not try
      // the claim still listens.
      {"a failed claim with a window: the first launch",
       message_window,
       {failed},
       {},
       false,
       true,
       {"claim", "listen"}},
      {"a failed claim with a socket: runs on its own",
       lock_and_socket,
       {failed},
       {},
       false,
       false,
       {"claim", "close channel"}},
      {"a first launch that fails the message",
       message_window,
       {held_elsewhere},
       Sends{std::unexpected(platform::SendError{platform::SendFailure::failed, "broken"})},
       false,
       false,
       {"claim", "send", "close channel"},
       "Quorvane is already running, but this launch could not be handed over to it: broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's application went at the end of its round, after its events were
    // compared, and what it logged in going must not count for this case.
    port.instance_events.clear();
    port.instance_messages.clear();
    auto built = build(c.mechanism, c.claims, c.sends);
    if (!c.error.empty()) {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error(), c.error);
    } else {
      ASSERT_TRUE(built) << built.error();
      // A launch handed over still builds, and its run() has to come back with 0 by itself. The
      // others are only built, as nothing is set up here to end their run.
      if (c.handed_over) {
        EXPECT_EQ((*built)->run(), 0);
      }
    }
    // The application is still alive at this point, so a launch that keeps its channel shows no
    // close channel yet.
    EXPECT_EQ(port.instance_events, c.events);
    EXPECT_EQ(static_cast<bool>(port.copy_data_handler), c.listens);
    for (const platform::CopyData& message : port.instance_messages) {
      EXPECT_EQ(message.kind, launch_message_kind);
      EXPECT_EQ(parse_launch_payload(message.data).arguments,
                (std::vector<std::string>{"quorvane", "a", "b"}));
    }
  }
}

TEST_F(ScriptedSingleInstance, AFailedClaimThatRunsAloneSaysWhy) {
  ::testing::internal::CaptureStderr();
  auto built = build(lock_and_socket, {platform::ClaimOutcome::failed});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvane: this launch runs on its own: the claim failed\n");
  EXPECT_TRUE(built);
}

TEST_F(ScriptedSingleInstance, WithoutAChannelTheLaunchRunsOnItsOwnAndSaysWhy) {
  // Here there is no channel to make a claim on, whereas in the test above the claim itself fails.
  // Both are reported, and neither stops the build.
  port.instance_channel_error = "no place";
  ::testing::internal::CaptureStderr();
  app::ApplicationBuilder builder;
  builder.feature(single_instance_feature([](app::Application&, const Launch&) {}, {"quorvane"}));
  auto built = builder.build(port, app::build_app_description());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvane: this launch runs on its own: no place\n");
  ASSERT_TRUE(built) << built.error();
  EXPECT_FALSE(port.copy_data_handler);
}

// A socket's name goes before the claim, so that no new first launch's
// socket is removed by the one going; a window goes after it, so that a
// launch arriving meanwhile is the first rather than one that finds a window
// on its way out. A launch beside a claim held elsewhere keeps its channel
// (and with it any handle on that claim) until exit.
TEST_F(ScriptedSingleInstance, AtExitTheClaimAndListenerGoInTheMechanismsOrder) {
  using enum platform::ClaimOutcome;
  struct Case {
    std::string name;
    platform::InstanceMechanism mechanism;
    platform::ClaimOutcome claim;
    std::vector<std::string> at_exit;
  };
  for (const Case& c : std::vector<Case>{
           {"lock and socket",
            lock_and_socket,
            first,
            {"stop listening", "release claim", "close channel"}},
           {"message window",
            message_window,
            first,
            {"release claim", "stop listening", "close channel"}},
           {"beside a claim held elsewhere", message_window, held_elsewhere, {"close channel"}},
       }) {
    SCOPED_TRACE(c.name);
    // The launch beside a held claim needs nobody_listening: with the default answer of build() it
    // would be handed over instead. A first launch sends nothing, so the answer plays no part
    // there.
    auto built = build(c.mechanism, {c.claim}, {std::unexpected(nobody_listening)});
    ASSERT_TRUE(built) << built.error();
    port.instance_events.clear();
    port.after_ready([] {});
    EXPECT_EQ((*built)->run(), 0);
    // The empty value puts a null pointer in place of the application and so destroys it. A
    // channel may be kept until then, so the events are compared only afterwards.
    built = {};
    EXPECT_EQ(port.instance_events, c.at_exit);
  }
}

}  // namespace
}  // namespace quorvane::integration
