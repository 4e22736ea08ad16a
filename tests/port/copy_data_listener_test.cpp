// The first launch's listener on the GLib main loop, through real sockets:
// what it answers, what it refuses, and that no sender can hold its loop.
#include "platform/gtk/copy_data_listener.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "platform/posix/instance_channel.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t handler_answer = 7;
constexpr auto time_limit = 5000ms;

// A raw client: it sends whatever bytes the case holds.
class Client {
 public:
  explicit Client(const std::filesystem::path& socket_path)
      : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close_now(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // Whether every byte went: a listener that refuses may close first.
  bool send_bytes(const std::vector<std::uint8_t>& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  void close_now() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
  }
  // Whether something (an answer, or the end of the stream) can be read.
  bool readable() const {
    pollfd watched{.fd = fd_, .events = POLLIN, .revents = 0};
    return poll(&watched, 1, 0) == 1;
  }
  // The bytes the listener sent before it closed.
  std::vector<std::uint8_t> read_to_end() const {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64];
    ssize_t count = 0;
    while ((count = recv(fd_, buffer, sizeof buffer, 0)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + count);
    return bytes;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::vector<std::uint8_t> message_bytes(std::size_t data_size) {
  return encode_copy_data({.kind = 1542, .data = std::vector<std::uint8_t>(data_size, 'x')});
}

std::vector<std::uint8_t> answer_bytes(std::int64_t answer) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(copy_data_answer_size);
  for (std::size_t i = 0; i < copy_data_answer_size; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(answer) >> (8 * i)));
  }
  return bytes;
}

class CopyDataListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made =
        gtk::listen_for_copy_data_on_main_loop(socket_path, [this](const CopyData& message) {
          received.push_back(message);
          return handler_answer;
        });
    ASSERT_TRUE(made) << made.error();
    listener = std::move(*made);
  }

  // Runs the main loop until `done`, or fails the test after a while.
  void run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the listener never got there";
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
  }

  // What a client that sent `bytes` (and then closed, if asked) got back; a
  // control client sent after it shows the listener has read everything
  // before.
  void expect_outcome(const std::vector<std::uint8_t>& bytes, bool close_after,
                      const std::vector<std::uint8_t>& expected_reply, std::size_t calls,
                      const std::string& name) {
    SCOPED_TRACE(name);
    received.clear();
    Client client(socket_path);
    ASSERT_TRUE(client.connected());
    // From a thread: a large message only goes as the listener reads it.
    std::atomic<bool> sent = false;
    std::jthread sender([&] {
      EXPECT_TRUE(client.send_bytes(bytes));
      if (close_after) client.close_now();
      sent = true;
    });
    run_until([&] { return sent.load(); });
    Client control(socket_path);
    ASSERT_TRUE(control.send_bytes(message_bytes(3)));
    run_until([&] { return control.readable() && (close_after || client.readable()); });
    EXPECT_EQ(control.read_to_end(), answer_bytes(handler_answer));
    if (!close_after) {
      EXPECT_EQ(client.read_to_end(), expected_reply);
    }
    EXPECT_EQ(received.size(), calls + 1);
  }

  testing::TempDir folder;
  const std::filesystem::path socket_path = folder.path() / "listener";
  std::unique_ptr<CopyDataListener> listener;
  std::vector<CopyData> received;
};

TEST_F(CopyDataListenerTest, AnswersOneWholeMessageAndRefusesEveryOtherFraming) {
  const auto whole = message_bytes(10);
  auto with_extra = whole;
  with_extra.push_back('!');
  auto too_long = message_bytes(0);
  // Only the header, announcing one byte over the limit.
  too_long[8] = static_cast<std::uint8_t>(copy_data_max_size + 1);
  too_long[9] = static_cast<std::uint8_t>((copy_data_max_size + 1) >> 8);
  too_long[10] = static_cast<std::uint8_t>((copy_data_max_size + 1) >> 16);
  const std::vector<std::uint8_t> half(whole.begin(), whole.begin() + 15);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool close_after;
    std::vector<std::uint8_t> reply;
    std::size_t calls;
  };
  for (const Case& c : std::vector<Case>{
           {"a whole message", whole, false, answer_bytes(handler_answer), 1},
           {"the largest message", message_bytes(copy_data_max_size), false,
            answer_bytes(handler_answer), 1},
           {"a header announcing too much, closed before the rest is sent", too_long, false, {}, 0},
           {"trailing bytes after the message", with_extra, false, {}, 0},
           {"half a header, then close", {whole.begin(), whole.begin() + 5}, true, {}, 0},
           {"half a message, then close", half, true, {}, 0},
           {"a whole message whose sender gave up", whole, true, {}, 0},
       }) {
    expect_outcome(c.bytes, c.close_after, c.reply, c.calls, c.name);
  }
}

TEST_F(CopyDataListenerTest, SendersThatStallDoNotHoldOthersUp) {
  // One sender stops half-way and keeps its connection open throughout.
  Client stalled(socket_path);
  const auto whole = message_bytes(100);
  ASSERT_TRUE(stalled.send_bytes({whole.begin(), whole.begin() + 50}));
  constexpr int sender_count = 40;
  std::atomic<int> answered = 0;
  std::atomic<int> finished = 0;
  std::vector<std::jthread> senders;
  senders.reserve(sender_count);
  for (int i = 0; i < sender_count; ++i) {
    senders.emplace_back([&] {
      const auto sent = send_copy_data(socket_path, {.kind = 1542, .data = {'a', 'b'}}, time_limit);
      if (sent && *sent == handler_answer) ++answered;
      ++finished;
    });
  }
  run_until([&] { return finished == sender_count; });
  EXPECT_EQ(answered, sender_count);
  EXPECT_EQ(received.size(), static_cast<std::size_t>(sender_count));
  EXPECT_FALSE(stalled.readable());
}

