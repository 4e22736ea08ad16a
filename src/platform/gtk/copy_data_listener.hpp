// Messages from other launches, taken on the GLib main loop without ever
// blocking it: each connection is read as its bytes arrive.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/port.hpp"

namespace quorvane::platform::gtk {

// When the process has no descriptor (or buffer) left for a connection, the
// listener stops watching its socket, which stays readable, and asks again
// after a pause that doubles up to the longest while the shortage lasts.
inline constexpr std::chrono::milliseconds first_accept_pause{100};
inline constexpr std::chrono::milliseconds longest_accept_pause{2000};

std::expected<std::unique_ptr<CopyDataListener>, std::string> listen_for_copy_data_on_main_loop(
    const std::filesystem::path& socket, CopyDataHandler handler);

}  // namespace quorvane::platform::gtk
