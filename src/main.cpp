// Quorvane desktop: the chat service in a window of its own.
#include <string>
#include <vector>

#include "platform/gtk/gtk_port.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
  quorvane::platform::gtk::GtkPort port;
  return quorvane::shell::run_quorvane(port, std::vector<std::string>(argv, argv + argc));
}
