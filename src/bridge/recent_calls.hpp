// The calls that came over the ipc protocol lately, known by their callback
// ids. A page whose fetch failed after the program had the call (a reload
// cut it off) sends the same call again over the message channel; it must
// not run twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace quorvane::bridge {

// Event-loop state: both transports deliver calls on the loop's thread.
class RecentCalls {
 public:
  using Clock = std::chrono::steady_clock;
  // A repeat comes within moments of its first delivery; these bound the
  // memory, not the check.
  static constexpr std::size_t capacity = 4096;
  static constexpr Clock::duration lifetime = std::chrono::minutes(2);

  void remember(std::string_view webview_label, std::uint32_t callback, std::uint32_t error,
                Clock::time_point now = Clock::now());

  // Whether this call came over the ipc protocol lately; it is forgotten
  // then, as ids are drawn afresh for every call.
  bool take(std::string_view webview_label, std::uint32_t callback, std::uint32_t error,
            Clock::time_point now = Clock::now());

 private:
  struct Call {
    std::string webview_label;
    std::uint32_t callback;
    std::uint32_t error;
    Clock::time_point arrived;
  };
  void forget_old(Clock::time_point now);

  std::deque<Call> calls_;
};

}  // namespace quorvane::bridge
