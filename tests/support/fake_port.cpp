/*
 * Plays the platform in memory, so that a test decides what happens, when, and what fails. Tasks
 * wait in a posted queue or, with a due time, in a delayed list, and run on the thread that calls
 * run_event_loop(), drain() or advance(); the clock is a number that moves only when told to.
 * Windows keep their state in plain fields, note what was asked of them, and report moves and
 * resizes through the same queue. The instance channels and listeners log their steps in one
 * shared list, so a test can check their order. Objects handed out refer back to the port and must
 * be gone before it.
 */
#include "support/fake_port.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "platform/path_text.hpp"
#ifdef _WIN32
#include "platform/win32/instance_channel.hpp"
#else
#include "platform/posix/instance_channel.hpp"
#endif

namespace quorvane::testing {
namespace {

// The body starts running in the constructor. The jthread joins when destroyed, so dropping this
// object without join() still waits for the body to end.
class StdThread final : public platform::Thread {
 public:
  StdThread(std::string name, std::function<void()> body)
      : name_(std::move(name)), thread_(std::move(body)) {}
  void join() override {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& name() const override { return name_; }

 private:
  std::string name_;
  std::jthread thread_;
};

constexpr const char* no_position_error = "the window has no position";

// The caller looks up whether the query is to fail; the name only words the error, as in
// "inner_size failed".
template <class T>
std::expected<T, std::string> query(bool failing, std::string_view name, T value) {
  if (failing) return std::unexpected(std::string(name) + " failed");
  return value;
}

}  // namespace

FakeWindow::FakeWindow(FakePort& port, platform::WindowAttributes attributes_in,
                       platform::WindowEventSink events)
    : attributes(std::move(attributes_in)),
      scale(port.window_scale),
      positions(port.window_positions),
      port_(port),
      events_(std::move(events)) {
  // The attributes hold a logical size and the window a physical one: 801 wide at scale 1.5 is
  // 1201.5, rounded to 1202.
  size = {static_cast<std::uint32_t>(std::lround(attributes.inner_size.width * scale)),
          static_cast<std::uint32_t>(std::lround(attributes.inner_size.height * scale))};
  // The starting size counts as reported already, so the first Resized comes only from a real
  // change.
  reported_size_ = size;
}

// Clearing the shared pointer tells a report still in the queue that its window is gone. The map
// entry is erased only if it is this window's own: a newer window with the same label has replaced
// it and must stay listed.
FakeWindow::~FakeWindow() {
  *self_ = nullptr;
  auto found = port_.windows.find(attributes.label);
  if (found != port_.windows.end() && found->second == this) port_.windows.erase(found);
}

void FakeWindow::emit(const platform::WindowEvent& event) {
  events_(event);
}

bool FakeWindow::fails(std::string_view name) const {
  return std::ranges::find(failing, name) != failing.end();
}

// The request is noted before any check, so refused ones are listed too. What stands before the
// first space is the name looked up in `failing`: "set_inner_size 800x600" fails if
// "set_inner_size" is listed. The setters change their state only when this succeeds.
platform::VoidResult FakeWindow::record(const std::string& request) {
  requests.push_back(request);
  const std::string name = request.substr(0, request.find(' '));
  if (destroyed) return std::unexpected("the window has been destroyed");
  if (fails(name)) return std::unexpected(name + " failed");
  return {};
}

platform::VoidResult FakeWindow::show() {
  auto result = record("show");
  if (result) visible = true;
  return result;
}
platform::VoidResult FakeWindow::unminimize() {
  auto result = record("unminimize");
  if (result) minimized = false;
  return result;
}
platform::VoidResult FakeWindow::set_focus() {
  auto result = record("set_focus");
  if (result) focused = true;
  return result;
}
platform::VoidResult FakeWindow::activate(const std::string& activation_token) {
  auto result = record("activate " + activation_token);
  if (result) focused = true;
  return result;
}
platform::VoidResult FakeWindow::maximize() {
  auto result = record("maximize");
  if (!result) return result;
  maximized = true;
  const auto& monitors = port_.monitor_layout;
  // With no monitor the window still counts as maximized, but keeps its place and size and reports
  // nothing.
  if (monitors.empty()) return result;
  // The window fills the work area of the monitor it is on.
  const auto on = std::ranges::find_if(monitors, [this](const platform::Monitor& monitor) {
    // The far edges are exclusive: on a monitor at 0 that is 1920 wide, x = 1919 is on it and x =
    // 1920 is not. A window on no monitor takes the first one's work area.
    return position.x >= monitor.position.x && position.y >= monitor.position.y &&
           position.x - monitor.position.x < static_cast<std::int64_t>(monitor.size.width) &&
           position.y - monitor.position.y < static_cast<std::int64_t>(monitor.size.height);
  });
  const platform::PhysicalRect work = (on != monitors.end() ? *on : monitors.front()).work_area;
  position = work.position;
  size = work.size;
  report_later();
  return result;
}
platform::VoidResult FakeWindow::set_fullscreen(bool on) {
  auto result = record(std::string("set_fullscreen ") + (on ? "true" : "false"));
  if (result) fullscreen = on;
  return result;
}
platform::VoidResult FakeWindow::set_decorations(bool on) {
  auto result = record(std::string("set_decorations ") + (on ? "true" : "false"));
  if (result) decorated = on;
  return result;
}
platform::VoidResult FakeWindow::set_outer_position(platform::PhysicalPosition to) {
  auto result = record("set_outer_position " + std::to_string(to.x) + "," + std::to_string(to.y));
  if (!result) return result;
  // Checked after record(), so the attempt shows in the requests even where windows have no
  // position.
  if (!positions) return std::unexpected(no_position_error);
  position = to;
  report_later();
  return result;
}
platform::VoidResult FakeWindow::set_inner_size(platform::PhysicalSize to) {
  auto result =
      record("set_inner_size " + std::to_string(to.width) + "x" + std::to_string(to.height));
  if (!result) return result;
  size = to;
  report_later();
  return result;
}

// The queries, unlike the setters, add nothing to the requests and still answer after destroy().
std::expected<platform::PhysicalSize, std::string> FakeWindow::inner_size() const {
  return query(fails("inner_size"), "inner_size", size);
}
std::expected<platform::PhysicalPosition, std::string> FakeWindow::outer_position() const {
  if (!positions) return std::unexpected(no_position_error);
  return query(fails("outer_position"), "outer_position", position);
}
std::expected<bool, std::string> FakeWindow::is_maximized() const {
  return query(fails("is_maximized"), "is_maximized", maximized);
}
std::expected<bool, std::string> FakeWindow::is_minimized() const {
  return query(fails("is_minimized"), "is_minimized", minimized);
}
std::expected<bool, std::string> FakeWindow::is_visible() const {
  return query(fails("is_visible"), "is_visible", visible);
}
std::expected<bool, std::string> FakeWindow::is_decorated() const {
  return query(fails("is_decorated"), "is_decorated", decorated);
}
std::expected<bool, std::string> FakeWindow::is_fullscreen() const {
  return query(fails("is_fullscreen"), "is_fullscreen", fullscreen);
}
std::expected<double, std::string> FakeWindow::scale_factor() const {
  return query(fails("scale_factor"), "scale_factor", scale);
}

// Changes made before the loop gets to the task share one report: a move followed by a resize
// posts one task, which sends Moved and then Resized. The task holds the shared pointer instead of
// `this`, since the window may be deleted before it runs.
void FakeWindow::report_later() {
  if (std::exchange(report_pending_, true)) return;
  port_.post_to_event_loop([self = self_] {
    if (*self != nullptr) (*self)->report();
  });
}

void FakeWindow::report() {
  // Cleared before the events go out, so that a handler that moves or resizes the window again
  // gets a new report posted.
  report_pending_ = false;
  if (destroyed) return;
  // Compared with what was last reported, not with the previous request: a window moved away and
  // back before the report sends nothing.
  if (positions && position != reported_position_) {
    reported_position_ = position;
    events_(platform::window_event::Moved{position});
  }
  if (size != reported_size_) {
    reported_size_ = size;
    events_(platform::window_event::Resized{size});
  }
}

// While answers are held, `done` waits for release_answers(); otherwise it is posted, never called
// from here. A destroyed window does not hold new ones back.
void FakeWindow::after_requests_answered(std::function<void()> done) {
  if (port_.hold_answers && !destroyed) return held_answers_.push_back(std::move(done));
  port_.post_to_event_loop(std::move(done));
}

void FakeWindow::release_answers() {
  for (auto& done : std::exchange(held_answers_, {})) port_.post_to_event_loop(std::move(done));
}

// A repeated call is noted again, but Destroyed is sent once, and directly instead of through the
// queue. The flags are set first, so a handler that calls back finds the window already destroyed.
void FakeWindow::destroy() {
  requests.emplace_back("destroy");
  if (destroyed) return;
  destroyed = true;
  visible = false;
  events_(platform::window_event::Destroyed{});
}

FakePort::~FakePort() {
  // Tasks never run still own what they captured; release it while the
  // windows' port is alive.
  posted_.clear();
  delayed_.clear();
}

// Moves the tasks that are due to the posted queue without running them. Equal due times keep the
// order of posting. At 100 ms, tasks due at 50 and 100 move and one due at 150 stays.
void FakePort::post_due() {
  std::lock_guard lock(posted_mutex_);
  std::ranges::sort(delayed_, {}, [](const Delayed& d) { return std::pair(d.due, d.order); });
  const auto later =
      std::ranges::find_if(delayed_, [this](const Delayed& d) { return d.due > now_; });
  for (auto due = delayed_.begin(); due != later; ++due) posted_.push_back(std::move(due->task));
  delayed_.erase(delayed_.begin(), later);
}

// Steps the clock to each due time on the way instead of straight to the end. From 0,
// advance(100ms) with a task due at 30 that posts another 50 ms later runs them at 30 and 80, and
// leaves the clock at 100.
void FakePort::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds until;
  {
    std::lock_guard lock(posted_mutex_);
    until = now_ + by;
  }
  // Due time by due time, so that a task posted by one that ran is due in
  // its turn when its time is still before `until`.
  while (true) {
    {
      std::lock_guard lock(posted_mutex_);
      const auto next = std::ranges::min_element(delayed_, {}, &Delayed::due);
      if (next == delayed_.end() || next->due > until) {
        now_ = until;
        break;
      }
      now_ = next->due;
    }
    // The lock is released by now: both calls take it themselves, and the tasks that run may post
    // more.
    post_due();
    drain();
  }
  // Runs what was posted while no delayed task was due, with the clock already at its end. A
  // delayed task added here waits for the next advance, even with a delay of zero.
  drain();
}

std::vector<std::chrono::milliseconds> FakePort::waiting_delays() const {
  std::lock_guard lock(posted_mutex_);
  std::vector<std::chrono::milliseconds> delays;
  delays.reserve(delayed_.size());
  // Counted from the present clock: a task due at 250 ms when it stands at 100 gives 150.
  for (const Delayed& waiting : delayed_) delays.push_back(waiting.due - now_);
  std::ranges::sort(delays);
  return delays;
}

// Goes on until the queue is empty, including what the running tasks post, so a task that keeps
// posting itself would never let it return. Each one runs outside the lock, because posting takes
// it.
void FakePort::drain() {
  while (true) {
    std::function<void()> next;
    {
      std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return;
      next = std::move(posted_.front());
      posted_.pop_front();
    }
    next();
  }
}

void FakePort::end_session() {
  // There is a client only while run_event_loop() runs; at other times this does nothing.
  if (client_ != nullptr) client_->on_session_end();
}

std::expected<std::unique_ptr<platform::Thread>, std::string> FakePort::spawn_thread(
    const platform::ThreadOptions& options, std::function<void()> body) {
  // Kept even when the thread is then refused, so a test can see what was asked for.
  spawned = options;
  if (thread_error) return std::unexpected(*thread_error);
  return std::make_unique<StdThread>(options.name, std::move(body));
}

platform::VoidResult FakePort::create_event_loop() {
  if (event_loop_error) return std::unexpected(*event_loop_error);
  loop_created = true;
  return {};
}

void FakePort::run_event_loop(platform::EventLoopClient& client) {
  client_ = &client;
  loop_running = true;
  // Reset before on_ready(), so that a quit asked for in there ends the loop before its first
  // task. quit_ is read between tasks only; those left in the queue stay there.
  quit_ = false;
  client.on_ready();
  // A real loop would wait for more events; a test has said all it will.
  while (!quit_) {
    std::function<void()> next;
    {
      std::lock_guard lock(posted_mutex_);
      if (!posted_.empty()) {
        next = std::move(posted_.front());
        posted_.pop_front();
      }
    }
    // A script step is taken only once the posted queue is empty, so it sees the effects of the
    // steps before it.
    if (!next && !script_.empty()) {
      next = std::move(script_.front());
      script_.pop_front();
    }
    if (!next) {
      // Nothing else to do: the clock jumps to the next delayed task.
      {
        std::lock_guard lock(posted_mutex_);
        const auto soonest = std::ranges::min_element(delayed_, {}, &Delayed::due);
        // Nothing is posted, scripted or delayed: the loop returns although nobody asked it to
        // quit.
        if (soonest == delayed_.end()) break;
        now_ = std::max(now_, soonest->due);
      }
      post_due();
      continue;
    }
    next();
  }
  loop_running = false;
  client_ = nullptr;
}

void FakePort::quit_event_loop() {
  quit_ = true;
}

void FakePort::post_to_event_loop(std::function<void()> task) {
  std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(task));
}

