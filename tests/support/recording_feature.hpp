// A feature that writes each of its hooks to a stream, to show their order.
#pragma once

#include <ostream>
#include <string>

#include "app/application.hpp"

namespace quorvane::testing {

inline app::Feature recording_feature(const std::string& name, std::ostream& out) {
  app::Feature feature{.name = name};
  feature.hooks.setup = [name, &out](app::Application&) -> app::HookResult {
    out << "setup " << name << '\n' << std::flush;
    return {};
  };
  feature.hooks.window_created = [name, &out](app::Application&, app::Window& window) {
    out << "window_created " << name << ' ' << window.label() << '\n' << std::flush;
  };
  feature.hooks.exit = [name, &out](app::Application& application) {
    out << "exit " << name << (application.window("main") ? " main open" : "") << '\n'
        << std::flush;
  };
  return feature;
}

}  // namespace quorvane::testing
