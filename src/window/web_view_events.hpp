// How the web view's events are answered: navigations through the handler
// and the features' hooks; the ends of its web process and loads that fail
// on the network by bringing the page back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/application.hpp"
#include "platform/port.hpp"
#include "web/url.hpp"
#include "window/load_retry.hpp"
#include "window/page_recovery.hpp"
#include "window/web_view_host.hpp"

namespace quorvane::window {

// True lets the navigation proceed. An address that does not parse proceeds
// without the handler. A top-level navigation goes to the handler, then to
// each feature's navigation hook. Where the engine cannot say whether the
// navigation is the top-level document's, web addresses proceed (the
// engine's block rules stop refused top-level ones before their request
// leaves, and report them here as top-level); other addresses are decided
// by the handler, but handed out only after a user gesture, so that a frame
// cannot launch programs on its own.
bool decide_navigation(app::Application& application, std::string_view webview_label,
                       const NavigationHandler& handler,
                       const platform::NavigationRequest& request);

// Answers the ends of a web view's web processes on PageRecovery's
// schedule: says why on standard error, then, through the port's delayed
// tasks (so never inside the engine's own signal), loads the page again or
// shows the failure page. The web view's callbacks own it, so a step still
// waiting when the web view goes finds it gone and does nothing.
class WebProcessRecovery : public std::enable_shared_from_this<WebProcessRecovery> {
 public:
  WebProcessRecovery(platform::Port& port, PageRecoveryOptions options,
                     std::function<bool(const web::Url&)> keeps_inside);

  // The web view it brings back, once made.
  void attach(platform::NativeWebView& web_view) { web_view_ = &web_view; }
  void on_process_ended(platform::WebProcessEnd end);
  void on_page_started(std::string_view url) { recovery_.on_page_started(url); }

 private:
  platform::Port& port_;
  PageRecoveryOptions options_;
  std::function<bool(const web::Url&)> keeps_inside_;
  platform::NativeWebView* web_view_ = nullptr;
  PageRecovery recovery_;
  // Where the page comes back to; kept while the failure page is shown,
  // whose own address is not the page's.
  std::string address_;
  // Numbers the ends, so that only the last one's step is taken.
  std::uint64_t ends_ = 0;
};

// Answers top-level loads that fail on the network on LoadRetry's rules:
// shows the program's page for the failure (through the loop, never inside
// the engine's signal, and only when its words change, so that a retry that
// fails again does not flash), tries again on the port's clock and when the
// port's network watch, started at the first failure, says the network may
// be back. Owned like WebProcessRecovery.
class LoadFailureRecovery : public std::enable_shared_from_this<LoadFailureRecovery> {
 public:
  LoadFailureRecovery(platform::Port& port, PageRecoveryOptions options,
                      std::function<bool(const web::Url&)> keeps_inside);

  void attach(platform::NativeWebView& web_view) { web_view_ = &web_view; }
  // True: the window shows its own page for the failure.
  bool on_load_failed(const platform::LoadFailure& failure);
  void on_page_started(std::string_view url);
  // What the window showed went with the web process: a later failure
  // shows its page again.
  void on_process_ended() { shown_.clear(); }

 private:
  void on_network_change(platform::NetworkChange change);
  // Loads the address after `wait`, unless something else happens first.
  void try_again_after(std::chrono::milliseconds wait);

  platform::Port& port_;
  PageRecoveryOptions options_;
  std::function<bool(const web::Url&)> keeps_inside_;
  platform::NativeWebView* web_view_ = nullptr;
  LoadRetry retry_;
  std::unique_ptr<platform::NetworkWatch> network_watch_;
  // Where the next try goes.
  std::string address_;
  // The failure page shown or on its way; empty: none.
  std::string shown_;
  // Numbers the tries planned, so that only the last one is made.
  std::uint64_t tries_ = 0;
};

}  // namespace quorvane::window
