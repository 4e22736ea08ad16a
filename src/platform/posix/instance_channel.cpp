#include "platform/posix/instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os_error.hpp"

namespace quorvane::platform {
namespace {

// Whether the folder is a real folder (not a link), of this user, that no
// one else may enter.
bool private_folder(const std::filesystem::path& folder) {
  struct stat status{};
  return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

// The temporary folder as the C library's temporary files find it: TMPDIR
// (or TMP, TEMP, TEMPDIR) when that names a folder, else /tmp. A variable
// naming a folder since removed must not cost the user the one window: the
// launches still meet in /tmp. A relative one is passed over too, as it
// would name another folder from each working directory.
std::filesystem::path temporary_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error || !folder.is_absolute()) return "/tmp";
  return folder;
}

void put_little_endian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t read_little_endian(std::span<const std::uint8_t> in) {
  std::uint64_t value = 0;
  for (std::size_t i = in.size(); i > 0; --i) value = value << 8 | in[i - 1];
  return value;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = socket.native();
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The lock goes with its descriptor.
class InstanceLock final : public InstanceHold {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}

 private:
  Descriptor fd_;
};

class LockAndSocketChannel final : public InstanceChannel {
 public:
  LockAndSocketChannel(const std::filesystem::path& folder, const InstanceNames& names,
                       SocketListening listening)
      : lock_(folder / names.claim),
        socket_(folder / names.listener),
        listening_(std::move(listening)) {}

  // The first launch takes its lock before it listens, and still holds it a
  // moment after its socket is gone; a new listener replaces a socket file
  // and removes it when it goes.
  InstanceMechanism mechanism() const override {
    return {.listener_may_lag_claim = true, .listener_name_needs_claim = true};
  }
  InstanceClaim claim() override { return try_lock_instance(lock_); }
  std::expected<std::int64_t, SendError> send(const CopyData& message,
                                              std::chrono::milliseconds time_limit) override {
    return send_copy_data(socket_, message, time_limit);
  }
  std::expected<std::unique_ptr<CopyDataListener>, std::string> listen(
      CopyDataHandler handler) override {
    return listening_(socket_, std::move(handler));
  }

 private:
  std::filesystem::path lock_;
  std::filesystem::path socket_;
  SocketListening listening_;
};

using Clock = std::chrono::steady_clock;

// 0 once the socket is ready for `events`, ETIMEDOUT past the deadline, else
// the error.
int wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd watched{.fd = fd, .events = events, .revents = 0};
    const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) return errno;
    // Errors and hang-ups show in the read or write that follows.
    if (ready > 0) return 0;
  }
}

// 0 once every byte went, else the error; the other end closing is EPIPE.
int write_all(int fd, std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t count = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int error = wait_for(fd, POLLOUT, deadline); error != 0) return error;
      continue;
    }
    if (count < 0) return errno;
    if (count == 0) return EPIPE;
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return 0;
}

// 0 once the span is full, else the error; the stream ending first is EPIPE.
int read_all(int fd, std::span<std::uint8_t> bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t count = recv(fd, bytes.data(), bytes.size(), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int error = wait_for(fd, POLLIN, deadline); error != 0) return error;
      continue;
    }
    if (count < 0) return errno;
    if (count == 0) return EPIPE;
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return 0;
}

std::optional<ucred> peer_of(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
  return peer;
}

std::string duration_text(std::chrono::milliseconds time) {
  const auto seconds = std::chrono::duration<double>(time).count();
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return std::string(text) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    if (private_folder(runtime)) return std::filesystem::path(runtime);
  }
  auto fallback = temporary_folder() / ("quorvane-runtime-" + std::to_string(getuid()));
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    return std::unexpected("cannot make " + fallback.string() + ": " + os_error_text(error));
  }
  // A folder someone else made, or opened up, is not ours to trust.
  if (!private_folder(fallback)) {
    return std::unexpected(fallback.string() + " is not a folder of this user's alone");
  }
  return fallback;
}

InstanceClaim try_lock_instance(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int error = errno;
    return {.reason = "cannot open " + path.string() + ": " + os_error_text(error)};
  }
  auto lock = std::make_unique<InstanceLock>(fd);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return {.outcome = ClaimOutcome::first, .hold = std::move(lock)};
  }
  const int error = errno;
  if (error == EWOULDBLOCK) return {.outcome = ClaimOutcome::held_elsewhere};
  return {.reason = "cannot lock " + path.string() + ": " + os_error_text(error)};
}

