// Opening things on the desktop through GIO and the file manager's D-Bus
// interface. Safe to call from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::platform::gtk {

VoidResult open_uri_with_default_handler(const std::string& uri);
VoidResult open_path_with_default_handler(const std::filesystem::path& path);
VoidResult show_items_in_file_manager(const std::vector<std::filesystem::path>& items);
VoidResult launch_program_with_argument(const std::string& program, const std::string& argument);

}  // namespace quorvane::platform::gtk
