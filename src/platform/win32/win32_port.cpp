/*
 * Ties the platform port to Win32: a hidden window carries the event loop, and the other services
 * go to the helpers of this folder. Tasks from any thread enter a locked queue, and one posted
 * message wakes the loop to run them in order. Delayed tasks wait in a map sorted by due time,
 * with a single window timer set for the earliest, and join the same queue when due.
 * create_event_loop must come before run_event_loop, on the same thread, since a window's messages
 * go to the thread that made it.
 */
#include "platform/win32/win32_port.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellscalingapi.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/os_error.hpp"
#include "platform/win32/com_apartment.hpp"
#include "platform/win32/desktop_launch.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/instance_channel.hpp"
#include "platform/win32/missing_runtime_dialog.hpp"
#include "platform/win32/network_watch.hpp"
#include "platform/win32/program_icon.hpp"
#include "platform/win32/taskbar_buttons.hpp"
#include "platform/win32/webview2_loader.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32_window.hpp"

namespace quorvane::platform::win32 {
namespace {

constexpr const wchar_t* loop_window_class = L"QuorvaneEventLoop";
// Tasks are waiting in the queue.
constexpr UINT tasks_posted_message = WM_APP + 1;
constexpr UINT_PTR delayed_tasks_timer = 1;

using Clock = std::chrono::steady_clock;

// Right and bottom are exclusive, and coordinates may be negative left of or above the primary
// monitor: left -1920 and right 0 give a width of 1920.
PhysicalRect rect_of(const RECT& rect) {
  return {.position = {rect.left, rect.top},
          .size = {static_cast<std::uint32_t>(rect.right - rect.left),
                   static_cast<std::uint32_t>(rect.bottom - rect.top)}};
}

// Called for each monitor, with the vector of monitors() as `list`. It returns TRUE even when a
// monitor cannot be read, which leaves that one out and lets the enumeration go on.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, RECT*, LPARAM list) {
  MONITORINFO info{.cbSize = sizeof(MONITORINFO)};
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  const double scale = SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))
                           ? dpi_x / dpi_of_scale_one
                           : 1.0;
  const PhysicalRect bounds = rect_of(info.rcMonitor);
  reinterpret_cast<std::vector<Monitor>*>(list)->push_back({.position = bounds.position,
                                                            .size = bounds.size,
                                                            .work_area = rect_of(info.rcWork),
                                                            .scale_factor = scale});
  return TRUE;
}

}  // namespace

// The loop's window and the callbacks given to windows and web views hold this object's plain
// address. It therefore stays in one place on the heap, and those callbacks must not run after the
// port is gone.
struct Win32Port::State {
  // Any thread: the loop's window, made once before tasks come.
  std::atomic<HWND> loop_window = nullptr;
  // Destroys the window with the state; loop_window is the copy that other threads read.
  UniqueWindow loop_window_owner;
  std::mutex tasks_mutex;
  std::deque<std::function<void()>> tasks;
  // One wake-up at a time is on its way for all the waiting tasks.
  bool wake_posted = false;

  // Event-loop thread only. COM for the shell's objects on it (the
  // taskbar), from the loop's start to the port's end.
  std::optional<ComApartment> com;
  // Declared after `com`, so it is destroyed first: the taskbar object must be released while COM
  // is still running.
  TaskbarButtons taskbar;
  WebViewMaker make_web_view;
  // Sorted by due time; tasks due at the same moment keep the order in which they were added.
  std::multimap<Clock::time_point, std::function<void()>> delayed;
  // Set only while run_event_loop runs.
  EventLoopClient* client = nullptr;
  bool web_runtime_available = false;
  NetworkWatcher network{[this](std::function<void()> task) { post(std::move(task)); }};

  // Any thread. Before the loop's window exists the task just waits in the queue, and
  // create_event_loop sends the wake-up.
  void post(std::function<void()> task) {
    const std::lock_guard lock(tasks_mutex);
    tasks.push_back(std::move(task));
    wake_if_needed();
  }

  // Under tasks_mutex.
  void wake_if_needed() {
    const HWND window = loop_window.load();
    if (wake_posted || window == nullptr || tasks.empty()) return;
    // Stays false when the message cannot be posted, so the next post tries again.
    wake_posted = PostMessageW(window, tasks_posted_message, 0, 0) != FALSE;
  }

  void run_posted_tasks() {
    std::deque<std::function<void()>> due;
    {
      // The lock covers only the swap: a task that posts another would deadlock if the mutex were
      // still held while it ran. The flag is cleared under the same lock, so a task either is in
      // this batch or sends its own wake-up.
      const std::lock_guard lock(tasks_mutex);
      due.swap(tasks);
      wake_posted = false;
    }
    // Tasks posted meanwhile wake the loop again and run after these.
    for (auto& task : due) task();
  }

