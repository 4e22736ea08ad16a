// The windowing and application layer the rest of the program runs on:
// features and their hooks, managed state, the task runtime, windows by label
// and the event loop's lifecycle. Built over the platform port.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app/app_description.hpp"
#include "app/page_command.hpp"
#include "app/task_runtime.hpp"
#include "platform/port.hpp"

namespace quorvane::app {

class Application;
class Window;

using HookResult = std::expected<void, std::string>;
using SetupHook = std::function<HookResult(Application&)>;

using platform::PageLoadEvent;

struct FeatureHooks {
  // While the application is built, before the event loop runs; an error
  // fails the build.
  std::function<HookResult(Application&)> setup;
  // Before the new window is first shown.
  std::function<void(Application&, Window&)> window_created;
  // False refuses a top-level navigation of the web view with this label.
  std::function<bool(Application&, std::string_view webview_label, std::string_view url)>
      navigation;
  std::function<void(Application&, std::string_view webview_label, std::string_view url,
                     PageLoadEvent)>
      page_load;
  // The document title of the web view with this label changed; the window
  // keeps its own title.
  std::function<void(Application&, std::string_view webview_label, std::string_view title)>
      page_title;
  // When the application ends normally or the session ends.
  std::function<void(Application&)> exit;
};

struct Feature {
  std::string name;
  std::map<std::string, CommandHandler, std::less<>> commands;
  // Runs in every top-level document before the page's own scripts.
  std::optional<std::string> page_script;
  FeatureHooks hooks;
};

using WindowEventHandler = std::function<void(Window&, const platform::WindowEvent&)>;

struct WindowOptions {
  // Centred in the primary monitor's work area, frame included.
  bool centered = false;
  // Runs after the window-created hooks, before the window is first shown;
  // an error fails the build.
  std::function<HookResult(Window&)> before_show;
};

// A window of the application, found by its label. Lives on the event-loop
// thread; its native operations are the port's.
class Window {
 public:
  Window(std::string label, std::unique_ptr<platform::NativeWindow> native);

  const std::string& label() const { return label_; }
  platform::NativeWindow& native() { return *native_; }
  const platform::NativeWindow& native() const { return *native_; }
  bool destroyed() const { return destroyed_; }

  // The web view inside the window, once one is attached.
  platform::NativeWebView* web_view() { return web_view_.get(); }
  const std::string& web_view_label() const { return web_view_label_; }
  void attach_web_view(std::string label, std::unique_ptr<platform::NativeWebView> web_view);

  // Handlers run for every event of this window, in the order added.
  void add_event_handler(WindowEventHandler handler);
  // A close request leaves the window open while any of these says so.
  void hold_close_while(std::function<bool()> predicate);

 private:
  friend class Application;
  std::string label_;
  std::unique_ptr<platform::NativeWindow> native_;
  // Declared after the window so that it goes first.
  std::unique_ptr<platform::NativeWebView> web_view_;
  std::string web_view_label_;
  std::vector<WindowEventHandler> handlers_;
  std::vector<std::function<bool()>> close_holds_;
  bool destroyed_ = false;
};

class Application {
 public:
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  const AppDescription& description() const { return description_; }
  const std::vector<Feature>& features() const { return features_; }
  platform::Port& port() { return port_; }
  TaskRuntime& tasks() { return tasks_; }

  // Runs the event loop until the application ends; returns the exit code.
  int run();

  // Creates a window, runs the features' window-created hooks, then shows it.
  std::expected<std::shared_ptr<Window>, std::string> build_window(
      const platform::WindowAttributes& attributes, const WindowOptions& options = {});
  // Nothing when no open window has this label.
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<platform::Monitor> monitors() { return port_.monitors(); }

  // Any thread: runs the task on the event-loop thread.
  void run_on_event_loop(std::function<void()> task);

  // Asks each feature's navigation hook in registration order; the first
  // refusal wins.
  bool features_allow_navigation(std::string_view webview_label, std::string_view url);
  void notify_page_load(std::string_view webview_label, std::string_view url, PageLoadEvent event);
  void notify_page_title(std::string_view webview_label, std::string_view title);

  // One value per type, stored once (a second store is refused) and read
  // from any thread until the application ends.
  template <class T>
  bool manage(T value) {
    std::lock_guard lock(state_mutex_);
    return managed_state_.try_emplace(typeid(T), std::make_shared<T>(std::move(value))).second;
  }
  template <class T>
  T* state() const {
    std::lock_guard lock(state_mutex_);
    auto found = managed_state_.find(typeid(T));
    return found == managed_state_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

  // From a feature's set-up hook: the application ends with this exit code
  // without running the event loop or any further set-up (a launch handed
  // over to the one already running).
  void end_before_running(int exit_code);

 private:
  friend class ApplicationBuilder;
  class LoopClient;

  Application(platform::Port& port, AppDescription description, std::vector<Feature> features,
              SetupHook setup);
  void on_ready();
  void on_session_end();
  void on_window_event(const std::string& label, const platform::WindowEvent& event);
  void run_exit_hooks();
  // Runs what the task runtime holds, then releases the windows and the
  // managed state.
  void clean_up();

  platform::Port& port_;
  AppDescription description_;
  std::vector<Feature> features_;
  SetupHook setup_;
  bool exit_hooks_ran_ = false;
  std::optional<int> ended_before_running_;

  // Event-loop thread only.
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;

  // Stored on the event-loop thread, read from the task runtime's workers too.
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed_state_;

  // Last, so that it goes first: no task outlives what it reads.
  TaskRuntime tasks_;
};

class ApplicationBuilder {
 public:
  // Features are initialized, and their hooks run, in registration order.
  ApplicationBuilder& feature(Feature feature);
  // Runs once on the event-loop thread at its first ready event.
  ApplicationBuilder& setup(SetupHook hook);

  // Creates the event loop and initializes the features in order; stops
  // early when a feature ends the application before it runs.
  std::expected<std::unique_ptr<Application>, std::string> build(platform::Port& port,
                                                                 AppDescription description);

 private:
  std::vector<Feature> features_;
  SetupHook setup_;
};

}  // namespace quorvane::app
