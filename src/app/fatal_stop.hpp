// Fatal stops: the message goes to standard error and the process ends at
// once. Nothing unwinds and no exit event runs, so no state file is touched.
#pragma once

#include <string_view>

namespace quorvane::app {

inline constexpr int fatal_stop_exit_code = 101;

[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace quorvane::app
