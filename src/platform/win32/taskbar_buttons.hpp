// What the taskbar buttons of the program's windows show of the launcher
// entry: the count as an overlay icon on the button (ITaskbarList3), and a
// request for attention as the button flashing until the window comes to the
// foreground (FlashWindowEx).
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/port.hpp"
#include "platform/win32/handles.hpp"

// After windows.h, which it needs.
#include <shobjidl.h>

namespace quorvane::platform::win32 {

// Event-loop thread, with COM started on it.
class TaskbarButtons {
 public:
  TaskbarButtons() = default;
  TaskbarButtons(const TaskbarButtons&) = delete;
  TaskbarButtons& operator=(const TaskbarButtons&) = delete;

  // The program's top-level windows, as they come and go.
  void add(HWND window);
  void remove(HWND window);

  // Shows the entry on every window's button: no window is no failure. The
  // taskbar is asked for once, at the first update that shows a count.
  VoidResult show(const LauncherEntry& entry);
  // The taskbar has made a button for the window (its registered message):
  // a new button shows nothing of an earlier update until it is told again.
  void button_created(HWND window);

 private:
  VoidResult show_on(HWND window, const LauncherEntry& entry);
  VoidResult show_count(HWND window, const LauncherEntry& entry);

  std::vector<HWND> windows_;
  // What the last update showed, for the buttons made after it.
  std::optional<LauncherEntry> shown_;
  ComPointer<ITaskbarList3> taskbar_;
  bool taskbar_asked_ = false;
  std::string taskbar_error_;
};

// What the taskbar sends a window when it has made a button for it
// ("TaskbarButtonCreated"); 0 when it cannot be registered.
UINT taskbar_button_created_message();

// The count drawn white on a red disc, `size` pixels square; more than 99
// is "99+". Nothing when it cannot be drawn.
UniqueIcon count_icon(std::int64_t count, int size);

}  // namespace quorvane::platform::win32
