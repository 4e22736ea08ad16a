/*
 * Keeps the calls in arrival order with the oldest in front, so expiry and the size limit both
 * drop from the front. A match removes its entry, so one remembered call answers one repeat.
 */
#include "bridge/recent_calls.hpp"

#include <algorithm>

namespace quorvane::bridge {

void RecentCalls::remember(std::string_view webview_label, std::uint32_t callback,
                           std::uint32_t error, Clock::time_point now) {
  forget_old(now);
  if (calls_.size() == capacity) calls_.pop_front();
  calls_.push_back({std::string(webview_label), callback, error, now});
}

bool RecentCalls::take(std::string_view webview_label, std::uint32_t callback, std::uint32_t error,
                       Clock::time_point now) {
  forget_old(now);
  const auto found = std::ranges::find_if(calls_, [&](const Call& call) {
    return call.callback == callback && call.error == error && call.webview_label == webview_label;
  });
  if (found == calls_.end()) return false;
  calls_.erase(found);
  return true;
}

// Stops at the first entry that is young enough, which relies on `now` not going backwards between
// calls. An entry exactly two minutes old stays.
void RecentCalls::forget_old(Clock::time_point now) {
  while (!calls_.empty() && now - calls_.front().arrived > lifetime) calls_.pop_front();
}

}  // namespace quorvane::bridge