  // Event-loop thread. The timer is set anew each time because the new task may be the earliest:
  // with 500 ms left to wait, a task due in 100 ms must shorten the wait.
  void add_delayed(Clock::time_point due, std::function<void()> task) {
    delayed.emplace(due, std::move(task));
    arm_delayed_timer();
  }

  // The timer fires when the first delayed task is due.
  void arm_delayed_timer() {
    const HWND window = loop_window.load();
    if (delayed.empty()) {
      KillTimer(window, delayed_tasks_timer);
      return;
    }
    // Rounded up so that the timer does not fire before the task is due: 20.3 ms becomes 21. An
    // overdue task gives a negative wait, which is raised to the shortest timer Windows allows.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(delayed.begin()->first - Clock::now());
    const auto milliseconds =
        std::max<std::chrono::milliseconds::rep>(wait.count(), USER_TIMER_MINIMUM);
    // The same timer number replaces the running timer, so there is never more than one.
    SetTimer(window, delayed_tasks_timer, static_cast<UINT>(milliseconds), nullptr);
  }

  // Due tasks join the queue, behind what was posted before them.
  void queue_due_tasks() {
    // Read once: a task that falls due during the loop waits for the timer set at the end.
    const auto now = Clock::now();
    while (!delayed.empty() && delayed.begin()->first <= now) {
      // Posting only queues the task, so nothing can change the map between this line and the
      // erase.
      post(std::move(delayed.begin()->second));
      delayed.erase(delayed.begin());
    }
    // A window timer repeats until it is killed or replaced: this sets it for the next task, or
    // stops it when none is left.
    arm_delayed_timer();
  }

  // The state's address comes with WM_NCCREATE and is kept in the window. Messages before that,
  // and those after the port's destructor has cleared it, find null and get the default handling.
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(
                            reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return state->on_message(window, message, wparam, lparam);
  }

  LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case tasks_posted_message:
        run_posted_tasks();
        return 0;
      case WM_TIMER:
        if (wparam == delayed_tasks_timer) queue_due_tasks();
        return 0;
      case WM_ENDSESSION:
        // The session ends once this returns: the exit hooks run now, with
        // the windows still open. FALSE: it does not end after all.
        if (wparam != FALSE && client != nullptr) client->on_session_end();
        return 0;
      case WM_POWERBROADCAST:
        // Windows sends this event at every resume, whether or not a user is present.
        if (wparam == PBT_APMRESUMEAUTOMATIC) network.woke_from_sleep();
        return TRUE;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }
};

Win32Port::Win32Port(WebViewMaker make_web_view) : state_(std::make_unique<State>()) {
  state_->make_web_view = std::move(make_web_view);
}

// Destroying the window sends it more messages. Clearing the address first keeps them from a state
// that is already being taken apart.
Win32Port::~Win32Port() {
  if (state_->loop_window_owner) {
    SetWindowLongPtrW(state_->loop_window_owner.get(), GWLP_USERDATA, 0);
  }
}

std::expected<std::unique_ptr<Thread>, std::string> Win32Port::spawn_thread(
    const ThreadOptions& options, std::function<void()> body) {
  return spawn_os_thread(options, std::move(body));
}

// Event-loop thread, once, before run_event_loop. A missing web runtime is not a failure here: it
// is only noted for web_runtime_available.
VoidResult Win32Port::create_event_loop() {
  state_->com.emplace();
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &State::procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = loop_window_class;
  // A class left registered by an earlier port in this process serves as well.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected("cannot register the event loop's window class: " +
                           os_error_text(static_cast<int>(GetLastError())));
  }
  // Top-level (a message-only window hears no broadcasts) and never shown.
  state_->loop_window_owner.reset(CreateWindowExW(WS_EX_TOOLWINDOW, loop_window_class,
                                                  L"Quorvane event loop", WS_POPUP, 0, 0, 0, 0,
                                                  nullptr, nullptr, module, state_.get()));
  if (!state_->loop_window_owner) {
    return std::unexpected("cannot create the event loop's window: " +
                           os_error_text(static_cast<int>(GetLastError())));
  }
  {
    // Under the lock, a task posted at this moment either finds the window and wakes it, or is
    // already queued when wake_if_needed looks.
    const std::lock_guard lock(state_->tasks_mutex);
    state_->loop_window = state_->loop_window_owner.get();
    // Tasks posted before the loop existed.
    state_->wake_if_needed();
  }
  state_->web_runtime_available = installed_webview2_runtime(loader_beside_program()).has_value();
  return {};
}

// Blocks until quit_event_loop. on_ready goes through the queue, so it runs inside the loop and
// after the tasks posted before it.
void Win32Port::run_event_loop(EventLoopClient& client) {
  state_->client = &client;
  post_to_event_loop([this] {
    if (state_->client != nullptr) state_->client->on_ready();
  });
  MSG message;
  // 0 means WM_QUIT and -1 an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  state_->client = nullptr;
}

