// What the ports' probes print for the end-to-end tests to read, the same on
// every platform.
#pragma once

#include <cstddef>
#include <ostream>

#include "integration/single_instance.hpp"
#include "platform/port.hpp"

namespace quorvane::testing {

// `probe --monitors`: creates the event loop and prints the monitors as the
// port sees them, one a line: "x y width height work-x work-y work-width
// work-height scale". Returns the probe's exit code.
inline int print_monitors(platform::Port& port, std::ostream& out, std::ostream& errors) {
  if (auto loop = port.create_event_loop(); !loop) {
    errors << loop.error() << '\n';
    return 1;
  }
  for (const platform::Monitor& monitor : port.monitors()) {
    const platform::PhysicalRect& work = monitor.work_area;
    out << monitor.position.x << ' ' << monitor.position.y << ' ' << monitor.size.width << ' '
        << monitor.size.height << ' ' << work.position.x << ' ' << work.position.y << ' '
        << work.size.width << ' ' << work.size.height << ' ' << monitor.scale_factor << '\n';
  }
  return 0;
}

// A later launch handed over: "second-instance <directory> <arguments
// separated by ␟>", flushed, as the test reads it as it comes.
inline void print_second_instance(std::ostream& out, const integration::Launch& launch) {
  out << "second-instance " << launch.directory << ' ';
  for (std::size_t i = 0; i < launch.arguments.size(); ++i) {
    out << (i > 0 ? "\u241F" : "") << launch.arguments[i];
  }
  out << '\n' << std::flush;
}

}  // namespace quorvane::testing
