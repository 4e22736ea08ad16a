// Opening things on the desktop through GIO and the file manager's D-Bus
// interface. Safe to call from any thread; none waits for another program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/gtk/message_bus.hpp"
#include "platform/port.hpp"

namespace quorvane::platform::gtk {

VoidResult open_uri_with_default_handler(const std::string& uri);
VoidResult open_path_with_default_handler(const std::filesystem::path& path);
// Returns once the request is on its way to the bus (through the event
// loop when called on another thread). When the file manager fails or has
// not answered in 5 s, the folders holding the items open with the default
// handler instead.
VoidResult show_items_in_file_manager(MessageBus& session_bus,
                                      const std::vector<std::filesystem::path>& items);
VoidResult launch_program_with_argument(const std::string& program, const std::string& argument);

}  // namespace quorvane::platform::gtk
