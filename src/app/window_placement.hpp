// Where a new window goes when the caller asks for it to be centred.
#pragma once

#include <optional>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::app {

// The monitor that contains the screen point (0, 0); the first one when none
// does; nothing without monitors.
std::optional<platform::Monitor> primary_monitor(const std::vector<platform::Monitor>& monitors);

// The outer window's top-left corner that centres it in the monitor's work
// area: the inner size scaled to physical pixels plus the frame, with offsets
// truncated toward zero, so a window larger than the work area extends
// equally past both edges.
platform::PhysicalPosition centred_outer_position(const platform::Monitor& monitor,
                                                  platform::LogicalSize inner_size,
                                                  const platform::FrameExtents& frame);

}  // namespace quorvane::app
