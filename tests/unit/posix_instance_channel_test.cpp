// The lock file and Unix socket over which launches meet on Linux, and the
// single-instance feature on them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "integration/single_instance.hpp"
#include "platform/posix/instance_channel.hpp"
#include "support/fake_port.hpp"
#include "support/scoped_variable.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::integration {
namespace {

// Linux file names are plain bytes, and 0xFF occurs nowhere in valid UTF-8, so this folder can
// exist without its name being valid text.
TEST(CurrentDirectory, IsEmptyWhenNotUtf8) {
  const auto old = std::filesystem::current_path();
  const auto odd =
      std::filesystem::temp_directory_path() / ("quorvane-\xff-" + std::to_string(getpid()));
  std::filesystem::create_directories(odd);
  std::filesystem::current_path(odd);
  EXPECT_EQ(current_directory_text(), "");
  // The current directory belongs to the whole process, so it is put back before the folder is
  // removed and before other tests run. The last check relies on the original directory having a
  // UTF-8 name.
  std::filesystem::current_path(old);
  std::filesystem::remove_all(odd);
  EXPECT_EQ(current_directory_text(), old.string());
}

// What a first launch at the other end of the socket does with a message.
enum class StandIn { absent, stale_socket, full_queue, never_answers, closes, answers };

// A stand-in for the first launch's listener, on a socket of its own.
class StandInListener {
 public:
  // Each behaviour stops the setup at a different stage: no socket, bound only, listening only, or
  // listening with a thread that accepts one connection. The descriptors stay at -1 for stages not
  // reached, which the destructor checks.
  StandInListener(const std::filesystem::path& path, StandIn behaviour) {
    if (behaviour == StandIn::absent) return;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed first, so that copying at most one byte less than the field always leaves a
    // terminating zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A socket file whose listener has gone.
    if (behaviour == StandIn::stale_socket) return;
    // A queue of one that one waiting connection fills.
    EXPECT_EQ(listen(fd_, behaviour == StandIn::full_queue ? 0 : 4), 0);
    if (behaviour == StandIn::full_queue) {
      // Connecting to a Unix stream socket finishes once the connection is queued, without an
      // accept, so this does not block. Keeping it open in queued_ keeps the queue full.
      queued_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(connect(queued_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    // With never_answers the sender can still connect, because the kernel queues the connection,
    // but nothing ever reads from it or replies.
    if (behaviour != StandIn::closes && behaviour != StandIn::answers) return;
    // The thread uses this object through its address, which is why the class can be neither
    // copied nor moved.
    serving_ = std::jthread([this, behaviour] {
      const int connection = accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      std::uint8_t header[platform::copy_data_header_size];
      if (behaviour == StandIn::answers &&
          recv(connection, header, sizeof header, MSG_WAITALL) == sizeof header) {
        std::vector<std::uint8_t> data(*platform::copy_data_length(header));
        static_cast<void>(recv(connection, data.data(), data.size(), MSG_WAITALL));
        // The first byte is 42 and the others are zero; the sender is expected to report this as
        // the answer 42.
        const std::uint8_t answer[platform::copy_data_answer_size]{42};
        // Set before the answer is sent, so a sender that has received the answer can count on
        // answered() being true. It is atomic because the serving thread writes it and the test
        // thread reads it.
        answered_ = true;
        // MSG_NOSIGNAL turns a peer that has already gone into an error return; otherwise SIGPIPE
        // could end the whole test program.
        static_cast<void>(send(connection, answer, sizeof answer, MSG_NOSIGNAL));
      }
      close(connection);
    });
  }
  ~StandInListener() {
    // Wakes an accept that nobody came to.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    // Joined before the descriptors are closed, so the thread cannot call accept on a number that
    // has been closed and perhaps handed out again.
    if (serving_.joinable()) serving_.join();
    if (queued_ >= 0) close(queued_);
    if (fd_ >= 0) close(fd_);
  }
  StandInListener(const StandInListener&) = delete;
  StandInListener& operator=(const StandInListener&) = delete;
  bool answered() const { return answered_; }

 private:
  std::atomic<bool> answered_ = false;
  int fd_ = -1;
  int queued_ = -1;
  std::jthread serving_;
};

TEST(SendCopyData, TellsNobodyListeningFromAListenerThatFails) {
  using platform::SendFailure;
  struct Case {
    std::string name;
    StandIn stand_in;
    // Empty when the send is expected to succeed.
    std::optional<SendFailure> failure;
    // A fragment to look for in the error message, not the whole message.
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"no socket", StandIn::absent, SendFailure::nobody_listening, "No such file"},
           {"a socket left behind", StandIn::stale_socket, SendFailure::nobody_listening,
            "Connection refused"},
           {"a queue that stays full", StandIn::full_queue, SendFailure::no_answer,
            "queue stayed full for 0.3 seconds"},
           {"a listener that never answers", StandIn::never_answers, SendFailure::no_answer,
            "process " + std::to_string(getpid()) + " did not answer within 0.3 seconds"},
           {"a listener that closes without answering", StandIn::closes, SendFailure::failed,
            "(os error"},
           {"a listener that answers", StandIn::answers, std::nullopt, ""},
       }) {
    testing::TempDir folder;
    const auto path = folder.path() / "listener";
    StandInListener stand_in(path, c.stand_in);
    const auto sent = platform::send_copy_data(path, {.kind = 1542, .data = {1, 2, 3}},
                                               std::chrono::milliseconds(300));
    // On success the answer must be 42; value_or(-1) makes an unexpected failure show up as a
    // mismatch instead of a throw.
    if (!c.failure) {
      EXPECT_EQ(sent.value_or(-1), 42) << c.name;
      continue;
    }
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().kind, *c.failure) << c.name;
    EXPECT_NE(sent.error().message.find(c.text), std::string::npos)
        << c.name << ": " << sent.error().message;
  }
}

// Gives each test a runtime folder of its own, named by process id, and points XDG_RUNTIME_DIR at
// it. Tests set the folder's permissions first and then build, because those permissions decide
// whether the feature uses the folder. Launches handed over end up in received.
class SingleInstanceFeature : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(runtime, permissions_error); }
  void TearDown() override { std::filesystem::remove_all(runtime); }

  // Returns the error text rather than failing, for tests in which the launch is meant to end. The
  // handler keeps a pointer to the fixture, so the application must not outlive it.
  std::expected<std::unique_ptr<app::Application>, std::string> try_build() {
    app::ApplicationBuilder builder;
    builder.feature(single_instance_feature(
        [this](app::Application&, Launch launch) { received.push_back(std::move(launch)); },
        {"quorvane"}));
    return builder.build(port, app::build_app_description());
  }
  std::unique_ptr<app::Application> build() {
    auto built = try_build();
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(*built) : nullptr;
  }

  // Declared before runtime_variable, which is initialised from it; members are initialised in the
  // order of declaration.
  const std::filesystem::path runtime = std::filesystem::temp_directory_path() /
                                        ("quorvane-runtime-test-" + std::to_string(getpid()));
  std::error_code permissions_error;
  testing::ScopedVariable runtime_variable{"XDG_RUNTIME_DIR", runtime.string()};
  testing::FakePort port;
  std::vector<Launch> received;
};

