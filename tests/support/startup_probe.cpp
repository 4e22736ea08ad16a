// Runs the start-up sequence on the fake port with one fault injected, for
// tests that watch the process from outside: its standard error, its exit
// code, and (on standard output) which hooks ran.
//
//   startup_probe none|thread|event-loop|window|close|session-end
#include <iostream>
#include <string_view>

#include "shell/startup.hpp"
#include "support/fake_port.hpp"
#include "support/recording_feature.hpp"
#include "window/main_window.hpp"

using namespace quorvane;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: startup_probe none|thread|event-loop|window|close|session-end\n";
    return 2;
  }
  const std::string_view fault = argv[1];
  testing::FakePort port;
  if (fault == "none") return shell::run_quorvane(port, {argv[0]});

  if (fault == "thread") port.thread_error = "Resource temporarily unavailable (os error 11)";
  if (fault == "event-loop") port.event_loop_error = "cannot open the X11 display";
  if (fault == "window") port.window_error = "no window for you";
  if (fault == "close") {
    port.after_ready(
        [&port] { port.windows.at("main")->emit(platform::window_event::CloseRequested{}); });
  }
  if (fault == "session-end") port.after_ready([&port] { port.end_session(); });

  return shell::start_application(
      port, [](app::ApplicationBuilder& builder, const std::shared_ptr<bridge::Bridge>& bridge) {
        builder.feature(testing::recording_feature("first", std::cout))
            .feature(testing::recording_feature("second", std::cout))
            .setup(window::main_window_setup(bridge));
      });
}
