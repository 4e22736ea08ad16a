#include "platform/instance_channel.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// 0 once every byte went, else the error; the other end closing is EPIPE.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) return EPIPE;
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return 0;
}

// 0 once the span is full, else the error; the stream ending first is EPIPE.
int read_all(int fd, std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = recv(fd, bytes.data(), bytes.size(), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) return EPIPE;
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return 0;
}

}  // namespace

std::optional<std::filesystem::path> user_runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    if (private_folder(runtime)) return std::filesystem::path(runtime);
  }
  auto fallback =
      std::filesystem::temp_directory_path() / ("quorvane-runtime-" + std::to_string(getuid()));
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // A folder someone else made, or opened up, is not ours to trust.
  if (!private_folder(fallback)) return std::nullopt;
  return fallback;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockAttempt try_lock_instance(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return {};
  InstanceLock lock(fd);
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {LockOutcome::acquired, std::move(lock)};
  return {errno == EWOULDBLOCK ? LockOutcome::held_elsewhere : LockOutcome::failed, {}};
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

std::expected<std::int64_t, std::string> send_copy_data(const std::filesystem::path& socket_path,
                                                        const CopyData& message) {
  const auto address = socket_address(socket_path);
  if (!address) return std::unexpected(os_error_text(ENAMETOOLONG));
  Descriptor connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) return std::unexpected(os_error_text(errno));
  if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) !=
      0) {
    return std::unexpected(os_error_text(errno));
  }
  // The same user at the other end, or nobody we talk to.
  if (!peer_is_this_user(connection.get())) return std::unexpected(os_error_text(EPERM));
  if (const int error = write_all(connection.get(), encode_copy_data(message)); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  std::uint8_t answer[copy_data_answer_size];
  if (const int error = read_all(connection.get(), answer); error != 0) {
    return std::unexpected(os_error_text(error));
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
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

}  // namespace quorvane::platform
