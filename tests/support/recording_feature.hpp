// A feature that writes each of its hooks to a stream, to show their order.
#pragma once

#include <ostream>
#include <string>

#include "app/application.hpp"

namespace quorvane::testing {

// Drag reports, one line each: "drag-enter first /a|/b 10,20".
inline void log_drag(std::ostream& out, const std::string& name,
                     const platform::WindowEvent& event) {
  namespace e = platform::window_event;
  // The bar is added only once something has been joined, so a single path gives "/a" and an empty
  // list leaves nothing between the two spaces of the line.
  const auto paths = [](const std::vector<std::string>& list) {
    std::string joined;
    for (const auto& path : list) joined += (joined.empty() ? "" : "|") + path;
    return joined;
  };
  const auto at = [](platform::PhysicalPosition p) {
    return std::to_string(p.x) + "," + std::to_string(p.y);
  };
  // A window event that is no drag matches no branch and writes no line, so the handler can pass
  // on whatever the window reports.
  if (const auto* enter = std::get_if<e::DragEntered>(&event)) {
    out << "drag-enter " << name << ' ' << paths(enter->paths) << ' ' << at(enter->position)
        << '\n';
  } else if (const auto* over = std::get_if<e::DragMoved>(&event)) {
    out << "drag-over " << name << ' ' << at(over->position) << '\n';
  } else if (const auto* drop = std::get_if<e::DragDropped>(&event)) {
    out << "drag-drop " << name << ' ' << paths(drop->paths) << ' ' << at(drop->position) << '\n';
  } else if (std::holds_alternative<e::DragLeft>(event)) {
    out << "drag-leave " << name << '\n';
  }
  out << std::flush;
}

// The hooks copy name but hold out by reference, so the stream must outlive the application and
// its windows. Each line is flushed when written, so a reader in another process sees it at once.
inline app::Feature recording_feature(const std::string& name, std::ostream& out) {
  app::Feature feature{.name = name};
  feature.hooks.setup = [name, &out](app::Application&) -> app::HookResult {
    out << "setup " << name << '\n' << std::flush;
    return {};
  };
  feature.hooks.window_created = [name, &out](app::Application&, app::Window& window) {
    out << "window_created " << name << ' ' << window.label() << '\n' << std::flush;
    // The handler runs after this hook has returned, so it needs its own copy of name.
    window.add_event_handler([name, &out](app::Window&, const platform::WindowEvent& event) {
      log_drag(out, name, event);
    });
  };
  feature.hooks.page_load = [name, &out](app::Application&, std::string_view webview_label,
                                         std::string_view url, app::PageLoadEvent event) {
    // An event other than started is written as finished.
    out << "page-load " << name << ' ' << webview_label << ' '
        << (event == app::PageLoadEvent::started ? "started " : "finished ") << url << '\n'
        << std::flush;
  };
  feature.hooks.exit = [name, &out](app::Application& application) {
    // The suffix shows whether the application still finds a window labelled main at the time of
    // its exit hook.
    out << "exit " << name << (application.window("main") ? " main open" : "") << '\n'
        << std::flush;
  };
  return feature;
}

}  // namespace quorvane::testing