void FakePort::post_to_event_loop_after(std::chrono::milliseconds delay,
                                        std::function<void()> task) {
  std::lock_guard lock(posted_mutex_);
  // A negative delay counts as zero. Even then the task goes to the delayed list, so in
  // run_event_loop() it runs after the posted tasks and the remaining script steps. The running
  // count settles ties between equal due times.
  delayed_.push_back({.due = now_ + std::max(delay, std::chrono::milliseconds(0)),
                      .order = delayed_count_++,
                      .task = std::move(task)});
}

std::expected<std::unique_ptr<platform::NativeWindow>, std::string> FakePort::create_window(
    const platform::WindowAttributes& attributes, platform::WindowEventSink events) {
  if (window_error) return std::unexpected(*window_error);
  auto window = std::make_unique<FakeWindow>(*this, attributes, std::move(events));
  // The map only points at the window, which the caller owns; the window's destructor takes the
  // entry out. A second window with the same label replaces the first one's entry.
  windows[attributes.label] = window.get();
  return window;
}

// Noted under a lock as "kind detail", before the check for failure, so failed requests are listed
// too. Failing is set by kind, whatever the detail.
platform::VoidResult FakePort::desktop_request(const std::string& kind, const std::string& detail) {
  const std::lock_guard lock(desktop_mutex_);
  desktop_requests.push_back(kind + " " + detail);
  if (std::ranges::find(failing_desktop, kind) != failing_desktop.end()) {
    return std::unexpected(kind + " failed");
  }
  return {};
}

