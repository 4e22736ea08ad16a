// What the window does when a top-level load fails on the network (no route,
// refused, timed out, a name that does not resolve, a secure connection that
// cannot be made): it shows a page of the program's own that says what
// failed and that it tries again, and tries again by itself: after 1, 2, 4,
// 8, 16 and 32 s, then once a minute, and soon after the network may be back
// (the network monitor sees it again, or the machine woke from sleep), each
// of which starts the clock from its first wait again. A failed secure
// connection is tried again only when the network changes or the user asks:
// a certificate that is not trusted does not become trusted by asking again,
// and the page never offers to go on without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/port.hpp"

namespace quorvane::window {

inline constexpr std::chrono::milliseconds first_retry_wait{1000};
inline constexpr std::chrono::milliseconds longest_retry_wait{60000};
// A change of the network comes as a burst of reports; one try follows it.
inline constexpr std::chrono::milliseconds network_change_settle{300};

// The wait before the clock tries again after `failures` failures in a row
// (the first is 1): 1 s, doubling, at most a minute.
std::chrono::milliseconds retry_wait(std::size_t failures);

// Whether the clock tries again after a failure of this kind: not after one
// of the secure connection.
bool retried_by_the_clock(platform::LoadFailureKind kind);

// One web view's failed loads, from the first until a page starts again.
class LoadRetry {
 public:
  struct Step {
    // Try again after this long; nothing: only when the network changes or
    // the user asks.
    std::optional<std::chrono::milliseconds> retry_after;
    // The first failure since a page was shown.
    bool began_failing = false;
  };
  Step on_load_failed(platform::LoadFailureKind kind);
  // The network may be back: whether to try again (only while loads fail).
  bool on_network_change();
  // A page other than the program's own started: loads work again.
  void on_page_started(std::string_view url);
  bool failing() const { return failing_; }

 private:
  bool failing_ = false;
  // Failures the clock answered since loads began failing or the network
  // last changed.
  std::size_t failures_ = 0;
};

// The program's page for a failed load: what failed, in the product's name,
// that it tries again, the engine's own words, and a "Try again" link to the
// address.
std::string load_failure_page(std::string_view product_name, const platform::LoadFailure& failure,
                              std::string_view address);

// The line on standard error when loads begin failing: what failed and what
// the window does.
std::string load_failure_note(const platform::LoadFailure& failure, const LoadRetry::Step& step);

// The line on standard error when a change of the network brings a try.
std::string network_change_note(platform::NetworkChange change, std::string_view address);

}  // namespace quorvane::window
