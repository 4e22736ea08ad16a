/*
 * Fills a span by calling getrandom until nothing is left, retrying after a signal and keeping the
 * bytes of partial reads.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace quorvane::platform {

bool fill_random(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const ssize_t count = getrandom(buffer.data(), buffer.size(), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    buffer = buffer.subspan(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace quorvane::platform
