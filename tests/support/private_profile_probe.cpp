// The program's main window with a private web view, for the profile test:
// such a web view keeps nothing on disk.
#include "platform/gtk/gtk_port.hpp"
#include "shell/startup.hpp"
#include "window/main_window.hpp"

int main() {
  using namespace quorvane;
  platform::gtk::GtkPort port;
  return shell::start_application(
      port, [](app::ApplicationBuilder& builder, const std::shared_ptr<bridge::Bridge>& bridge) {
        builder.setup([bridge](app::Application& application) {
          return window::create_main_window_with(
              application, *bridge,
              [](window::WebViewSettings& settings) { settings.private_mode = true; });
        });
      });
}
