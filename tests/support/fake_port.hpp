// A scriptable platform port for tests: windows live in memory, monitors and
// scale factors are set by the test, events and faults are injected.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::testing {

class FakePort;

class FakeWindow final : public platform::NativeWindow {
 public:
  FakeWindow(FakePort& port, platform::WindowAttributes attributes,
             platform::WindowEventSink events);

  // What the test can see and set.
  platform::WindowAttributes attributes;
  platform::PhysicalSize size;
  platform::PhysicalPosition position;
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;
  bool focused = false;
  std::optional<platform::FrameExtents> frame;
  double scale = 1.0;
  // False: as on Wayland, the window has no position to read or set, and
  // its moves are not reported.
  bool positions = true;
  bool destroyed = false;
  // Requests in the order made, as "show", "set_inner_size 10x20" and so on.
  std::vector<std::string> requests;
  // Requests and queries whose name is listed here fail.
  std::vector<std::string> failing;

  // Delivers an event at once, as a user's action reaches the application.
  void emit(const platform::WindowEvent& event);

  platform::VoidResult show() override;
  platform::VoidResult unminimize() override;
  platform::VoidResult set_focus() override;
  // Recorded as "activate <token>".
  platform::VoidResult activate(const std::string& activation_token) override;
  platform::VoidResult maximize() override;
  platform::VoidResult set_fullscreen(bool on) override;
  platform::VoidResult set_decorations(bool on) override;
  platform::VoidResult set_outer_position(platform::PhysicalPosition to) override;
  platform::VoidResult set_inner_size(platform::PhysicalSize to) override;
  std::expected<platform::PhysicalSize, std::string> inner_size() const override;
  std::expected<platform::PhysicalPosition, std::string> outer_position() const override;
  std::expected<bool, std::string> is_maximized() const override;
  std::expected<bool, std::string> is_minimized() const override;
  std::expected<bool, std::string> is_visible() const override;
  std::expected<bool, std::string> is_decorated() const override;
  std::expected<bool, std::string> is_fullscreen() const override;
  std::expected<double, std::string> scale_factor() const override;
  bool positions_known() const override { return positions; }
  std::optional<platform::FrameExtents> frame_extents() override { return frame; }
  // Answered on the event loop, after the reports of the requests before;
  // while the port holds answers, only once release_answers is called.
  void after_requests_answered(std::function<void()> done) override;
  // The window manager answers what it was asked so far.
  void release_answers();
  void destroy() override;
  ~FakeWindow() override;

 private:
  platform::VoidResult record(const std::string& request);
  bool fails(std::string_view name) const;
  // As the real port does, the moves and resizes that requests cause reach
  // the application later, through the event loop, as one report of where
  // the window ended up.
  void report_later();
  void report();

  FakePort& port_;
  platform::WindowEventSink events_;
  std::vector<std::function<void()>> held_answers_;
  platform::PhysicalPosition reported_position_;
  platform::PhysicalSize reported_size_;
  bool report_pending_ = false;
  // Cleared when the window goes, so that a report still queued finds it gone.
  std::shared_ptr<FakeWindow*> self_ = std::make_shared<FakeWindow*>(this);
};

class FakeWebView final : public platform::NativeWebView {
 public:
  explicit FakeWebView(platform::WebViewSpec spec)
      : spec(std::move(spec)), address(this->spec.address.value_or("")) {}
  void evaluate_script(const std::string& script) override { scripts_run.push_back(script); }
  std::string url() const override { return address; }
  void load(const std::string& url) override {
    loads.push_back(url);
    address = url;
  }
  void show_own_page(const std::string& html) override {
    own_pages.push_back(html);
    address = platform::own_page_address;
  }

  platform::WebViewSpec spec;
  // The page shown: the start page, then what was loaded last.
  std::string address;
  std::vector<std::string> scripts_run;
  std::vector<std::string> loads;
  std::vector<std::string> own_pages;
};

class FakePort final : public platform::Port {
 public:
  ~FakePort() override;

  // Faults to inject.
  std::optional<std::string> thread_error;
  std::optional<std::string> event_loop_error;
  std::optional<std::string> window_error;
  std::optional<std::string> web_view_error;
  bool runtime_available = true;
  std::string locale = "de_DE.UTF-8";
  // The missing-runtime dialogs shown: text, <link>, text.
  std::vector<std::string> runtime_dialogs;
  // Web views by label, kept after they are destroyed only while the window lives.
  std::map<std::string, FakeWebView*, std::less<>> web_views;
  // What spawn_thread was last asked for.
  std::optional<platform::ThreadOptions> spawned;

  std::vector<platform::Monitor> monitor_layout{
      {.position = {0, 0},
       .size = {1920, 1080},
       .work_area = {.position = {0, 0}, .size = {1920, 1040}},
       .scale_factor = 1.0}};
  // Scale factor of windows created from now on.
  double window_scale = 1.0;
  // A window manager that has not answered yet: windows keep their
  // after_requests_answered callbacks until they release their answers.
  bool hold_answers = false;
  // Whether windows created from now on have positions (false: as on Wayland).
  bool window_positions = true;
  // The launcher's activation token for this launch.
  std::optional<std::string> activation_token;

  // Windows by label, kept after they are destroyed.
  std::map<std::string, FakeWindow*, std::less<>> windows;
  bool loop_created = false;
  bool loop_running = false;

