// The page bridge as a whole: the per-run invoke key, the access rules, the
// channel-data queue, and the two ways a page's call reaches them (the ipc
// page protocol and the message channel). Every call is checked for the key,
// decided by the access rules, and answered exactly once, or, with a wrong
// key, never.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "bridge/access_control.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/message_channel.hpp"
#include "bridge/recent_calls.hpp"
#include "platform/port.hpp"

namespace quorvane::bridge {

inline constexpr std::string_view channel_feature_name = "__HOST_CHANNEL__";

// The answer to a message-channel call that already came over the ipc
// protocol: it ran once, and its answer went to that request.
inline constexpr std::string_view repeated_call_message =
    "call already received over the ipc protocol: it ran once and was answered there";

// Always owned by a shared pointer: the handlers it gives a web view keep it
// alive as long as the web view may call them.
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  explicit Bridge(const app::AppDescription& description);

  const InvokeKey& invoke_key() const { return key_; }
  const AccessRulesGuard& rules() const { return rules_; }
  ChannelDataQueue& channel_data() { return channel_data_; }

  // The handler of the ipc page protocol for the web view with this label.
  platform::PageProtocolHandler ipc_protocol_handler(app::Application& application,
                                                     const std::string& webview_label);

  // The handler of messages the web view's pages post.
  std::function<void(std::string message, std::string page_url)> page_message_handler(
      app::Application& application, const std::string& webview_label);

  // A new page is loading in the web view: its calls are told apart from
  // the last page's.
  void page_load_started(std::string_view webview_label);

 private:
  void answer_ipc_request(app::Application& application, const std::string& webview_label,
                          const platform::PageProtocolRequest& request,
                          const platform::PageProtocolResponder& respond);
  void answer_page_message(app::Application& application, const std::string& webview_label,
                           const std::string& text, std::string page_url);
  // Whether the call carries this run's key; says so on stderr the first
  // time a page's call does not.
  bool accepts_key(std::string_view webview_label, std::string_view key);
  // Routes a call whose key was accepted; `answer` runs at most once.
  void route(app::Application& application, const std::string& webview_label, CallRoute route,
             app::InvokeBody body, std::vector<platform::HttpHeader> headers,
             std::function<void(app::InvokeAnswer)> answer);

  InvokeKey key_;
  AccessRulesGuard rules_;
  ChannelDataQueue channel_data_;
  RecentCalls recent_ipc_calls_;
  // Event-loop state: calls dropped for their key since each web view's
  // page started loading.
  std::map<std::string, std::uint64_t, std::less<>> wrong_key_calls_;
  std::string frontend_url_;
};

// The page protocols a web view registers: the bridge's and the host's own.
std::vector<std::string> page_protocol_names();

// The bridge's own feature, "__HOST_CHANNEL__" with its fetch command.
app::Feature channel_feature(std::shared_ptr<Bridge> bridge);

// The shell's built-in command groups, registered after the program's own
// features in the order of the umbrella "core" set: their command names,
// and the scripts of path, event and window.
std::vector<app::Feature> builtin_features(const access::AccessRules& rules);

}  // namespace quorvane::bridge