platform::VoidResult FakePort::open_uri(const std::string& uri) {
  return desktop_request("open_uri", uri);
}

platform::VoidResult FakePort::open_path(const std::filesystem::path& path) {
  return desktop_request("open_path", platform::utf8_from_path(path));
}

// Joined into one request: items a and b give "show_items a|b".
platform::VoidResult FakePort::show_items(const std::vector<std::filesystem::path>& items) {
  std::string joined;
  for (const auto& item : items)
    joined += (joined.empty() ? "" : "|") + platform::utf8_from_path(item);
  return desktop_request("show_items", joined);
}

platform::VoidResult FakePort::launch_program(const std::string& program,
                                              const std::string& argument) {
  return desktop_request("launch_program", program + " " + argument);
}

platform::VoidResult FakePort::update_launcher_entry(const platform::LauncherEntryAddress& address,
                                                     const platform::LauncherEntry& entry) {
  // A refused update, unlike a refused desktop request, is not recorded.
  if (launcher_error) return std::unexpected(*launcher_error);
  launcher_updates.push_back({address, entry});
  return {};
}

std::expected<std::unique_ptr<platform::NativeWebView>, std::string> FakePort::create_web_view(
    platform::NativeWindow&, const platform::WebViewSpec& spec) {
  if (web_view_error) return std::unexpected(*web_view_error);
  auto web_view = std::make_unique<FakeWebView>(spec);
  web_views[spec.label] = web_view.get();
  return web_view;
}

