// The real GTK port with recording features, for end-to-end tests of what
// only a real event loop shows: window closing, session end, drops, page
// loads, and later launches handed over by the single-instance feature
// ("second-instance <directory> <arguments separated by ␟>").
// `gtk_probe --monitors` prints the monitors as the port sees them instead,
// one a line: "x y width height work-x work-y work-width work-height scale".
#include <iostream>
#include <string_view>

#include "integration/single_instance.hpp"
#include "platform/gtk/gtk_port.hpp"
#include "shell/startup.hpp"
#include "support/recording_feature.hpp"
#include "window/main_window.hpp"

int main(int argc, char** argv) {
  using namespace quorvane;
  platform::gtk::GtkPort port;
  if (argc == 2 && std::string_view(argv[1]) == "--monitors") {
    if (auto loop = port.create_event_loop(); !loop) {
      std::cerr << loop.error() << '\n';
      return 1;
    }
    for (const platform::Monitor& monitor : port.monitors()) {
      const platform::PhysicalRect& work = monitor.work_area;
      std::cout << monitor.position.x << ' ' << monitor.position.y << ' ' << monitor.size.width
                << ' ' << monitor.size.height << ' ' << work.position.x << ' ' << work.position.y
                << ' ' << work.size.width << ' ' << work.size.height << ' ' << monitor.scale_factor
                << '\n';
    }
    return 0;
  }
  std::vector<std::string> arguments(argv, argv + argc);
  return shell::start_application(
      port, [&arguments](app::ApplicationBuilder& builder,
                         const std::shared_ptr<bridge::Bridge>& bridge) {
        builder
            .feature(integration::single_instance_feature(
                [](app::Application&, const integration::Launch& launch) {
                  std::cout << "second-instance " << launch.directory << ' ';
                  for (std::size_t i = 0; i < launch.arguments.size(); ++i) {
                    std::cout << (i > 0 ? "\u241F" : "") << launch.arguments[i];
                  }
                  // The test reads this line as it comes.
                  std::cout << '\n' << std::flush;
                },
                std::move(arguments)))
            .feature(testing::recording_feature("first", std::cout))
            .feature(testing::recording_feature("second", std::cout))
            .setup(window::main_window_setup(bridge));
      });
}
