// What launches of the program meet by: the names of the objects they find
// each other by, and the one message a later launch sends the first (its
// working directory and command line) with the first launch's answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::integration {

// The identifier with "-sim" (the claim), "-sic" (the message window's
// class) and "-siw" (the listener).
platform::InstanceNames instance_names(std::string_view identifier);

// The message that carries a later launch's working directory and arguments.
inline constexpr std::uint64_t launch_message_kind = 1542;

// What a later launch hands over.
struct Launch {
  std::vector<std::string> arguments;
  std::string directory;
  // The launcher's token for bringing a window forward, when it gave one.
  std::optional<std::string> activation_token;
};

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

// What the first launch does with a message from another launch: a launch
// message is read and handed to `take`, any other kind goes no further;
// each is answered with 1.
std::int64_t answer_launch_message(const platform::CopyData& message,
                                   const std::function<void(Launch)>& take);

}  // namespace quorvane::integration
