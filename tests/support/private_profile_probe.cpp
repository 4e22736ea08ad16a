// The program's main window with a private web view, for the profile test:
// such a web view keeps nothing on disk.
#include "app/startup.hpp"
#include "platform/gtk/gtk_port.hpp"
#include "window/main_window.hpp"

int main() {
  using namespace quorvane;
  platform::gtk::GtkPort port;
  app::ApplicationBuilder builder;
  builder.setup([](app::Application& application) {
    return window::create_main_window_with(
        application, [](window::WebViewSettings& settings) { settings.private_mode = true; });
  });
  return app::start_application(port, std::move(builder));
}
