#include "integration/single_instance.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fake_port.hpp"
#include "support/scoped_variable.hpp"

namespace quorvane::integration {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(SingleInstance, NamesFollowTheIdentifier) {
  const InstanceNames names = instance_names("chat.quorvane.desktop");
  EXPECT_EQ(names.lock, "chat.quorvane.desktop-sim");
  EXPECT_EQ(names.listener, "chat.quorvane.desktop-siw");
}

TEST(LaunchPayload, IsTheDirectoryThenTheArgumentsJoinedByBars) {
  EXPECT_EQ(launch_payload("/home/me", {"quorvane", "A", "B"}),
            bytes(std::string_view("/home/me|quorvane|A|B\0", 22)));
  EXPECT_EQ(launch_payload("", {"quorvane"}), bytes(std::string_view("|quorvane\0", 10)));
  // An argument that is not UTF-8 is carried with replacement characters.
  EXPECT_EQ(launch_payload("/d", {"q", "a\xff"}),
            bytes(std::string_view("/d|q|a\xEF\xBF\xBD\0", 10)));
}

TEST(LaunchPayload, IsReadBack) {
  struct Case {
    std::string name;
    std::string payload;
    std::vector<std::string> arguments;
    std::string directory;
  };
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
       }) {
    const auto raw = bytes(c.payload);
    const Launch launch = parse_launch_payload(raw);
    EXPECT_EQ(launch.arguments, c.arguments) << c.name;
    EXPECT_EQ(launch.directory, c.directory) << c.name;
  }
}

TEST(CurrentDirectory, IsEmptyWhenNotUtf8) {
  const auto old = std::filesystem::current_path();
  const auto odd =
      std::filesystem::temp_directory_path() / ("quorvane-\xff-" + std::to_string(getpid()));
  std::filesystem::create_directories(odd);
  std::filesystem::current_path(odd);
  EXPECT_EQ(current_directory_text(), "");
  std::filesystem::current_path(old);
  std::filesystem::remove_all(odd);
  EXPECT_EQ(current_directory_text(), old.string());
}

class SingleInstanceFeature : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(runtime, permissions_error); }
  void TearDown() override { std::filesystem::remove_all(runtime); }

  std::unique_ptr<app::Application> build() {
    app::ApplicationBuilder builder;
    builder.feature(single_instance_feature(
        [this](app::Application&, std::vector<std::string> arguments, std::string directory) {
          received.push_back({std::move(arguments), std::move(directory)});
        },
        {"quorvane"}));
    auto built = builder.build(port, app::build_app_description());
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(*built) : nullptr;
  }

  const std::filesystem::path runtime = std::filesystem::temp_directory_path() /
                                        ("quorvane-runtime-test-" + std::to_string(getpid()));
  std::error_code permissions_error;
  testing::ScopedVariable runtime_variable{"XDG_RUNTIME_DIR", runtime.string()};
  testing::FakePort port;
  std::vector<Launch> received;
};

TEST_F(SingleInstanceFeature, TheFirstLaunchListensAndHandsLaterLaunchesToTheHandler) {
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  auto application = build();
  ASSERT_TRUE(port.copy_data_handler);
  EXPECT_EQ(port.listening_on, runtime / "chat.quorvane.desktop-siw");

  const auto payload = launch_payload("/somewhere", {"quorvane", "--x", "a|b"});
  EXPECT_EQ(port.copy_data_handler({.kind = 1542, .data = payload}), 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"quorvane", "--x", "a", "b"}));
  EXPECT_EQ(received[0].directory, "/somewhere");

  // Another kind of message is answered and goes no further.
  EXPECT_EQ(port.copy_data_handler({.kind = 1541, .data = payload}), 1);
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(SingleInstanceFeature, TheLockIsHeldUntilExit) {
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  auto application = build();
  const auto lock_file = runtime / "chat.quorvane.desktop-sim";
  EXPECT_EQ(platform::try_lock_instance(lock_file).outcome, platform::LockOutcome::held_elsewhere);
  port.after_ready([] {});
  application->run();
  EXPECT_FALSE(port.copy_data_handler);
  EXPECT_EQ(platform::try_lock_instance(lock_file).outcome, platform::LockOutcome::acquired);
}

TEST_F(SingleInstanceFeature, AnOpenRuntimeFolderIsNotTrusted) {
  // A folder others may enter could hold a lock or socket that is not ours.
  std::filesystem::permissions(runtime, std::filesystem::perms::all);
  testing::ScopedVariable temporary("TMPDIR", runtime.string());
  auto application = build();
  const auto fallback = runtime / ("quorvane-runtime-" + std::to_string(getuid()));
  EXPECT_EQ(port.listening_on, fallback / "chat.quorvane.desktop-siw");
}

}  // namespace
}  // namespace quorvane::integration
