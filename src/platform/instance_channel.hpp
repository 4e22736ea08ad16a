// What one launch of the program uses to find and message another launch of
// the same user: a lock file that marks the first launch, and a Unix socket
// that only the same user can reach, carrying one message and its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane::platform {

// A private folder of the user's for such files: $XDG_RUNTIME_DIR when it is
// usable, else a folder of ours in the temporary folder (TMPDIR when it names
// a folder, else /tmp), created with mode 0700; why not when neither is
// owned by the user alone.
std::expected<std::filesystem::path, std::string> user_runtime_folder();

// An exclusive lock on a file, held until this goes.
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  int fd_ = -1;
};

enum class LockOutcome { acquired, held_elsewhere, failed };

struct LockAttempt {
  LockOutcome outcome = LockOutcome::failed;
  InstanceLock lock;
};

// Tries once, never waits.
LockAttempt try_lock_instance(const std::filesystem::path& path);

// One message: a number saying what it is, and its bytes.
struct CopyData {
  std::uint64_t kind = 0;
  std::vector<std::uint8_t> data;
};

// On the wire: the kind (8 bytes), the length (4 bytes), both little-endian,
// then the data. The answer is 8 bytes, little-endian.
inline constexpr std::size_t copy_data_header_size = 12;
inline constexpr std::size_t copy_data_answer_size = 8;
inline constexpr std::uint32_t copy_data_max_size = 1 << 20;

std::vector<std::uint8_t> encode_copy_data(const CopyData& message);
// The data length a header announces, or nothing when it is too large.
std::optional<std::uint32_t> copy_data_length(
    std::span<const std::uint8_t, copy_data_header_size> header);
CopyData decode_copy_data(std::span<const std::uint8_t> whole_message);

// Why a message did not reach its answer.
enum class SendFailure {
  // Nobody listens: no socket, or a socket nobody accepts on.
  nobody_listening,
  // The listener did not take the message and answer in time.
  no_answer,
  // Anything else; the listener may have the message.
  failed,
};

struct SendError {
  SendFailure kind = SendFailure::failed;
  std::string message;
};

// Sends the message to the listener at `socket` and waits for its answer,
// all within `time_limit`; a listener whose queue is full is tried again
// until then. The message names the listener's process when known.
std::expected<std::int64_t, SendError> send_copy_data(const std::filesystem::path& socket,
                                                      const CopyData& message,
                                                      std::chrono::milliseconds time_limit);

// Opens a listening socket at `socket` that only this user may connect to:
// a leftover socket file is replaced. Returns its descriptor.
std::expected<int, std::string> listen_on_socket(const std::filesystem::path& socket);

// Whether the peer of a connected socket runs as this user.
bool peer_is_this_user(int connection);

}  // namespace quorvane::platform
