// Page events: pages subscribe to named events through the event feature's
// commands, and the application and pages emit them. The application emits
// "host://" events about its windows and web views. In this program no page
// may subscribe, so the events reach no page, and no page can hold back the
// closing of a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "platform/port.hpp"

namespace quorvane::bridge {

inline constexpr std::string_view invalid_event_name_message =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

bool is_valid_event_name(std::string_view name);

struct EventTarget {
  enum class Kind { any, any_label, app, window, webview, webview_window };
  Kind kind = Kind::any;
  std::string label;
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

std::expected<EventTarget, std::string> parse_event_target(const nlohmann::json& value);
nlohmann::json event_target_json(const EventTarget& target);

// Whether a listener subscribed with `listener` hears an emission to
// `emission`: "Any" on either side reaches everything; otherwise the labels
// must agree, and a window emission reaches window, web-view window and
// any-label listeners, a web-view emission web-view, web-view window and
// any-label ones.
bool target_matches(const EventTarget& listener, const EventTarget& emission);

// The page's side of a subscription, of a removal and of a delivery.
std::string subscription_script(std::string_view event, std::uint32_t id, const EventTarget& target,
                                std::uint32_t handler);
std::string dispatch_script(std::string_view event, const nlohmann::json& payload,
                            const std::vector<std::uint32_t>& ids);

// The page listeners of every web view.
class ListenerRegistry {
 public:
  std::uint32_t add(std::string_view webview_label, std::string event, EventTarget target);
  void remove(std::string_view webview_label, std::string_view event, std::uint32_t id);
  // For each web view with matching listeners, their ids in subscription order.
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> matching(
      std::string_view event, const EventTarget& emission) const;
  // Whether a page listens to the event for the window of this label itself
  // (its window or web-view window target).
  bool listens_for_window(std::string_view event, std::string_view label) const;

 private:
  struct Listener {
    std::string event;
    std::uint32_t id;
    EventTarget target;
  };
  std::atomic<std::uint32_t> next_id_{1};
  // Pages listen and unlisten on the event loop; the program may emit from
  // any thread.
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
};

// The built-in event a window event becomes, with its payload.
std::optional<std::pair<std::string, nlohmann::json>> builtin_event(
    const platform::WindowEvent& event);

// Emits to the page listeners that match; any thread.
void emit_event(app::Application& application, const EventTarget& target, std::string_view event,
                const nlohmann::json& payload);

// The shell's event feature: listen, unlisten, emit, emit_to, its page
// script, and the built-in events of every window.
app::Feature event_feature();

}  // namespace quorvane::bridge
