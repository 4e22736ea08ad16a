// At most one launch of the program runs per user: the first launch holds a
// claim and listens; a later launch hands it its working directory and
// command line in one message and ends with exit code 0 before it has made
// any window. How launches meet is the port's (InstanceChannel); what each
// launch does with what it meets is decided here.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "integration/instance_protocol.hpp"
#include "platform/port.hpp"

namespace quorvane::integration {

// How long a later launch waits for the first to take its message and
// answer; past it, the later launch ends with an error.
inline constexpr std::chrono::milliseconds hand_over_time_limit{5000};

// How long a later launch that finds the claim held but nobody listening
// keeps asking, and how often, before it runs beside the claim's holder;
// only where the port's listener may lag its claim.
inline constexpr std::chrono::milliseconds listener_wait_limit{2000};
inline constexpr std::chrono::milliseconds listener_retry_interval{10};

using SecondInstanceHandler = std::function<void(app::Application& application, Launch launch)>;

// Registered first: decides at set-up whether this launch runs or forwards.
// A later launch that cannot hand over to a first launch that is there
// fails the set-up instead of opening a second window.
app::Feature single_instance_feature(SecondInstanceHandler on_second_instance,
                                     std::vector<std::string> arguments);

}  // namespace quorvane::integration
