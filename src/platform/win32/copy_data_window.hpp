// The first launch's hidden message window, which later launches find by its
// class and title and send one WM_COPYDATA message.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/port.hpp"

namespace quorvane::platform::win32 {

// A top-level window (FindWindowW does not see message-only ones), layered,
// transparent and of no size, so it never shows. Its messages reach the
// handler on the thread that made it, while that thread takes its messages;
// a WM_COPYDATA message is answered with what the handler answers. The
// window goes when the listener does.
std::expected<std::unique_ptr<CopyDataListener>, std::string> create_copy_data_window(
    std::string_view class_name, std::string_view title, CopyDataHandler handler);

// Finds the window, lets its process bring a window to the front, and sends
// the message, which returns once the window's thread has handled it, or
// fails as no answer after `time_limit` or at once when the window's thread
// hangs (takes no messages). No window is nobody listening.
std::expected<std::int64_t, SendError> send_to_copy_data_window(
    std::string_view class_name, std::string_view title, const CopyData& message,
    std::chrono::milliseconds time_limit);

}  // namespace quorvane::platform::win32
