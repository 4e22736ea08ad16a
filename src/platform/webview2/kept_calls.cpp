/*
 * Queues calls for a web view between start() and stop(). keep() refuses calls outside that span,
 * and stop() hands the queue over and empties it.
 */
#include "platform/webview2/kept_calls.hpp"

#include <utility>

#include "platform/port.hpp"

namespace quorvane::platform::webview2 {

bool KeptCalls::start(std::string shown) {
  if (keeping_) return false;
  keeping_ = true;
  shown_ = std::move(shown);
  return true;
}

bool KeptCalls::keep(KeptCall call) {
  if (!keeping_) return false;
  // Script A, load B, script C leaves B, C. So a navigation can only stand at the front, which
  // url() relies on.
  if (!std::holds_alternative<KeptScript>(call)) calls_.clear();
  calls_.push_back(std::move(call));
  return true;
}

std::string KeptCalls::url() const {
  // A navigation, when there is one, comes first.
  if (!calls_.empty()) {
    if (const auto* load = std::get_if<KeptLoad>(&calls_.front())) return load->url;
    if (std::holds_alternative<KeptOwnPage>(calls_.front())) return std::string(own_page_address);
  }
  return shown_;
}

std::vector<KeptCall> KeptCalls::stop() {
  keeping_ = false;
  shown_.clear();
  return std::exchange(calls_, {});
}

}  // namespace quorvane::platform::webview2
