#include "platform/collection_trigger.hpp"

#include <algorithm>

namespace quorvane::platform {

bool CollectionTrigger::should_collect(std::size_t anonymous_bytes) {
  if (request_) {
    const std::size_t freed =
        request_->reading > anonymous_bytes ? request_->reading - anonymous_bytes : 0;
    back_off_ = freed < request_->step / useful_collection_divisor
                    ? std::min(back_off_ * 2, largest_collection_back_off)
                    : 1;
    // What the collection left is at most this reading; memory above the
    // reading that asked for it was allocated after it, and may be garbage
    // as well (a page still replacing its elements while it ran).
    lowest_ = std::min(anonymous_bytes, request_->reading);
    request_.reset();
    return false;
  }
  if (!lowest_) {
    lowest_ = anonymous_bytes;
    return false;
  }
  lowest_ = std::min(*lowest_, anonymous_bytes);
  const std::size_t step =
      std::max(smallest_collection_step, *lowest_ / collection_step_divisor) * back_off_;
  if (anonymous_bytes - *lowest_ < step) return false;
  request_ = Request{.reading = anonymous_bytes, .step = step};
  return true;
}

}  // namespace quorvane::platform
