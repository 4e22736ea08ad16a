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
#include "support/probe_output.hpp"
#include "support/recording_feature.hpp"
#include "window/main_window.hpp"

int main(int argc, char** argv) {
  using namespace quorvane;
  platform::gtk::GtkPort port;
  if (argc == 2 && std::string_view(argv[1]) == "--monitors") {
    return testing::print_monitors(port, std::cout, std::cerr);
  }
  std::vector<std::string> arguments(argv, argv + argc);
  return shell::start_application(
      port, [&arguments](app::ApplicationBuilder& builder,
                         const std::shared_ptr<bridge::Bridge>& bridge) {
        builder
            .feature(integration::single_instance_feature(
                [](app::Application&, const integration::Launch& launch) {
                  testing::print_second_instance(std::cout, launch);
                },
                std::move(arguments)))
            .feature(testing::recording_feature("first", std::cout))
            .feature(testing::recording_feature("second", std::cout))
            .setup(window::main_window_setup(bridge));
      });
}