TEST_F(SingleInstanceFeature, TheFirstLaunchListensAndHandsLaterLaunchesToTheHandler) {
  // SetUp leaves the folder with a mode that depends on the umask, so it is narrowed to the owner
  // before the feature looks at it.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  auto application = build();
  ASSERT_TRUE(port.copy_data_handler);
  EXPECT_EQ(port.listening_on, runtime / "chat.quorvane.desktop-siw");

  // The third argument contains a bar on purpose: "a|b" arrives as the two arguments "a" and "b",
  // so three arguments sent become four received.
  const auto payload = launch_payload({.arguments = {"quorvane", "--x", "a|b"},
                                       .directory = "/somewhere",
                                       .activation_token = "t"});
  EXPECT_EQ(port.copy_data_handler({.kind = 1542, .data = payload}), 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"quorvane", "--x", "a", "b"}));
  EXPECT_EQ(received[0].directory, "/somewhere");
  EXPECT_EQ(received[0].activation_token, "t");

  // Another kind of message is answered and goes no further.
  EXPECT_EQ(port.copy_data_handler({.kind = 1541, .data = payload}), 1);
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(SingleInstanceFeature, TheLockIsHeldUntilExit) {
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  auto application = build();
  const auto lock_file = runtime / "chat.quorvane.desktop-sim";
  // A second claim is refused even within the same process, which lets the test play the part of
  // another launch.
  EXPECT_EQ(platform::try_lock_instance(lock_file).outcome, platform::ClaimOutcome::held_elsewhere);
  port.after_ready([] {});
  application->run();
  // The application object still exists at this point, so both the handler and the lock must have
  // been given up by the end of run, not by the destructor.
  EXPECT_FALSE(port.copy_data_handler);
  EXPECT_EQ(platform::try_lock_instance(lock_file).outcome, platform::ClaimOutcome::first);
}

