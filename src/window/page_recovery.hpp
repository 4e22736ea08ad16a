// What the window does when the engine's web process behind its page ends
// (a crash, the engine's memory limit, or a request): it loads the page
// again, at once the first time and then after a growing wait while the
// page keeps ending; after five ends within a minute it stops, and shows a
// page of the program's own that says what happened, with a link back.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/port.hpp"
#include "web/url.hpp"

namespace quorvane::window {

using RecoveryClock = std::chrono::steady_clock;

// What a web view brings its page back with.
struct PageRecoveryOptions {
  // Where the page comes back to when the one it showed is not inside.
  std::string fallback_address;
  // Whose name the failure page gives.
  std::string product_name;
};

// Ends within this span count together; the wait doubles with each.
inline constexpr std::chrono::seconds recovery_span{60};
// The end that makes the window give up: this many within the span.
inline constexpr std::size_t ends_before_giving_up = 5;
// The second end within the span waits this long, each later one twice the one before.
inline constexpr std::chrono::milliseconds first_recovery_wait{1000};

// Load the page again after `wait`.
struct ReloadAfter {
  std::chrono::milliseconds wait{0};
  friend bool operator==(const ReloadAfter&, const ReloadAfter&) = default;
};
// Stop loading it, and show the failure page.
struct GiveUp {
  friend bool operator==(const GiveUp&, const GiveUp&) = default;
};
using RecoveryStep = std::variant<ReloadAfter, GiveUp>;

// The ends of one web view's web processes, and what each calls for:
// 0 s, 1 s, 2 s, 4 s, then giving up at the fifth within a minute. An end
// while the failure page is shown shows it again, until a page other than
// the program's own starts (the user went back to the chat).
class PageRecovery {
 public:
  RecoveryStep on_process_ended(RecoveryClock::time_point now);
  void on_page_started(std::string_view url);
  bool gave_up() const { return gave_up_; }

 private:
  // The ends within the span up to the last one, oldest first.
  std::deque<RecoveryClock::time_point> ends_;
  bool gave_up_ = false;
};

// Where the page comes back to: the address it showed, when that is a web
// address the navigation rules keep inside the window; otherwise the
// fallback (the chat).
std::string recovery_address(std::string_view shown, std::string_view fallback,
                             const std::function<bool(const web::Url&)>& keeps_inside);

// "3 s", or "1500 ms" for a wait that is no whole number of seconds.
std::string wait_text(std::chrono::milliseconds wait);

// How the failure page and the error output name an end: "crashed",
// "exceeded the memory limit", "was terminated by the API".
std::string_view end_reason(platform::WebProcessEnd end);

// The one line on standard error for each end: why, and what comes next.
std::string recovery_note(platform::WebProcessEnd end, const RecoveryStep& step,
                          std::string_view address);

// The program's own page after giving up: what happened, in the product's
// name, on colours of its own, with a plain link ("Try again") to the
// address; it carries no script.
std::string failure_page(std::string_view product_name, platform::WebProcessEnd last_end,
                         std::string_view address);

}  // namespace quorvane::window
