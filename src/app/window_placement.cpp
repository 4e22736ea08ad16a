/*
 * Picks the monitor at the screen's origin and works out the corner that centres a window, in
 * 64-bit arithmetic narrowed to 32 bits at the end.
 */
#include "app/window_placement.hpp"

#include <cmath>
#include <cstdint>

namespace quorvane::app {
namespace {

bool contains_origin(const platform::Monitor& monitor) {
  const std::int64_t left = monitor.position.x;
  const std::int64_t top = monitor.position.y;
  // The right and bottom edges are exclusive: a monitor 1920 wide at x = -1920 ends at 0 and does
  // not contain the origin.
  return left <= 0 && top <= 0 && left + monitor.size.width > 0 && top + monitor.size.height > 0;
}

std::int64_t centred_offset(std::int64_t start, std::int64_t available, std::int64_t length) {
  // Integer division truncates toward zero, as the placement rule wants.
  return start + (available - length) / 2;
}

}  // namespace

std::optional<platform::Monitor> primary_monitor(const std::vector<platform::Monitor>& monitors) {
  for (const auto& monitor : monitors) {
    if (contains_origin(monitor)) return monitor;
  }
  if (monitors.empty()) return std::nullopt;
  return monitors.front();
}

platform::PhysicalPosition centred_outer_position(const platform::Monitor& monitor,
                                                  platform::LogicalSize inner_size,
                                                  const platform::FrameExtents& frame) {
  const double scale = monitor.scale_factor;
  // Only the inner size is scaled; the frame is added as it is. At scale 1.5 an inner width of 800
  // with a frame of 8 + 8 makes 1216, and a work area from 0 to 1920 then gives x = 352.
  const std::int64_t outer_width =
      std::llround(inner_size.width * scale) + frame.left + frame.right;
  const std::int64_t outer_height =
      std::llround(inner_size.height * scale) + frame.top + frame.bottom;
  const platform::PhysicalRect& area = monitor.work_area;
  return {
      static_cast<std::int32_t>(centred_offset(area.position.x, area.size.width, outer_width)),
      static_cast<std::int32_t>(centred_offset(area.position.y, area.size.height, outer_height))};
}

}  // namespace quorvane::app