  // Runs once the loop is running and ready, in order, between posted tasks.
  void after_ready(std::function<void()> step) { script_.push_back(std::move(step)); }
  // The session manager ends the session while the loop runs.
  void end_session();
  // Runs the tasks posted so far, as the loop would, without running it.
  void drain();
  // Moves the loop's clock on: the delayed tasks due by then are posted, in
  // the order of their time (then of posting), and the posted ones run.
  void advance(std::chrono::milliseconds by);
  // The delays of the tasks still waiting, from now, soonest first.
  std::vector<std::chrono::milliseconds> waiting_delays() const;

  std::expected<std::unique_ptr<platform::Thread>, std::string> spawn_thread(
      const platform::ThreadOptions& options, std::function<void()> body) override;
  platform::VoidResult create_event_loop() override;
  void run_event_loop(platform::EventLoopClient& client) override;
  void quit_event_loop() override;
  void post_to_event_loop(std::function<void()> task) override;
  // Waits on the port's own clock, which only advance() moves; a running
  // loop with nothing else left jumps to the next one's time.
  void post_to_event_loop_after(std::chrono::milliseconds delay,
                                std::function<void()> task) override;
  std::expected<std::unique_ptr<platform::NativeWindow>, std::string> create_window(
      const platform::WindowAttributes& attributes, platform::WindowEventSink events) override;
  std::vector<platform::Monitor> monitors() override { return monitor_layout; }
  std::expected<std::unique_ptr<platform::NativeWebView>, std::string> create_web_view(
      platform::NativeWindow& window, const platform::WebViewSpec& spec) override;
  bool web_runtime_available() override { return runtime_available; }
  void show_missing_runtime_dialog(const platform::MissingRuntimeNotice& notice) override {
    runtime_dialogs.push_back(notice.before_link + "<" + notice.link + ">" + notice.after_link);
  }
  std::string user_locale() override { return locale; }
  std::optional<std::string> launch_activation_token() override { return activation_token; }

  // The network watches made so far; network_changed tells those that
  // live, at once, as the real port does on its loop.
  std::size_t network_watches_made = 0;
  void network_changed(platform::NetworkChange change);
  std::unique_ptr<platform::NetworkWatch> watch_network(
      std::function<void(platform::NetworkChange)> changed) override;

  // Single instance: the Linux port's lock file and socket in the runtime
  // folder, or on Windows the port's named mutex and message window, with
  // the listener recorded here instead of served on a loop; or, when set, a
  // channel that answers as the test scripts it.
  struct ScriptedInstanceChannel {
    platform::InstanceMechanism mechanism;
    // What each claim answers, in order; the last one for every claim after.
    std::vector<platform::ClaimOutcome> claims;
    // What each send answers, likewise.
    std::vector<std::expected<std::int64_t, platform::SendError>> sends;
  };
  std::optional<ScriptedInstanceChannel> scripted_instance;
  // Why there is no channel.
  std::optional<std::string> instance_channel_error;
  std::optional<std::string> listen_error;
  // The handler of the listener made last, while it lives, and the name it
  // listens under (the socket's path on the lock and socket, the window's
  // title on Windows).
  platform::CopyDataHandler copy_data_handler;
  std::filesystem::path listening_on;
  // What went on, in order: "listen" and "stop listening"; on a scripted
  // channel also "claim", "send", "release claim" and "close channel".
  std::vector<std::string> instance_events;
  // The messages a scripted channel sent.
  std::vector<platform::CopyData> instance_messages;
  std::expected<std::unique_ptr<platform::InstanceChannel>, std::string> instance_channel(
      const platform::InstanceNames& names) override;
  // Records a listener under `name`, or fails with listen_error.
  std::expected<std::unique_ptr<platform::CopyDataListener>, std::string> record_listener(
      std::filesystem::path name, platform::CopyDataHandler handler);

  // Desktop requests in the order made: "open_uri https://x", "open_path /p",
  // "show_items /a|/b", "launch_program prog arg". Kinds listed in
  // failing_desktop fail with "<kind> failed". The opener makes them on the
  // task runtime's workers, several at once; read them once those are done.
  std::vector<std::string> desktop_requests;
  std::vector<std::string> failing_desktop;
  platform::VoidResult open_uri(const std::string& uri) override;
  platform::VoidResult open_path(const std::filesystem::path& path) override;
  platform::VoidResult show_items(const std::vector<std::filesystem::path>& items) override;
  platform::VoidResult launch_program(const std::string& program,
                                      const std::string& argument) override;

  // Launcher updates in the order sent; with launcher_error set, each fails
  // with it and is not recorded.
  struct LauncherUpdate {
    platform::LauncherEntryAddress address;
    platform::LauncherEntry entry;
  };
  std::vector<LauncherUpdate> launcher_updates;
  std::optional<std::string> launcher_error;
  platform::VoidResult update_launcher_entry(const platform::LauncherEntryAddress& address,
                                             const platform::LauncherEntry& entry) override;

 private:
  friend class FakeWindow;
  platform::VoidResult desktop_request(const std::string& kind, const std::string& detail);
  // Between the task runtime's workers recording desktop requests.
  std::mutex desktop_mutex_;
  // Posted tasks, and delayed ones by due time; posted_mutex_ guards both.
  struct Delayed {
    std::chrono::milliseconds due;
    std::uint64_t order = 0;
    std::function<void()> task;
  };
  // Posts the delayed tasks due by `now_`.
  void post_due();
  mutable std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<Delayed> delayed_;
  std::chrono::milliseconds now_{0};
  std::uint64_t delayed_count_ = 0;
  std::map<std::size_t, std::function<void(platform::NetworkChange)>> network_watchers_;
  std::deque<std::function<void()>> script_;
  platform::EventLoopClient* client_ = nullptr;
  bool quit_ = false;
};

}  // namespace quorvane::testing
