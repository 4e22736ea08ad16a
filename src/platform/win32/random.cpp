/*
 * Fills a buffer with random bytes from the system's preferred generator.
 */
#include "platform/random.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <limits>

namespace quorvane::platform {

bool fill_random(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    // One call takes at most a ULONG's worth of bytes, so a larger buffer is filled in several
    // rounds.
    const auto count =
        static_cast<ULONG>(std::min<std::size_t>(buffer.size(), std::numeric_limits<ULONG>::max()));
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, buffer.data(), count, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // Earlier rounds may have written already: after false the buffer's content must not be
      // used.
      return false;
    }
    buffer = buffer.subspan(count);
  }
  return true;
}

}  // namespace quorvane::platform
