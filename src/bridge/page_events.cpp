/*
 * Connects named events to the page scripts that listen for them. The listen command records a
 * subscription in the shared ListenerRegistry and installs its handler in the page under the same
 * id; unlisten undoes both. emit_event asks the registry which ids match in each web view, then
 * sends each of those web views one script that names them. Window events take the same path once
 * builtin_event has given them a name and payload. event_feature ties this together, and its setup
 * hook must have run before a listen can succeed, because it creates the registry.
 */
#include "bridge/page_events.hpp"

#include <algorithm>
#include <memory>

#include "bridge/bridge_scripts.hpp"
#include "bridge/command_arguments.hpp"
#include "bridge/message_channel.hpp"
#include "web/ascii.hpp"

namespace quorvane::bridge {
namespace {

using Kind = EventTarget::Kind;
namespace window_event = platform::window_event;

// Read in both directions, by parse_event_target and event_target_json. Each Kind needs a row
// here: event_target_json uses the row it finds without checking that there is one.
constexpr std::pair<Kind, std::string_view> kind_names[] = {
    {Kind::any, "Any"},         {Kind::any_label, "AnyLabel"},
    {Kind::app, "App"},         {Kind::window, "Window"},
    {Kind::webview, "Webview"}, {Kind::webview_window, "WebviewWindow"},
};

// These kinds carry a label; for "Any" and "App" parsing ignores a label and writing leaves it
// out.
bool labelled(Kind kind) {
  return kind != Kind::any && kind != Kind::app;
}

// What a labelled emission of one kind reaches among labelled listeners.
bool kinds_meet(Kind listener, Kind emission) {
  // The caller has already compared the labels. Only window against webview fails here: a Webview
  // listener misses a Window emission, while AnyLabel and WebviewWindow listeners get both.
  if (listener == Kind::any_label || emission == Kind::any_label) return true;
  if (listener == Kind::webview_window || emission == Kind::webview_window) return true;
  return listener == emission;
}

nlohmann::json position_json(platform::PhysicalPosition position) {
  return {{"x", position.x}, {"y", position.y}};
}

nlohmann::json size_json(platform::PhysicalSize size) {
  return {{"width", size.width}, {"height", size.height}};
}

// The pointer is borrowed from the shared_ptr that the application holds, so callers must not keep
// it beyond the application. Null means there is no registry, and each caller decides what that
// means for it.
ListenerRegistry* registry_of(app::Application& application) {
  auto* registry = application.state<std::shared_ptr<ListenerRegistry>>();
  return registry != nullptr ? registry->get() : nullptr;
}

// Runs the script in the web view with this label, on its thread.
void evaluate_in(app::Application& application, std::string webview_label, std::string script) {
  // The label and script are moved into the task, which may outlast the caller's strings. The
  // application is held by reference and must still exist when the task runs.
  application.run_on_event_loop(
      [&application, label = std::move(webview_label), script = std::move(script)] {
        // The window is looked up inside the task, not before, because it may be gone by then. If
        // it is missing, destroyed, or has no web view of this label, the script is dropped
        // without an error.
        auto window = application.window(label);
        if (window && !window->destroyed() && window->web_view() != nullptr &&
            window->web_view_label() == label) {
          window->web_view()->evaluate_script(script);
        }
      });
}

void answer(app::CommandInvocation& call, app::InvokeAnswer result) {
  call.answer(std::move(result));
}

// Names from pages are checked here for all the commands. dispatch_script puts the name between
// single quotes without escaping, which works because the allowed characters include neither quote
// nor backslash.
std::expected<std::string, nlohmann::json> event_name(const CommandArguments& arguments) {
  auto name = arguments.text("event");
  if (!name) return std::unexpected(name.error());
  if (!is_valid_event_name(*name))
    return std::unexpected(nlohmann::json(invalid_event_name_message));
  return *name;
}

// All arguments are checked before the registry changes, so a refused call leaves no listener
// behind. The id must come from the registry first, since the page's script stores the handler
// under it. That script is handed over before the answer tells the page its id.
void listen(app::Application& application, app::CommandInvocation call) {
  const CommandArguments arguments(call);
  auto name = event_name(arguments);
  if (!name) return answer(call, std::unexpected(name.error()));
  auto target_value = arguments.value("target");
  if (!target_value) return answer(call, std::unexpected(target_value.error()));
  auto target = parse_event_target(**target_value);
  if (!target) return answer(call, std::unexpected(nlohmann::json(target.error())));
  auto handler = arguments.number("handler");
  if (!handler) return answer(call, std::unexpected(handler.error()));
  auto* registry = registry_of(application);
  if (registry == nullptr)
    return answer(call, std::unexpected(nlohmann::json("no event registry")));
  const std::uint32_t id = registry->add(call.webview_label, *name, *target);
  evaluate_in(application, call.webview_label, subscription_script(*name, id, *target, *handler));
  answer(call, nlohmann::json(id));
}

void unlisten(app::Application& application, app::CommandInvocation call) {
  const CommandArguments arguments(call);
  auto name = event_name(arguments);
  if (!name) return answer(call, std::unexpected(name.error()));
  auto id = arguments.number("eventId");
  if (!id) return answer(call, std::unexpected(id.error()));
  // Removing is lenient: an unknown id, or no registry at all, still runs the page's script and
  // answers null.
  if (auto* registry = registry_of(application)) registry->remove(call.webview_label, *name, *id);
  evaluate_in(application, call.webview_label, unregister_listener_script(*name, *id));
  answer(call, nlohmann::json());
}

void emit_from_page(app::Application& application, app::CommandInvocation call, bool targeted) {
  const CommandArguments arguments(call);
  auto name = event_name(arguments);
  if (!name) return answer(call, std::unexpected(name.error()));
  // Left as it is for a plain emit, the target is of kind any and reaches every listener of the
  // event. For emit_to, a missing or malformed target ends the call before anything is emitted.
  EventTarget target;
  if (targeted) {
    auto target_value = arguments.value("target");
    if (!target_value) return answer(call, std::unexpected(target_value.error()));
    auto parsed = parse_event_target(**target_value);
    if (!parsed) return answer(call, std::unexpected(nlohmann::json(parsed.error())));
    target = *parsed;
  }
  emit_event(application, target, *name, arguments.optional_value("payload"));
  answer(call, nlohmann::json());
}

// The window's own listeners hear its events: the window and the web-view
// window of its label.
void emit_window_event(app::Application& application, app::Window& window,
                       const platform::WindowEvent& event) {
  // With the window's label as target, a resize of "main" misses a listener for Window "other" or
  // for Webview "main", but reaches one for WebviewWindow "main" or Any.
  if (auto builtin = builtin_event(event)) {
    emit_event(application, {.kind = Kind::window, .label = window.label()}, builtin->first,
               builtin->second);
  }
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return web::is_ascii_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::expected<EventTarget, std::string> parse_event_target(const nlohmann::json& value) {
  const auto fault = [] { return std::unexpected(std::string("invalid event target")); };
  // Each field is tested with contains first, because indexing a const object with a missing key
  // is undefined behaviour. Names match exactly, so "window" in lower case is refused.
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string()) return fault();
  const std::string kind_name = value["kind"].get<std::string>();
  const auto kind =
      std::ranges::find(kind_names, kind_name, &std::pair<Kind, std::string_view>::second);
  if (kind == std::end(kind_names)) return fault();
  EventTarget target{.kind = kind->first};
  if (labelled(target.kind)) {
    if (!value.contains("label") || !value["label"].is_string()) return fault();
    target.label = value["label"].get<std::string>();
  }
  return target;
}

nlohmann::json event_target_json(const EventTarget& target) {
  const auto kind =
      std::ranges::find(kind_names, target.kind, &std::pair<Kind, std::string_view>::first);
  // The inverse of parse_event_target: a window target labelled main becomes
  // {"kind":"Window","label":"main"}.
  nlohmann::json value{{"kind", kind->second}};
  if (labelled(target.kind)) value["label"] = target.label;
  return value;
}

bool target_matches(const EventTarget& listener, const EventTarget& emission) {
  // The order of the tests matters. Any wins over everything, and app is settled before labels are
  // compared, because an app target has no label that means anything. An App listener therefore
  // hears App and Any emissions but no window's.
  if (listener.kind == Kind::any || emission.kind == Kind::any) return true;
  if (listener.kind == Kind::app || emission.kind == Kind::app)
    return listener.kind == emission.kind;
  return listener.label == emission.label && kinds_meet(listener.kind, emission.kind);
}

std::string subscription_script(std::string_view event, std::uint32_t id, const EventTarget& target,
                                std::uint32_t handler) {
  // The JSON text brings its own quotes and escapes, so it can stand as a property key in the
  // script. The tables it indexes have no prototype; otherwise an event called "constructor" would
  // seem to have a table already. The table on window is defined once and cannot be replaced,
  // while each entry is configurable so that it can be deleted later.
  const std::string name = json_text(std::string(event));
  return "(function () { const table = '__internal_unstable_listeners_object_id__';"
         " if (window[table] === undefined) Object.defineProperty(window, table, { value: "
         "Object.create(null) });"
         " if (window[table][" +
         name + "] === undefined) window[table][" + name +
         "] = Object.create(null);"
         " Object.defineProperty(window[table][" +
         name + "], " + std::to_string(id) +
         ", { value: { target: " + json_text(event_target_json(target)) +
         ", handlerId: " + std::to_string(handler) + " }, configurable: true }); })()";
}

std::string dispatch_script(std::string_view event, const nlohmann::json& payload,
                            const std::vector<std::uint32_t>& ids) {
  return "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
         "fn({event: '" +
         std::string(event) + "', payload: " + json_text(payload) + "}, " +
         json_text(nlohmann::json(ids)) + ") })()";
}

std::uint32_t ListenerRegistry::add(std::string_view webview_label, std::string event,
                                    EventTarget target) {
  // One counter serves all web views, so an id is not reused when another page subscribes.
  const std::uint32_t id = next_id_.fetch_add(1);
  std::lock_guard lock(mutex_);
  // try_emplace keeps a list that already exists, and appending keeps it in subscription order,
  // which matching passes on.
  auto [entry, _] = listeners_.try_emplace(std::string(webview_label));
  entry->second.push_back({std::move(event), id, std::move(target)});
  return id;
}

void ListenerRegistry::remove(std::string_view webview_label, std::string_view event,
                              std::uint32_t id) {
  std::lock_guard lock(mutex_);
  if (auto found = listeners_.find(webview_label); found != listeners_.end()) {
    // Id and event must both match, so an id given with the wrong event name removes nothing. A
    // list that becomes empty stays in the map and does no harm, since matching adds a label only
    // for a listener it has found.
    std::erase_if(found->second, [&](const Listener& listener) {
      return listener.id == id && listener.event == event;
    });
  }
}

std::map<std::string, std::vector<std::uint32_t>, std::less<>> ListenerRegistry::matching(
    std::string_view event, const EventTarget& emission) const {
  // The result is a copy made under the lock, so the caller builds and sends scripts without
  // holding it, and listeners may change meanwhile.
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> matched;
  std::lock_guard lock(mutex_);
  for (const auto& [label, listeners] : listeners_) {
    for (const Listener& listener : listeners) {
      if (listener.event == event && target_matches(listener.target, emission)) {
        matched[label].push_back(listener.id);
      }
    }
  }
  return matched;
}

bool ListenerRegistry::listens_for_window(std::string_view event, std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& [webview, listeners] : listeners_) {
    for (const Listener& listener : listeners) {
      // Stricter than target_matches on purpose of the rule it serves: listeners for Any or
      // AnyLabel do not count, so a page that merely hears the close request along with everything
      // else does not hold the window open.
      if (listener.event == event && listener.target.label == label &&
          (listener.target.kind == Kind::window || listener.target.kind == Kind::webview_window)) {
        return true;
      }
    }
  }
  return false;
}

std::optional<std::pair<std::string, nlohmann::json>> builtin_event(
    const platform::WindowEvent& event) {
  using Named = std::pair<std::string, nlohmann::json>;
  // Events without data carry a JSON null as payload. Sizes and positions are passed on in
  // physical pixels, without conversion by the scale factor.
  return std::visit(
      [](const auto& e) -> std::optional<Named> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, window_event::Resized>) {
          return Named{"host://resize", size_json(e.size)};
        } else if constexpr (std::is_same_v<E, window_event::Moved>) {
          return Named{"host://move", position_json(e.position)};
        } else if constexpr (std::is_same_v<E, window_event::CloseRequested>) {
          return Named{"host://close-requested", nullptr};
        } else if constexpr (std::is_same_v<E, window_event::Destroyed>) {
          return Named{"host://destroyed", nullptr};
        } else if constexpr (std::is_same_v<E, window_event::Focused>) {
          // One window event yields two page events, chosen by the flag, so a page subscribes to
          // gaining and losing focus separately.
          return Named{e.focused ? "host://focus" : "host://blur", nullptr};
        } else if constexpr (std::is_same_v<E, window_event::ScaleFactorChanged>) {
          return Named{"host://scale-change",
                       {{"scaleFactor", e.scale_factor}, {"size", size_json(e.inner_size)}}};
        } else if constexpr (std::is_same_v<E, window_event::ThemeChanged>) {
          return Named{"host://theme-changed", e.theme == platform::Theme::dark ? "dark" : "light"};
        } else if constexpr (std::is_same_v<E, window_event::DragEntered>) {
          return Named{"host://drag-enter",
                       {{"paths", e.paths}, {"position", position_json(e.position)}}};
        } else if constexpr (std::is_same_v<E, window_event::DragMoved>) {
          return Named{"host://drag-over", {{"position", position_json(e.position)}}};
        } else if constexpr (std::is_same_v<E, window_event::DragDropped>) {
          return Named{"host://drag-drop",
                       {{"paths", e.paths}, {"position", position_json(e.position)}}};
        } else {
          // The last branch accepts only DragLeft, so a new type of window event fails to compile
          // until it gets a name here.
          static_assert(std::is_same_v<E, window_event::DragLeft>);
          return Named{"host://drag-leave", nullptr};
        }
      },
      event);
}