// The lock held elsewhere: only when nobody listens does this launch run,
// on its own; a first launch that is there but fails it ends this launch.
TEST_F(SingleInstanceFeature, ALaterLaunchRunsOnlyWhenNobodyListens) {
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // Kept for the whole test: the claim owns the lock, and letting go of it would make the launches
  // below first launches.
  const platform::InstanceClaim held =
      platform::try_lock_instance(runtime / "chat.quorvane.desktop-sim");
  ASSERT_EQ(held.outcome, platform::ClaimOutcome::first);
  for (const StandIn stand_in : {StandIn::absent, StandIn::stale_socket, StandIn::closes}) {
    const auto socket_path = runtime / "chat.quorvane.desktop-siw";
    std::filesystem::remove(socket_path);
    StandInListener first(socket_path, stand_in);
    auto built = try_build();
    if (stand_in == StandIn::closes) {
      ASSERT_FALSE(built);
      EXPECT_TRUE(built.error().starts_with(
          "Quorvane is already running, but this launch could not be handed over to it: "))
          << built.error();
    } else {
      ASSERT_TRUE(built) << built.error();
      // Running beside the first launch's lock, it takes no messages.
      EXPECT_FALSE(port.copy_data_handler);
    }
  }
}

// Launches started together meet the first one between taking its lock and
// listening, or between its last message and letting go of the lock: they
// wait for whichever comes.
TEST_F(SingleInstanceFeature, ALaterLaunchWaitsOutAFirstLaunchThatIsMidway) {
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const auto socket_path = runtime / "chat.quorvane.desktop-siw";
  for (const bool first_starts_listening : {true, false}) {
    SCOPED_TRACE(first_starts_listening ? "the first launch starts listening"
                                        : "the first launch lets go of its lock");
    platform::InstanceClaim held =
        platform::try_lock_instance(runtime / "chat.quorvane.desktop-sim");
    ASSERT_EQ(held.outcome, platform::ClaimOutcome::first);
    // Written by the thread below and read by the test only after the join, so it needs no lock.
    std::unique_ptr<StandInListener> first;
    std::jthread midway([&] {
      // The delay is there so that the launch being built finds the lock taken and nobody
      // listening before either change happens.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (first_starts_listening) {
        first = std::make_unique<StandInListener>(socket_path, StandIn::answers);
      } else {
        // Dropping the hold frees the lock while the rest of the claim stays in scope.
        held.hold.reset();
      }
    });
    auto built = try_build();
    midway.join();
    // A launch that was handed over also counts as built; only the checks below tell it from one
    // that took over the lock.
    ASSERT_TRUE(built) << built.error();
    if (first_starts_listening) {
      EXPECT_TRUE(first->answered()) << "handed over";
      EXPECT_FALSE(port.copy_data_handler) << "handed over, it takes no messages";
      first.reset();
    } else {
      EXPECT_TRUE(port.copy_data_handler) << "the lock is this launch's now";
      EXPECT_EQ(platform::try_lock_instance(runtime / "chat.quorvane.desktop-sim").outcome,
                platform::ClaimOutcome::held_elsewhere);
    }
    // Dropping the application and the handler clears what this round left in the shared port and
    // releases any lock the application holds, so that the next round can claim it.
    built = {};
    port.copy_data_handler = {};
    std::filesystem::remove(socket_path);
  }
}

