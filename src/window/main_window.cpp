#include "window/main_window.hpp"

namespace quorvane::window {

platform::WindowAttributes main_window_attributes(const app::AppDescription& description) {
  return {
      .label = std::string(main_window_label),
      .title = description.configuration.product_name,
      .inner_size = {1280.0, 820.0},
      .min_inner_size = platform::LogicalSize{420.0, 560.0},
      .centered = true,
      // Black until the page paints, not white.
      .background = platform::Rgba{0, 0, 0, 255},
  };
}

app::HookResult create_main_window(app::Application& application) {
  auto window = application.build_window(main_window_attributes(application.description()));
  if (!window) return std::unexpected(window.error());
  return {};
}

}  // namespace quorvane::window
