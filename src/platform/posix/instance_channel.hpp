// How launches of the program meet on Linux: a lock file that marks the
// first launch, and a Unix socket beside it that only the same user can
// reach, carrying one message and its answer; both in a private folder of
// the user's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::platform {

// A private folder of the user's for such files: $XDG_RUNTIME_DIR when it is
// usable, else a folder of ours in the temporary folder (TMPDIR when it names
// a folder, else /tmp), created with mode 0700; why not when neither is
// owned by the user alone.
std::expected<std::filesystem::path, std::string> user_runtime_folder();

// An exclusive lock on the file, held while the claim's hold lives. Tries
// once, never waits.
InstanceClaim try_lock_instance(const std::filesystem::path& path);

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

// How a port listens on a socket: on its own event loop.
using SocketListening = std::function<std::expected<std::unique_ptr<CopyDataListener>, std::string>(
    const std::filesystem::path& socket, CopyDataHandler handler)>;

// The lock file (the claim's name) and the socket (the listener's name) in
// the user's runtime folder; why not when there is no private folder.
std::expected<std::unique_ptr<InstanceChannel>, std::string> lock_and_socket_channel(
    const InstanceNames& names, SocketListening listening);

}  // namespace quorvane::platform
