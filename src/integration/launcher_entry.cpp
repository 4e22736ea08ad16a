#include "integration/launcher_entry.hpp"

#include <cstdio>
#include <memory>
#include <ranges>
#include <utility>
#include <variant>

namespace quorvane::integration {
namespace {

constexpr std::string_view feature_name = "launcher-entry";
constexpr std::string_view launcher_object_name = "LauncherEntry";

bool is_object_path_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// What one run knows; used on the event-loop thread only.
struct LauncherState {
  std::string webview_label;
  Unread unread;
  // As the program's windows last reported it.
  bool focused = false;
  // What the desktop was last told.
  platform::LauncherEntry shown;
  bool failure_reported = false;
};

// A failed update leaves `shown` as the desktop has it, so the next change
// tries again; the failure is told once a run, as its reason stays the same.
void send(app::Application& application, LauncherState& state,
          const platform::LauncherEntry& entry) {
  const auto sent = application.port().update_launcher_entry(
      launcher_entry_address(application.description().configuration.identifier), entry);
  if (sent) {
    state.shown = entry;
  } else if (!std::exchange(state.failure_reported, true)) {
    std::fprintf(stderr, "quorvane: the launcher shows no unread count: %s\n",
                 sent.error().c_str());
  }
}

void bring_up_to_date(app::Application& application, LauncherState& state) {
  if (auto update = launcher_update(state.shown, state.unread, state.focused)) {
    send(application, state, *update);
  }
}

}  // namespace

platform::LauncherEntryAddress launcher_entry_address(std::string_view identifier) {
  // Docks take the signal from any object by its interface and member; the
  // path needs only to be valid, the same in every run and the program's
  // own, which the identifier's labels make it. A path holds no "-", which
  // a domain label may.
  std::string path;
  for (const auto label : identifier | std::views::split('.')) {
    if (std::ranges::empty(label)) continue;
    path += '/';
    for (const char c : label) path += is_object_path_character(c) ? c : '_';
  }
  path.append("/").append(launcher_object_name);
  return {.app_uri = "application://" + std::string(identifier) + ".desktop",
          .object_path = std::move(path)};
}

std::optional<platform::LauncherEntry> launcher_update(const platform::LauncherEntry& shows,
                                                       const Unread& unread, bool focused) {
  const bool counted = unread.kind == Unread::Kind::counted;
  const platform::LauncherEntry wanted{
      .count = counted ? unread.count : 0,
      .count_visible = counted,
      .urgent = unread.kind != Unread::Kind::nothing && !focused,
  };
  if (wanted == shows) return std::nullopt;
  return wanted;
}

app::Feature launcher_entry_feature(std::string webview_label) {
  auto state = std::make_shared<LauncherState>();
  state->webview_label = std::move(webview_label);
  app::Feature feature{.name = std::string(feature_name)};
  feature.hooks.window_created = [state](app::Application& application, app::Window& window) {
    window.add_event_handler(
        [&application, state](app::Window&, const platform::WindowEvent& event) {
          // A window may take the focus before its web view is in it.
          const auto* focus = std::get_if<platform::window_event::Focused>(&event);
          if (focus == nullptr) return;
          state->focused = focus->focused;
          bring_up_to_date(application, *state);
        });
  };
  feature.hooks.page_title = [state](app::Application& application, std::string_view label,
                                     std::string_view title) {
    if (label != state->webview_label) return;
    state->unread = unread_from_title(title);
    bring_up_to_date(application, *state);
  };
  feature.hooks.exit = [state](app::Application& application) {
    // A program that has ended shows nothing on its launcher.
    if (state->shown != platform::LauncherEntry{}) send(application, *state, {});
  };
  return feature;
}

}  // namespace quorvane::integration
