// How launches of the program meet on Windows: a named mutex marks the first
// launch, and its hidden message window takes a later launch's WM_COPYDATA.
#pragma once

#include <memory>

#include "platform/port.hpp"

namespace quorvane::platform::win32 {

// The mutex under the claim's name; the window of the class's name, titled
// with the listener's name.
std::unique_ptr<InstanceChannel> mutex_and_window_channel(const InstanceNames& names);

}  // namespace quorvane::platform::win32
