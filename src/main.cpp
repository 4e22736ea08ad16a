// Quorvane desktop: the chat service in a window of its own.
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "platform/gtk/gtk_port.hpp"

int main(int argc, char** argv) {
  quorvane::platform::gtk::GtkPort port;
  return quorvane::app::run_quorvane(port, std::vector<std::string>(argv, argv + argc));
}