// Opens nothing: the handler is put where a test can call it as if a message had come in. The port
// has one such place, so a newer listener takes it over, and destroying a listener empties it.
// "listen" is noted even when listening is refused.
std::expected<std::unique_ptr<platform::CopyDataListener>, std::string> FakePort::record_listener(
    std::filesystem::path name, platform::CopyDataHandler handler) {
  instance_events.emplace_back("listen");
  if (listen_error) return std::unexpected(*listen_error);
  struct Listener final : platform::CopyDataListener {
    explicit Listener(FakePort& port) : port(port) {}
    ~Listener() override {
      port.copy_data_handler = nullptr;
      port.listening_on.clear();
      port.instance_events.emplace_back("stop listening");
    }
    FakePort& port;
  };
  copy_data_handler = std::move(handler);
  listening_on = std::move(name);
  return std::make_unique<Listener>(*this);
}

namespace {

// Answers claims and sends from its own copy of the script, so a new channel starts again at the
// first answer.
class ScriptedChannel final : public platform::InstanceChannel {
 public:
  ScriptedChannel(FakePort& port, FakePort::ScriptedInstanceChannel script,
                  std::filesystem::path listener)
      : port_(port), script_(std::move(script)), listener_(std::move(listener)) {}
  ~ScriptedChannel() override { port_.instance_events.emplace_back("close channel"); }
  ScriptedChannel(const ScriptedChannel&) = delete;
  ScriptedChannel& operator=(const ScriptedChannel&) = delete;

