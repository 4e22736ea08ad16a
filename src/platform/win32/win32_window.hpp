// The program's top-level windows on Win32: a window class of their own,
// sizes and positions in physical pixels at the window's monitor's DPI
// (per-monitor DPI awareness v2, from the manifest).
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/port.hpp"
#include "platform/win32/network_watch.hpp"

namespace quorvane::platform::win32 {

// The DPI at which a logical pixel is a physical one.
inline constexpr double dpi_of_scale_one = 96.0;

// Hidden, with the title, the background colour, the program's icon
// (resource 32512), and the inner size in logical pixels times the scale of
// the monitor it is made on. Requests are done when they return, so a
// request's events have been reported by then; `post` runs a task on the
// event loop after the messages already there. `taskbar_button_created` runs
// each time the taskbar makes a button for the window, which is after it is
// shown: what the button shows is set again then.
std::expected<std::unique_ptr<NativeWindow>, std::string> create_win32_window(
    const WindowAttributes& attributes, WindowEventSink events, PostToLoop post,
    std::function<void()> taskbar_button_created);

// The window's handle, for what lives inside it (the web view).
HWND window_handle(NativeWindow& window);
// Where the window's events go, for what lives inside it to report its own
// (a web view's drags and focus); it may outlive the window.
WindowEventSink window_event_sink(NativeWindow& window);

}  // namespace quorvane::platform::win32
