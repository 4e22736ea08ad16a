// Unpredictable bytes from the operating system.
#pragma once

#include <cstdint>
#include <span>

namespace quorvane::platform {

// Fills the buffer from the system's random source (getrandom on Linux,
// BCryptGenRandom on Windows); false when it cannot.
bool fill_random(std::span<std::uint8_t> buffer);

}  // namespace quorvane::platform
