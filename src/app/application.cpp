#include "app/application.hpp"

#include <algorithm>
#include <utility>

#include "app/fatal_stop.hpp"
#include "app/window_placement.hpp"

namespace quorvane::app {
namespace {

// Page commands wait on the file system or the desktop, not on the CPU.
constexpr std::size_t task_worker_count = 2;

}  // namespace

Window::Window(std::string label, std::unique_ptr<platform::NativeWindow> native)
    : label_(std::move(label)), native_(std::move(native)) {}

// A second call destroys the web view held before, so a pointer taken earlier from web_view() does
// not survive it.
void Window::attach_web_view(std::string label, std::unique_ptr<platform::NativeWebView> web_view) {
  web_view_label_ = std::move(label);
  web_view_ = std::move(web_view);
}

void Window::add_event_handler(WindowEventHandler handler) {
  handlers_.push_back(std::move(handler));
}

void Window::hold_close_while(std::function<bool()> predicate) {
  close_holds_.push_back(std::move(predicate));
}

class Application::LoopClient final : public platform::EventLoopClient {
 public:
  explicit LoopClient(Application& application) : application_(application) {}
  void on_ready() override { application_.on_ready(); }
  void on_session_end() override { application_.on_session_end(); }

 private:
  Application& application_;
};

Application::Application(platform::Port& port, AppDescription description,
                         std::vector<Feature> features, SetupHook setup)
    : port_(port),
      description_(std::move(description)),
      features_(std::move(features)),
      setup_(std::move(setup)),
      tasks_(task_worker_count) {}

// Covers an application that never runs, such as one whose feature setup failed in build(). After
// run() the windows and state are already released.
Application::~Application() {
  clean_up();
}

int Application::run() {
  // Without a loop there are no exit hooks either: tasks, windows and state are released and the
  // stored code is returned.
  if (ended_before_running_) {
    clean_up();
    return *ended_before_running_;
  }
  LoopClient client(*this);
  port_.run_event_loop(client);
  run_exit_hooks();
  clean_up();
  return 0;
}

void Application::end_before_running(int exit_code) {
  ended_before_running_ = exit_code;
}

void Application::on_ready() {
  if (!setup_) return;
  // Taken out before the call, so a further ready event, even one during the hook, finds nothing
  // to run.
  auto setup = std::exchange(setup_, nullptr);
  if (auto result = setup(*this); !result) fatal_stop("Failed to setup app: " + result.error());
}

void Application::on_session_end() {
  // The session manager is ending us: windows are still open, so the exit
  // event sees them as they are.
  run_exit_hooks();
  port_.quit_event_loop();
}

void Application::run_exit_hooks() {
  // The flag is set before the hooks run, so the pass in run() after the loop does nothing when
  // the session's end has already made one.
  if (std::exchange(exit_hooks_ran_, true)) return;
  for (const auto& feature : features_) {
    if (feature.hooks.exit) feature.hooks.exit(*this);
  }
}

void Application::clean_up() {
  // Tasks finish first because they may read the managed state released below.
  tasks_.finish();
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  // With the member map emptied first, an event raised by a window's destruction finds no label
  // and on_window_event ignores it.
  windows.swap(windows_);
  // Destroying them now must not look like the user closing the last window.
  for (auto& [label, window] : windows) {
    window->handlers_.clear();
    window->close_holds_.clear();
    window->destroyed_ = true;
  }
  windows.clear();
  std::lock_guard lock(state_mutex_);
  managed_state_.clear();
}

std::expected<std::shared_ptr<Window>, std::string> Application::build_window(
    const platform::WindowAttributes& attributes, const WindowOptions& options) {
  if (window(attributes.label)) {
    return std::unexpected("a window with the label \"" + attributes.label + "\" already exists");
  }
  auto native = port_.create_window(
      attributes, [this, label = attributes.label](const platform::WindowEvent& event) {
        on_window_event(label, event);
      });
  if (!native) return std::unexpected(native.error());
  auto created = std::make_shared<Window>(attributes.label, std::move(*native));
  // A window without a position is placed by the desktop (a Wayland
  // compositor places new windows itself).
  if (options.centered && created->native().positions_known()) {
    if (auto monitor = primary_monitor(port_.monitors())) {
      const auto frame = created->native().frame_extents().value_or(platform::FrameExtents{});
      // Best effort: a window that cannot be placed stays where it was put.
      static_cast<void>(created->native().set_outer_position(
          centred_outer_position(*monitor, attributes.inner_size, frame)));
    }
  }
  windows_.emplace(attributes.label, created);
  for (const auto& feature : features_) {
    if (feature.hooks.window_created) feature.hooks.window_created(*this, *created);
  }
  // Making the window's content may run the event loop, and the user may
  // close the window meanwhile: that ends the program as any close does,
  // it is not a failure to make the window.
  if (options.before_show) {
    if (auto ready = options.before_show(*created); !ready && !created->destroyed()) {
      return std::unexpected(ready.error());
    }
  }
  if (created->destroyed()) return created;
  if (auto shown = created->native().show(); !shown) return std::unexpected(shown.error());
  return created;
}

std::shared_ptr<Window> Application::window(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

void Application::run_on_event_loop(std::function<void()> task) {
  port_.post_to_event_loop(std::move(task));
}

bool Application::features_allow_navigation(std::string_view webview_label, std::string_view url) {
  for (const auto& feature : features_) {
    // A feature without this hook counts as consent.
    if (feature.hooks.navigation && !feature.hooks.navigation(*this, webview_label, url)) {
      return false;
    }
  }
  return true;
}

void Application::notify_page_load(std::string_view webview_label, std::string_view url,
                                   PageLoadEvent event) {
  for (const auto& feature : features_) {
    if (feature.hooks.page_load) feature.hooks.page_load(*this, webview_label, url, event);
  }
}

void Application::notify_page_title(std::string_view webview_label, std::string_view title) {
  for (const auto& feature : features_) {
    if (feature.hooks.page_title) feature.hooks.page_title(*this, webview_label, title);
  }
}

void Application::on_window_event(const std::string& label, const platform::WindowEvent& event) {
  // This shared pointer keeps the window alive if a handler closes it, since the destroyed event
  // removes the map's reference.
  auto target = window(label);
  if (!target) return;
  // Handlers may add handlers; iterate over the ones present now.
  const auto handlers = target->handlers_;
  for (const auto& handler : handlers) handler(*target, event);

  if (std::holds_alternative<platform::window_event::CloseRequested>(event)) {
    // Holds are asked in order until one says yes. With none registered the window closes, because
    // none_of is true for an empty list.
    if (std::ranges::none_of(target->close_holds_, [](const auto& holds) { return holds(); })) {
      target->native().destroy();
    }
  } else if (std::holds_alternative<platform::window_event::Destroyed>(event)) {
    target->destroyed_ = true;
    windows_.erase(label);
    // Counted after the erase: with two windows open, destroying one leaves one in the map and the
    // loop runs on; destroying the other empties it and ends the loop.
    const bool last_window = windows_.empty();
    // The native window is still inside its own destroy notification: let it
    // return before the handle goes.
    port_.post_to_event_loop([released = std::move(target)] {});
    if (last_window) port_.quit_event_loop();
  }
}

ApplicationBuilder& ApplicationBuilder::feature(Feature feature) {
  features_.push_back(std::move(feature));
  return *this;
}

ApplicationBuilder& ApplicationBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<std::unique_ptr<Application>, std::string> ApplicationBuilder::build(
    platform::Port& port, AppDescription description) {
  if (auto loop = port.create_event_loop(); !loop) return std::unexpected(loop.error());
  // The features and setup hook move out of the builder here, so one builder serves for one
  // application. Plain new is used because make_unique cannot reach the private constructor.
  std::unique_ptr<Application> application(
      new Application(port, std::move(description), std::move(features_), std::move(setup_)));
  for (const auto& feature : application->features_) {
    if (!feature.hooks.setup) continue;
    if (auto result = feature.hooks.setup(*application); !result) {
      return std::unexpected(result.error());
    }
    // Tested after the result, so an error from the same hook still fails the build. Later
    // features stay registered but are not set up.
    if (application->ended_before_running_) break;
  }
  return application;
}

}  // namespace quorvane::app