void emit_event(app::Application& application, const EventTarget& target, std::string_view event,
                const nlohmann::json& payload) {
  auto* registry = registry_of(application);
  // Without a registry nobody can have subscribed, so there is nothing to deliver and no error to
  // report.
  if (registry == nullptr) return;
  for (auto& [label, ids] : registry->matching(event, target)) {
    // The payload is turned into text here, on the calling thread, so the reference to it need not
    // outlive this call.
    evaluate_in(application, label, dispatch_script(event, payload, ids));
  }
}

app::Feature event_feature() {
  app::Feature feature{.name = "event", .page_script = event_feature_script()};
  feature.commands.emplace("listen", listen);
  feature.commands.emplace("unlisten", unlisten);
  feature.commands.emplace("emit", [](app::Application& application, app::CommandInvocation call) {
    emit_from_page(application, std::move(call), false);
  });
  // Both emit commands share one function, and the flag alone decides whether a target is read and
  // required.
  feature.commands.emplace("emit_to",
                           [](app::Application& application, app::CommandInvocation call) {
                             emit_from_page(application, std::move(call), true);
                           });
  feature.hooks.setup = [](app::Application& application) -> app::HookResult {
    // registry_of looks the state up by this exact type, a shared_ptr to ListenerRegistry, so the
    // two places must change together.
    application.manage(std::make_shared<ListenerRegistry>());
    return {};
  };
  feature.hooks.window_created = [](app::Application& application, app::Window& window) {
    // The empty target is of kind any, so every web view with a listener for this event is told
    // about the new window.
    emit_event(application, {}, "host://window-created", {{"label", window.label()}});
    window.add_event_handler(
        [&application](app::Window& target, const platform::WindowEvent& event) {
          emit_window_event(application, target, event);
        });
    // A page that listens to the close request closes the window itself.
    window.hold_close_while([&application, label = window.label()] {
      auto* registry = registry_of(application);
      return registry != nullptr && registry->listens_for_window("host://close-requested", label);
    });
  };
  return feature;
}

}  // namespace quorvane::bridge
