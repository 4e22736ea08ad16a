/*
 * Decides what follows when a page's web process ends, and words it for the error output and the
 * failure page. PageRecovery holds the only state, the recent end times and whether it has given
 * up. It does no waiting or loading but returns a step for the caller to carry out, and it takes
 * the time as an argument instead of reading a clock.
 */
#include "window/page_recovery.hpp"

#include <cstdint>

#include "window/own_page.hpp"

namespace quorvane::window {
namespace {

// The failure page's words for an end, after "the last time, ".
std::string_view reason_for_people(platform::WebProcessEnd end) {
  switch (end) {
    case platform::WebProcessEnd::crashed:
      return "it crashed";
    case platform::WebProcessEnd::exceeded_memory_limit:
      return "it used more memory than the web engine allows";
    case platform::WebProcessEnd::terminated_by_api:
      return "it was ended on request";
  }
  return "it ended";
}

}  // namespace

// Ends at 0, 10, 20, 30 and 40 s make five, so the last one gives up. Had the last come at 65 s,
// the one at 0 s would be dropped first, leaving four and a wait of 4 s. An end exactly 60 s old
// no longer counts.
RecoveryStep PageRecovery::on_process_ended(RecoveryClock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= recovery_span) ends_.pop_front();
  ends_.push_back(now);
  // Once given up, it stays so even after the old ends have dropped out of the span.
  if (gave_up_ || ends_.size() >= ends_before_giving_up) {
    gave_up_ = true;
    return GiveUp{};
  }
  // A single end has to return here, since the unsigned size minus two would wrap in the shift
  // below.
  if (ends_.size() == 1) return ReloadAfter{};
  return ReloadAfter{first_recovery_wait * (std::int64_t{1} << (ends_.size() - 2))};
}

// Until it has given up, page starts leave the count alone, so a page that loads and then ends
// again still climbs the schedule.
void PageRecovery::on_page_started(std::string_view url) {
  // The failure page's own load starts at its own address; any other page
  // is the user's way back, and the count starts afresh.
  if (!gave_up_ || url == platform::own_page_address) return;
  gave_up_ = false;
  ends_.clear();
}

std::string recovery_address(std::string_view shown, std::string_view fallback,
                             const std::function<bool(const web::Url&)>& keeps_inside) {
  // Only a web address can be asked for again: a blob's or a data page's
  // content went with the process.
  if (auto url = web::parse_url(shown);
      url && (url->scheme() == "https" || url->scheme() == "http") && keeps_inside(*url)) {
    return std::string(url->href());
  }
  return std::string(fallback);
}

std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

std::string_view end_reason(platform::WebProcessEnd end) {
  switch (end) {
    case platform::WebProcessEnd::crashed:
      return "crashed";
    case platform::WebProcessEnd::exceeded_memory_limit:
      return "exceeded the memory limit";
    case platform::WebProcessEnd::terminated_by_api:
      return "was terminated by the API";
  }
  return "ended";
}

std::string recovery_note(platform::WebProcessEnd end, const RecoveryStep& step,
                          std::string_view address) {
  std::string note = "quorvane: the page's web process " + std::string(end_reason(end)) + "; ";
  if (const auto* reload = std::get_if<ReloadAfter>(&step)) {
    note += "loading " + std::string(address) + " again " +
            (reload->wait.count() == 0 ? std::string("now") : "in " + wait_text(reload->wait));
  } else {
    note += "it ended " + std::to_string(ends_before_giving_up) + " times within " +
            wait_text(recovery_span) + ", so the window shows why instead of loading " +
            std::string(address) + " again";
  }
  return note + "\n";
}

std::string failure_page(std::string_view product_name, platform::WebProcessEnd last_end,
                         std::string_view address) {
  const std::string product(product_name);
  // The texts go in raw, as own_page_html escapes them. "Within a minute" is fixed wording that
  // has to be kept in step with recovery_span.
  return own_page_html(
      {.title = product,
       .heading = product + " could not keep the chat open",
       .paragraphs = {"The page stopped working " + std::to_string(ends_before_giving_up) +
                      " times within a minute; the last time, " +
                      std::string(reason_for_people(last_end)) + ". " + product +
                      " stopped loading it again so that it does not keep failing."},
       .button_label = "Try again",
       .button_address = std::string(address)});
}

}  // namespace quorvane::window
