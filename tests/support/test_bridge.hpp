// A page bridge for the applications tests build, made from the compiled
// description as the shell makes one for the program.
#pragma once

#include <memory>

#include "app/app_description.hpp"
#include "bridge/bridge.hpp"

namespace quorvane::testing {

inline std::shared_ptr<bridge::Bridge> make_bridge() {
  return std::make_shared<bridge::Bridge>(app::build_app_description());
}

}  // namespace quorvane::testing
