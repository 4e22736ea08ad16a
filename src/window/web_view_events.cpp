/*
 * Answers navigations, ends of the web process and failed loads. decide_navigation keeps no state,
 * while the two recovery classes turn events into tasks on the port's event loop. Each task holds
 * a weak reference and checks that it is still current before it acts, so it does nothing once its
 * owner is gone or a later event has taken over. Both classes have to be owned by a shared_ptr,
 * without which that reference is empty, and they plan no step before attach is called.
 */
#include "window/web_view_events.hpp"

#include <cstdio>
#include <utility>
#include <variant>

#include "integration/external_opener.hpp"

namespace quorvane::window {

bool decide_navigation(app::Application& application, std::string_view webview_label,
                       const NavigationHandler& handler,
                       const platform::NavigationRequest& request) {
  auto url = web::parse_url(request.url);
  if (!url) return true;
  const OpenExternally open_with_desktop = [&application](std::string_view href) {
    // The outcome never changes the decision, and a failure is not shown.
    static_cast<void>(integration::open_target(application.port(), href, std::nullopt));
  };
  if (request.frame == platform::NavigationFrame::top_level) {
    // A refusal by the handler settles the matter before the features' hooks run.
    return handler(*url, open_with_desktop) &&
           application.features_allow_navigation(webview_label, url->href());
  }
  if (url->scheme() == "http" || url->scheme() == "https") return true;
  const OpenExternally keep_inside = [](std::string_view) {};
  // Without a user gesture the handler still decides, but whatever it asks to open goes to a
  // function that does nothing.
  return handler(*url, request.user_gesture ? open_with_desktop : keep_inside);
}

WebProcessRecovery::WebProcessRecovery(platform::Port& port, PageRecoveryOptions options,
                                       std::function<bool(const web::Url&)> keeps_inside)
    : port_(port), options_(std::move(options)), keeps_inside_(std::move(keeps_inside)) {}

void WebProcessRecovery::on_process_ended(platform::WebProcessEnd end) {
  if (web_view_ == nullptr) return;
  // This comes before the end is counted, so the end that makes it give up still records the
  // page's address for the failure page's link.
  if (!recovery_.gave_up()) {
    address_ = recovery_address(web_view_->url(), options_.fallback_address, keeps_inside_);
  }
  const RecoveryStep step = recovery_.on_process_ended(RecoveryClock::now());
  std::fputs(recovery_note(end, step, address_).c_str(), stderr);
  const auto* reload = std::get_if<ReloadAfter>(&step);
  port_.post_to_event_loop_after(
      reload != nullptr ? reload->wait : std::chrono::milliseconds(0),
      [weak = weak_from_this(), number = ++ends_, give_up = reload == nullptr, end] {
        const auto self = weak.lock();
        if (self == nullptr || self->ends_ != number) return;
        if (give_up) {
          self->web_view_->show_own_page(
              failure_page(self->options_.product_name, end, self->address_));
        } else {
          self->web_view_->load(self->address_);
        }
      });
}

LoadFailureRecovery::LoadFailureRecovery(platform::Port& port, PageRecoveryOptions options,
                                         std::function<bool(const web::Url&)> keeps_inside)
    : port_(port), options_(std::move(options)), keeps_inside_(std::move(keeps_inside)) {}

bool LoadFailureRecovery::on_load_failed(const platform::LoadFailure& failure) {
  if (web_view_ == nullptr) return false;
  address_ = recovery_address(failure.url, options_.fallback_address, keeps_inside_);
  const LoadRetry::Step step = retry_.on_load_failed(failure.kind);
  if (step.began_failing) std::fputs(load_failure_note(failure, step).c_str(), stderr);
  // The watch is kept in a member, so later failures reuse it instead of starting another.
  if (!network_watch_) {
    network_watch_ = port_.watch_network([weak = weak_from_this()](platform::NetworkChange change) {
      if (const auto self = weak.lock()) self->on_network_change(change);
    });
  }
  if (std::string page = load_failure_page(options_.product_name, failure, address_);
      page != shown_) {
    // Stored before the task runs, so a further failure with the same words posts nothing. The
    // task compares its own copy to learn whether a page start has cleared the text or a newer
    // page has replaced it.
    shown_ = std::move(page);
    port_.post_to_event_loop([weak = weak_from_this(), page = shown_] {
      const auto self = weak.lock();
      // Unless a page started meanwhile.
      if (self != nullptr && self->shown_ == page) self->web_view_->show_own_page(page);
    });
  }
  // Counted even when no retry follows, which cancels a try planned earlier.
  ++tries_;
  if (step.retry_after) try_again_after(*step.retry_after);
  return true;
}

void LoadFailureRecovery::on_page_started(std::string_view url) {
  // Showing the program's own page must not count as a page start, or it would clear shown_ and
  // cancel the planned try.
  if (url == platform::own_page_address) return;
  retry_.on_page_started(url);
  shown_.clear();
  ++tries_;
}

void LoadFailureRecovery::on_network_change(platform::NetworkChange change) {
  if (web_view_ == nullptr || !retry_.on_network_change()) return;
  std::fputs(network_change_note(change, address_).c_str(), stderr);
  // Cancels a timed try that is still waiting, so that only the one planned below is made.
  ++tries_;
  try_again_after(network_change_settle);
}

// Takes the current number without raising it, so callers raise tries_ first to make earlier plans
// stale.
void LoadFailureRecovery::try_again_after(std::chrono::milliseconds wait) {
  port_.post_to_event_loop_after(wait, [weak = weak_from_this(), number = tries_] {
    const auto self = weak.lock();
    if (self != nullptr && self->tries_ == number) self->web_view_->load(self->address_);
  });
}

}  // namespace quorvane::window