// Event-loop thread only: the quit message goes to the queue of the thread that calls.
void Win32Port::quit_event_loop() {
  PostQuitMessage(0);
}

void Win32Port::post_to_event_loop(std::function<void()> task) {
  state_->post(std::move(task));
}

void Win32Port::post_to_event_loop_after(std::chrono::milliseconds delay,
                                         std::function<void()> task) {
  // Taken on the calling thread, so the time the task spends in the queue counts towards its
  // delay.
  const auto due = Clock::now() + delay;
  // The timer is the loop thread's: the task reaches it through the queue.
  state_->post([state = state_.get(), due, task = std::move(task)]() mutable {
    state->add_delayed(due, std::move(task));
  });
}

// The callbacks are made before the window, so they share a handle that is filled in once it
// exists. On Destroyed the window leaves the taskbar's list before the caller's sink hears of it.
std::expected<std::unique_ptr<NativeWindow>, std::string> Win32Port::create_window(
    const WindowAttributes& attributes, WindowEventSink events) {
  // The window's taskbar button shows the launcher entry while it lives.
  auto handle = std::make_shared<HWND>(nullptr);
  auto sink = [state = state_.get(), handle, events = std::move(events)](const WindowEvent& event) {
    if (std::holds_alternative<window_event::Destroyed>(event)) state->taskbar.remove(*handle);
    if (events) events(event);
  };
  auto window = create_win32_window(
      attributes, std::move(sink),
      [state = state_.get()](auto task) { state->post(std::move(task)); },
      [state = state_.get(), handle] { state->taskbar.button_created(*handle); });
  if (!window) return window;
  *handle = window_handle(**window);
  state_->taskbar.add(*handle);
  return window;
}

// The maker also gets a way to post to this loop; a port built without a maker answers with an
// error.
std::expected<std::unique_ptr<NativeWebView>, std::string> Win32Port::create_web_view(
    NativeWindow& window, const WebViewSpec& spec) {
  if (!state_->make_web_view) {
    return std::unexpected(std::string("this build of Quorvane has no web view host"));
  }
  return state_->make_web_view(window, spec,
                               [state = state_.get()](auto task) { state->post(std::move(task)); });
}

// The answer found by create_event_loop; false before it has run.
bool Win32Port::web_runtime_available() {
  return state_->web_runtime_available;
}

void Win32Port::show_missing_runtime_dialog(const MissingRuntimeNotice& notice) {
  win32::show_missing_runtime_dialog(notice);
}

std::string Win32Port::user_locale() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return "";
  // "de-DE", or with a sort order after "_" ("de-DE_phoneb"), which names
  // no language.
  std::string locale = utf8_from_wide(name);
  // Cut before the dashes are replaced, or "de-DE" would lose its region: "de-DE_phoneb" becomes
  // "de-DE", then "de_DE". Without an underscore the whole name stays.
  locale = locale.substr(0, locale.find('_'));
  std::ranges::replace(locale, '-', '_');
  return locale;
}

std::vector<Monitor> Win32Port::monitors() {
  std::vector<Monitor> monitors;
  // The enumeration finishes before the call returns, so the callback may fill a local vector.
  EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

std::expected<std::unique_ptr<InstanceChannel>, std::string> Win32Port::instance_channel(
    const InstanceNames& names) {
  return mutex_and_window_channel(names);
}

VoidResult Win32Port::open_uri(const std::string& uri) {
  return open_with_default_handler(wide_from_utf8(uri));
}

VoidResult Win32Port::open_path(const std::filesystem::path& path) {
  // The path's own UTF-16 is passed on: going through UTF-8 would replace a lone surrogate in a
  // file name, and the path would no longer match.
  return open_with_default_handler(path.native());
}

VoidResult Win32Port::show_items(const std::vector<std::filesystem::path>& items) {
  return show_items_in_explorer(items);
}

VoidResult Win32Port::launch_program(const std::string& program, const std::string& argument) {
  return launch_program_with_argument(program, argument);
}

std::unique_ptr<NetworkWatch> Win32Port::watch_network(std::function<void(NetworkChange)> changed) {
  return state_->network.watch(std::move(changed));
}

VoidResult Win32Port::update_launcher_entry(const LauncherEntryAddress&,
                                            const LauncherEntry& entry) {
  // A process's windows are its taskbar buttons: the address names no other.
  return state_->taskbar.show(entry);
}

int Win32Port::large_icon_size() {
  return system_large_icon_size();
}

std::optional<NativeIcon> Win32Port::program_icon(std::uint32_t size) {
  return program_icon_at(size);
}

}  // namespace quorvane::platform::win32
