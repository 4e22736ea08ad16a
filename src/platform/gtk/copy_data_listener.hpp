// Messages from other launches, taken on the GLib main loop without ever
// blocking it: each connection is read as its bytes arrive.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/port.hpp"

namespace quorvane::platform::gtk {

std::expected<std::unique_ptr<CopyDataListener>, std::string> listen_for_copy_data_on_main_loop(
    const std::filesystem::path& socket, CopyDataHandler handler);

}  // namespace quorvane::platform::gtk