std::vector<std::uint8_t> encode_copy_data(const CopyData& message) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(copy_data_header_size + message.data.size());
  put_little_endian(bytes, message.kind, 8);
  put_little_endian(bytes, message.data.size(), 4);
  bytes.insert(bytes.end(), message.data.begin(), message.data.end());
  return bytes;
}

std::optional<std::uint32_t> copy_data_length(
    std::span<const std::uint8_t, copy_data_header_size> header) {
  const auto length = static_cast<std::uint32_t>(read_little_endian(header.subspan(8, 4)));
  if (length > copy_data_max_size) return std::nullopt;
  return length;
}

CopyData decode_copy_data(std::span<const std::uint8_t> whole_message) {
  return {.kind = read_little_endian(whole_message.first(8)),
          .data = {whole_message.begin() + copy_data_header_size, whole_message.end()}};
}

std::expected<std::int64_t, SendError> send_copy_data(const std::filesystem::path& socket_path,
                                                      const CopyData& message,
                                                      std::chrono::milliseconds time_limit) {
  const auto deadline = Clock::now() + time_limit;
  const auto failure = [](SendFailure kind, int error) {
    return std::unexpected(SendError{kind, os_error_text(error)});
  };
  const auto address = socket_address(socket_path);
  // Nobody can listen at a name that does not fit.
  if (!address) return failure(SendFailure::nobody_listening, ENAMETOOLONG);
  Descriptor connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (connection.get() < 0) return failure(SendFailure::failed, errno);
  while (connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
         0) {
    if (errno == EINTR) continue;
    // No socket, or one left behind by a launch that ended.
    if (errno == ENOENT || errno == ECONNREFUSED) {
      return failure(SendFailure::nobody_listening, errno);
    }
    if (errno != EAGAIN) return failure(SendFailure::failed, errno);
    // The listener's queue is full: it is there, but busy.
    if (Clock::now() >= deadline) {
      return std::unexpected(
          SendError{SendFailure::no_answer,
                    "the listener's queue stayed full for " + duration_text(time_limit)});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto peer = peer_of(connection.get());
  // The same user at the other end, or nobody we talk to.
  if (!peer || peer->uid != getuid()) {
    return std::unexpected(SendError{SendFailure::failed, "the listener runs as another user"});
  }
  const auto outcome = [&](int error) -> std::expected<std::int64_t, SendError> {
    if (error == ETIMEDOUT) {
      return std::unexpected(SendError{SendFailure::no_answer,
                                       "process " + std::to_string(peer->pid) +
                                           " did not answer within " + duration_text(time_limit)});
    }
    return failure(SendFailure::failed, error);
  };
  if (const int error = write_all(connection.get(), encode_copy_data(message), deadline);
      error != 0) {
    return outcome(error);
  }
  std::uint8_t answer[copy_data_answer_size];
  if (const int error = read_all(connection.get(), answer, deadline); error != 0) {
    return outcome(error);
  }
  return static_cast<std::int64_t>(read_little_endian(answer));
}

std::expected<int, std::string> listen_on_socket(const std::filesystem::path& socket_path) {
  const auto address = socket_address(socket_path);
  if (!address) return std::unexpected(os_error_text(ENAMETOOLONG));
  Descriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return std::unexpected(os_error_text(errno));
  // Whoever holds the instance lock owns this name; a file left by a launch
  // that crashed is stale.
  unlink(socket_path.c_str());
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      chmod(socket_path.c_str(), 0600) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  if (listen(listener.get(), 16) != 0) return std::unexpected(os_error_text(errno));
  return listener.release();
}

bool peer_is_this_user(int connection) {
  const auto peer = peer_of(connection);
  return peer && peer->uid == getuid();
}

std::expected<std::unique_ptr<InstanceChannel>, std::string> lock_and_socket_channel(
    const InstanceNames& names, SocketListening listening) {
  auto folder = user_runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  return std::make_unique<LockAndSocketChannel>(*folder, names, std::move(listening));
}

}  // namespace quorvane::platform
