// Quorvane desktop: the chat service in a window of its own.
#include "app/startup.hpp"
#include "platform/gtk/gtk_port.hpp"

int main() {
  quorvane::platform::gtk::GtkPort port;
  return quorvane::app::run_quorvane(port);
}