TEST_F(SingleInstanceFeature, AnOpenRuntimeFolderIsNotTrusted) {
  // A folder others may enter could hold a lock or socket that is not ours.
  std::filesystem::permissions(runtime, std::filesystem::perms::all);
  // Placing the temporary folder inside the runtime folder means the fallback is made there and
  // TearDown removes it with the rest.
  testing::ScopedVariable temporary("TMPDIR", runtime.string());
  auto application = build();
  const auto fallback = runtime / ("quorvane-runtime-" + std::to_string(getuid()));
  EXPECT_EQ(port.listening_on, fallback / "chat.quorvane.desktop-siw");
}

TEST_F(SingleInstanceFeature, WithoutAPrivateFolderTheLaunchRunsOnItsOwnAndSaysWhy) {
  std::filesystem::permissions(runtime, std::filesystem::perms::all);
  testing::ScopedVariable temporary("TMPDIR", runtime.string());
  const auto fallback = runtime / ("quorvane-runtime-" + std::to_string(getuid()));
  // Made in advance and opened to everyone, so the fallback is refused as well as the runtime
  // folder and no place remains for the lock.
  std::filesystem::create_directory(fallback);
  std::filesystem::permissions(fallback, std::filesystem::perms::all);
  ::testing::internal::CaptureStderr();
  auto application = build();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvane: this launch runs on its own: " + fallback.string() +
                " is not a folder of this user's alone\n");
  // Lacking a private folder is not fatal: the application is built, but it registers no handler
  // for messages.
  EXPECT_TRUE(application);
  EXPECT_FALSE(port.copy_data_handler);
}

// Without a usable XDG_RUNTIME_DIR the launches meet in the temporary folder.
// A TMPDIR that names no folder is passed over for /tmp, as the C library
// passes it over; a folder that cannot be trusted is an error, never a throw.
TEST(UserRuntimeFolder, IsInTheTemporaryFolderOrSaysWhyNot) {
  testing::TempDir folder;
  const std::string ours = "quorvane-runtime-" + std::to_string(getuid());
  // The program's own folder in /tmp, made there if it was not, and left.
  const std::filesystem::path in_tmp = std::filesystem::path("/tmp") / ours;
  std::filesystem::create_directory(folder.path() / "usable");
  // Here the folder with our own name already exists and is open to others, unlike "usable", where
  // only its parent is made.
  std::filesystem::create_directories(folder.path() / "open" / ours);
  std::filesystem::permissions(folder.path() / "open" / ours, std::filesystem::perms::all);
  std::filesystem::create_directory(folder.path() / "taken");
  std::ofstream(folder.path() / "taken" / ours) << "not a folder";
  std::ofstream(folder.path() / "file") << "not a folder";

  testing::ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
  // The standard library's search for a temporary folder may also consult these names, so they are
  // cleared to leave TMPDIR as the only thing that varies.
  testing::ScopedVariable tmp("TMP", std::nullopt);
  testing::ScopedVariable temp("TEMP", std::nullopt);
  testing::ScopedVariable tempdir("TEMPDIR", std::nullopt);
  struct Case {
    std::string name;
    // No value leaves TMPDIR unset, which is a separate case from setting it to an empty string.
    std::optional<std::string> tmpdir;
    std::expected<std::filesystem::path, std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"a usable folder", (folder.path() / "usable").string(),
            folder.path() / "usable" / ours},
           {"unset", std::nullopt, in_tmp},
           {"a folder that is not there", (folder.path() / "gone").string(), in_tmp},
           {"a file", (folder.path() / "file").string(), in_tmp},
           {"a relative name", ".", in_tmp},
           {"empty", "", in_tmp},
           {"a runtime folder others may enter", (folder.path() / "open").string(),
            std::unexpected((folder.path() / "open" / ours).string() +
                            " is not a folder of this user's alone")},
           {"a file where the runtime folder goes", (folder.path() / "taken").string(),
            std::unexpected((folder.path() / "taken" / ours).string() +
                            " is not a folder of this user's alone")},
       }) {
    SCOPED_TRACE(c.name);
    testing::ScopedVariable tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(platform::user_runtime_folder(), c.expected);
  }
}

}  // namespace
}  // namespace quorvane::integration
