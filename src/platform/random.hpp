// Unpredictable bytes from the operating system.
#pragma once

#include <cstdint>
#include <span>

namespace quorvane::platform {

// Fills the buffer from the kernel's random source; false when it cannot.
bool fill_random(std::span<std::uint8_t> buffer);

}  // namespace quorvane::platform