// Takes every descriptor the process has left, for as long as it lives: the
// limit is lowered to a few above those open, and the rest are filled with
// duplicates. Both come back when it goes.
class DescriptorTableFilled {
 public:
  DescriptorTableFilled() {
    if (getrlimit(RLIMIT_NOFILE, &limit_) != 0) return;
    const int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spare < 0) return;
    held_.push_back(spare);
    rlimit lowered = limit_;
    lowered.rlim_cur = std::min<rlim_t>(limit_.rlim_cur, static_cast<rlim_t>(spare) + 8);
    lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    if (!lowered_) return;
    int copy = -1;
    while ((copy = fcntl(spare, F_DUPFD_CLOEXEC, 0)) >= 0) held_.push_back(copy);
    filled_ = errno == EMFILE;
  }
  ~DescriptorTableFilled() {
    free_all();
    if (lowered_) setrlimit(RLIMIT_NOFILE, &limit_);
  }
  DescriptorTableFilled(const DescriptorTableFilled&) = delete;
  DescriptorTableFilled& operator=(const DescriptorTableFilled&) = delete;

  bool filled() const { return filled_; }
  void free_one() {
    close(held_.back());
    held_.pop_back();
  }
  void free_all() {
    while (!held_.empty()) free_one();
  }

 private:
  rlimit limit_{};
  bool lowered_ = false;
  bool filled_ = false;
  std::vector<int> held_;
};

std::chrono::duration<double> process_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Runs the main loop as the program does, blocking until a source is ready,
// for the whole time given.
void run_main_loop_for(std::chrono::milliseconds time) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      static_cast<guint>(time.count()),
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// With no descriptor left, a connection waiting on the socket keeps it
// readable: the listener must wait for one to come free, not ask at once.
TEST_F(CopyDataListenerTest, WaitsWithoutSpinningWhileNoDescriptorIsLeft) {
  Client waiting(socket_path);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send_bytes(message_bytes(3)));
  {
    DescriptorTableFilled table;
    ASSERT_TRUE(table.filled());
    const auto before = process_cpu_time();
    run_main_loop_for(2000ms);
    EXPECT_LT((process_cpu_time() - before).count(), 0.2) << "the loop spun";
    EXPECT_FALSE(waiting.readable());
    EXPECT_TRUE(received.empty());

    // One descriptor is enough for the connection; the listener finds it
    // free within its longest pause.
    table.free_one();
    const auto freed = std::chrono::steady_clock::now();
    run_until([&] { return waiting.readable(); });
    EXPECT_LT(std::chrono::steady_clock::now() - freed, gtk::longest_accept_pause + 1s);
    EXPECT_EQ(waiting.read_to_end(), answer_bytes(handler_answer));
    EXPECT_EQ(received.size(), 1u);
  }
  // With descriptors to spare it watches its socket again, once its last
  // pause is over: a later sender is taken as soon as the loop looks, with
  // no pause to wait out.
  run_main_loop_for(gtk::first_accept_pause * 3);
  Client later(socket_path);
  ASSERT_TRUE(later.connected());
  ASSERT_TRUE(later.send_bytes(message_bytes(3)));
  for (int i = 0; i < 10 && !later.readable(); ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(later.readable()) << "the socket is not watched";
  EXPECT_EQ(later.read_to_end(), answer_bytes(handler_answer));
  EXPECT_EQ(received.size(), 2u);
}

// The listener runs as another user, in a child process; this process, as
// root, can still reach its socket, and must get no answer.
TEST(CopyDataListenerPeers, AnotherUserIsNotAnswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  constexpr uid_t other_user = 65534;
  testing::TempDir folder;
  ASSERT_EQ(chown(folder.path().c_str(), other_user, other_user), 0);
  const auto socket_path = folder.path() / "listener";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(other_user) != 0 || setuid(other_user) != 0) _exit(2);
    auto listener =
        gtk::listen_for_copy_data_on_main_loop(socket_path, [](const CopyData&) { return 1; });
    if (!listener) _exit(3);
    // Killed by the parent; a parent that died leaves it a while at most.
    alarm(30);
    while (true) g_main_context_iteration(nullptr, TRUE);
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(socket_path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  {
    Client client(socket_path);
    ASSERT_TRUE(client.connected());
    static_cast<void>(client.send_bytes(message_bytes(4)));
    EXPECT_EQ(client.read_to_end(), std::vector<std::uint8_t>{});
  }
  // The same user as the listener is answered.
  const pid_t same_user = fork();
  ASSERT_GE(same_user, 0);
  if (same_user == 0) {
    if (setgid(other_user) != 0 || setuid(other_user) != 0) _exit(2);
    const auto sent = send_copy_data(socket_path, {.kind = 1542, .data = {}}, time_limit);
    _exit(sent && *sent == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(same_user, &status, 0), same_user);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
}

}  // namespace
}  // namespace quorvane::platform