  platform::InstanceMechanism mechanism() const override { return script_.mechanism; }

  platform::InstanceClaim claim() override {
    port_.instance_events.emplace_back("claim");
    const platform::ClaimOutcome outcome = next(script_.claims, claims_);
    switch (outcome) {
      case platform::ClaimOutcome::first:
        // The hold lives apart from the channel, so the log shows which of the two was let go
        // first.
        return {.outcome = outcome, .hold = std::make_unique<Hold>(port_)};
      case platform::ClaimOutcome::held_elsewhere:
        return {.outcome = outcome};
      case platform::ClaimOutcome::failed:
        return {.outcome = outcome, .reason = "the claim failed"};
    }
    return {};
  }

  // The time limit is ignored, as the scripted answer is there at once.
  std::expected<std::int64_t, platform::SendError> send(const platform::CopyData& message,
                                                        std::chrono::milliseconds) override {
    port_.instance_events.emplace_back("send");
    port_.instance_messages.push_back(message);
    return next(script_.sends, sends_);
  }

  std::expected<std::unique_ptr<platform::CopyDataListener>, std::string> listen(
      platform::CopyDataHandler handler) override {
    return port_.record_listener(listener_, std::move(handler));
  }

 private:
  struct Hold final : platform::InstanceHold {
    explicit Hold(FakePort& port) : port(port) {}
    ~Hold() override { port.instance_events.emplace_back("release claim"); }
    FakePort& port;
  };

