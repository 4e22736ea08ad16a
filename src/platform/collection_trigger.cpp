#include "platform/collection_trigger.hpp"

#include <algorithm>

namespace quorvane::platform {

bool CollectionTrigger::should_collect(std::size_t anonymous_bytes) {
  if (!lowest_) {
    lowest_ = anonymous_bytes;
    return false;
  }
  lowest_ = std::min(*lowest_, anonymous_bytes);
  const std::size_t step = std::max(smallest_collection_step, *lowest_ / collection_step_divisor);
  if (anonymous_bytes - *lowest_ < step) return false;
  lowest_.reset();
  return true;
}

}  // namespace quorvane::platform
