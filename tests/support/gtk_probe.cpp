// The real GTK port with recording features, for end-to-end tests of what
// only a real event loop shows: window closing and session end.
#include <iostream>

#include "app/startup.hpp"
#include "platform/gtk/gtk_port.hpp"
#include "support/recording_feature.hpp"
#include "window/main_window.hpp"

int main() {
  using namespace quorvane;
  platform::gtk::GtkPort port;
  app::ApplicationBuilder builder;
  builder.feature(testing::recording_feature("first", std::cout))
      .feature(testing::recording_feature("second", std::cout))
      .setup(window::create_main_window);
  return app::start_application(port, std::move(builder));
}
