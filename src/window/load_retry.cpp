/*
 * Turns failed loads into retry waits and into the text shown or logged about them. Each failure
 * goes through on_load_failed, and the Step it returns feeds load_failure_note, so a note belongs
 * to the Step of the same failure. A run of failures lasts until a page starts at an address other
 * than the program's own; a network change restarts the waits within the run but does not end it.
 */
#include "window/load_retry.hpp"

#include <algorithm>

#include "web/url.hpp"
#include "window/own_page.hpp"
#include "window/page_recovery.hpp"

namespace quorvane::window {
namespace {

// The clock, the page and the note all ask this one test, so a kind added here loses its timed
// retry and gets the secure wording in both texts.
bool is_secure_connection_failure(platform::LoadFailureKind kind) {
  return kind == platform::LoadFailureKind::certificate ||
         kind == platform::LoadFailureKind::secure_connection;
}

// What failed, in words for people, about `host`.
std::string what_failed(platform::LoadFailureKind kind, const std::string& host) {
  using Kind = platform::LoadFailureKind;
  // There is no default label: a kind without a case reaches the same general sentence after the
  // switch as `other` does.
  switch (kind) {
    case Kind::refused:
      return host + " did not accept the connection; the service may be away for a moment.";
    case Kind::name_not_found:
      return "The name " + host +
             " could not be looked up; this computer may not be connected to a network yet.";
    case Kind::unreachable:
      return "There is no way to " + host +
             " from here; this computer may not be connected to a network yet.";
    case Kind::timed_out:
      return host + " did not answer in time.";
    case Kind::interrupted:
      return "The connection to " + host + " broke off.";
    case Kind::certificate:
      return "The certificate " + host +
             " showed is not valid for it, so the connection may not be private.";
    case Kind::secure_connection:
      return "A secure connection to " + host + " could not be made.";
    case Kind::other:
      break;
  }
  return "The connection to " + host + " failed.";
}

// The result is a copy because the parsed URL ends with this function. An address that does not
// parse, or has no host, as in "about:blank", is returned whole so that the sentences still name
// something.
std::string host_of(std::string_view address) {
  const auto url = web::parse_url(address);
  if (!url || url->host().empty()) return std::string(address);
  return std::string(url->host());
}

}  // namespace

std::chrono::milliseconds retry_wait(std::size_t failures) {
  std::chrono::milliseconds wait = first_retry_wait;
  // Four failures double three times, to 8 s; seven reach 64 s, which the last line cuts to 60 s.
  // Stopping at the longest wait also keeps a very long run from overflowing. A count of 0 gives 1
  // s, like 1.
  for (std::size_t step = 1; step < failures && wait < longest_retry_wait; ++step) wait *= 2;
  return std::min(wait, longest_retry_wait);
}

bool retried_by_the_clock(platform::LoadFailureKind kind) {
  return !is_secure_connection_failure(kind);
}

LoadRetry::Step LoadRetry::on_load_failed(platform::LoadFailureKind kind) {
  // Read before the flag is set, or no failure would ever count as the first of its run.
  const bool began = !failing_;
  failing_ = true;
  // Returns before the count goes up, so a secure connection failure does not lengthen later
  // waits: refused, certificate, refused gives 1 s, no wait, 2 s.
  if (!retried_by_the_clock(kind)) return {.retry_after = std::nullopt, .began_failing = began};
  ++failures_;
  return {.retry_after = retry_wait(failures_), .began_failing = began};
}

bool LoadRetry::on_network_change() {
  if (!failing_) return false;
  // The next counted failure waits 1 s again. `failing_` stays set, so that failure is not
  // reported as the beginning of a new run.
  failures_ = 0;
  return true;
}

// Without the early return, showing the failure page would end the run: the waits would never grow
// past 1 s and each failure would report began_failing.
void LoadRetry::on_page_started(std::string_view url) {
  // The program's own page starts at its own address while loads fail.
  if (url == platform::own_page_address) return;
  failing_ = false;
  failures_ = 0;
}

std::string load_failure_page(std::string_view product_name, const platform::LoadFailure& failure,
                              std::string_view address) {
  const std::string product(product_name);
  // The text names the host that failed, which can differ from that of `address`, for instance
  // after a redirect. The button leads to `address` all the same.
  const std::string host = host_of(failure.url.empty() ? address : failure.url);
  OwnPage page{.title = product,
               .detail = failure.detail,
               .button_label = "Try again",
               .button_address = std::string(address)};
  page.paragraphs.push_back(what_failed(failure.kind, host));
  if (is_secure_connection_failure(failure.kind)) {
    page.heading = product + " could not connect securely to " + host;
    page.paragraphs.push_back(product +
                              " does not load the chat over it. If this network asks you to sign "
                              "in first, as in a hotel or a café, sign in with your browser, then "
                              "try again. " +
                              product + " also tries again when the network changes.");
  } else {
    page.heading = product + " cannot reach " + host;
    page.paragraphs.push_back(product +
                              " tries again by itself as soon as the network is back, and at "
                              "least once a minute until then.");
  }
  return own_page_html(page);
}

std::string load_failure_note(const platform::LoadFailure& failure, const LoadRetry::Step& step) {
  std::string note = "quorvane: could not load " + failure.url;
  if (is_secure_connection_failure(failure.kind)) note += " securely";
  if (!failure.detail.empty()) note += " (" + failure.detail + ")";
  if (step.retry_after) {
    note += "; the window says why and tries again in " + wait_text(*step.retry_after) +
            ", and when the network is back";
  } else {
    note += "; the window says why, and tries again only when the network changes or on request";
  }
  return note + "\n";
}

std::string network_change_note(platform::NetworkChange change, std::string_view address) {
  const std::string_view what = change == platform::NetworkChange::woke_from_sleep
                                    ? "the machine woke from sleep"
                                    : "the network is back";
  return "quorvane: " + std::string(what) + "; loading " + std::string(address) + " again\n";
}

}  // namespace quorvane::window