  template <typename T>
  static T next(const std::vector<T>& answers, std::size_t& used) {
    // The last answer repeats once the list is used up: with two answers, the third call gets the
    // second again. An empty list makes at() throw.
    const T& answer = answers.at(std::min(used, answers.size() - 1));
    ++used;
    return answer;
  }

  FakePort& port_;
  FakePort::ScriptedInstanceChannel script_;
  std::filesystem::path listener_;
  std::size_t claims_ = 0;
  std::size_t sends_ = 0;
};

#ifdef _WIN32
// The real named mutex, and the real search for a first launch's window;
// this launch's own window is recorded instead of made (no display here).
class RecordedWindowChannel final : public platform::InstanceChannel {
 public:
  RecordedWindowChannel(FakePort& port, const platform::InstanceNames& names)
      : port_(port),
        channel_(platform::win32::mutex_and_window_channel(names)),
        listener_(names.listener) {}

  platform::InstanceMechanism mechanism() const override { return channel_->mechanism(); }
  // Claims and sends go to the real channel and leave no entry in instance_events; only listening
  // does.
  platform::InstanceClaim claim() override { return channel_->claim(); }
  std::expected<std::int64_t, platform::SendError> send(
      const platform::CopyData& message, std::chrono::milliseconds time_limit) override {
    return channel_->send(message, time_limit);
  }
  std::expected<std::unique_ptr<platform::CopyDataListener>, std::string> listen(
      platform::CopyDataHandler handler) override {
    return port_.record_listener(listener_, std::move(handler));
  }

 private:
  FakePort& port_;
  std::unique_ptr<platform::InstanceChannel> channel_;
  std::string listener_;
};
#endif

}  // namespace

std::expected<std::unique_ptr<platform::InstanceChannel>, std::string> FakePort::instance_channel(
    const platform::InstanceNames& names) {
  // A set error wins over a script, and a script over the system's own channel.
  if (instance_channel_error) return std::unexpected(*instance_channel_error);
  if (scripted_instance) {
    return std::make_unique<ScriptedChannel>(*this, *scripted_instance, names.listener);
  }
#ifdef _WIN32
  return std::make_unique<RecordedWindowChannel>(*this, names);
#else
  // The channel is given the port's recorder to listen with; the callback holds `this`, so the
  // port must outlive it.
  return platform::lock_and_socket_channel(
      names, [this](const std::filesystem::path& socket, platform::CopyDataHandler handler) {
        return record_listener(socket, std::move(handler));
      });
#endif
}

std::unique_ptr<platform::NetworkWatch> FakePort::watch_network(
    std::function<void(platform::NetworkChange)> changed) {
  struct Watch final : platform::NetworkWatch {
    Watch(FakePort& port, std::size_t number) : port(port), number(number) {}
    ~Watch() override { port.network_watchers_.erase(number); }
    FakePort& port;
    std::size_t number;
  };
  // Numbers are never used twice, so a watch that goes away erases its own callback and no other.
  const std::size_t number = network_watches_made++;
  network_watchers_.emplace(number, std::move(changed));
  return std::make_unique<Watch>(*this, number);
}

void FakePort::network_changed(platform::NetworkChange change) {
  // Goes through a copy, because a callback may drop its watch or add one, which changes the map.
  // One dropped during the round is still called in it; one added waits for the next change.
  const auto watchers = network_watchers_;
  for (const auto& [number, changed] : watchers) changed(change);
}

}  // namespace quorvane::testing
