// At most one launch of the program runs per user: the first launch holds a
// lock and listens; a later launch hands it its working directory and
// command line in one message and ends with exit code 0 before it has made
// any window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"

namespace quorvane::integration {

// The message that carries a later launch's working directory and arguments.
inline constexpr std::uint64_t launch_message_kind = 1542;

// How long a later launch waits for the first to take its message and
// answer; past it, the later launch ends with an error.
inline constexpr std::chrono::milliseconds hand_over_time_limit{5000};

// How long a later launch that finds the lock held but nobody listening
// keeps asking, and how often, before it runs beside the lock's holder.
inline constexpr std::chrono::milliseconds listener_wait_limit{2000};
inline constexpr std::chrono::milliseconds listener_retry_interval{10};

struct InstanceNames {
  // The lock that marks a running first launch.
  std::string lock;
  // The socket a first launch listens on.
  std::string listener;
};

// The identifier with "-sim" and "-siw".
InstanceNames instance_names(std::string_view identifier);

// What a later launch hands over.
struct Launch {
  std::vector<std::string> arguments;
  std::string directory;
  // The launcher's token for bringing a window forward, when it gave one.
  std::optional<std::string> activation_token;
};

using SecondInstanceHandler = std::function<void(app::Application& application, Launch launch)>;

// The directory, "|", the arguments joined by "|", and a NUL; UTF-8, with
// anything that is not replaced. What later versions add follows that NUL,
// which an earlier version cuts the payload at: each addition a
// "name=value" field ended by a NUL, so far only "activation-token".
std::vector<std::uint8_t> launch_payload(const Launch& launch);

// Cut at the first NUL, decoded as UTF-8 with replacement, split at "|"; then
// the fields after that NUL, of which unknown ones and ones that are not
// UTF-8 are passed over.
Launch parse_launch_payload(std::span<const std::uint8_t> payload);

// The current directory as UTF-8; empty when it cannot be read or is not
// valid UTF-8.
std::string current_directory_text();

// Registered first: decides at set-up whether this launch runs or forwards.
// A later launch that cannot hand over to a first launch that is there
// fails the set-up instead of opening a second window.
app::Feature single_instance_feature(SecondInstanceHandler on_second_instance,
                                     std::vector<std::string> arguments);

}  // namespace quorvane::integration
