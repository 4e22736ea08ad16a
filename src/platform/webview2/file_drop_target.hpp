// Files dragged from other programs onto the web view, reported as the
// window's drag events; the page itself never gets them.
#pragma once

#include <ole2.h>
#include <windows.h>

#include <vector>

#include "platform/port.hpp"
#include "platform/webview2/com_ref.hpp"

namespace quorvane::platform::webview2 {

// A drop target for `window` that answers a drag of a file list with the
// copy effect and reports it, positions in the window's client area, and
// refuses anything else without a report.
ComRef<IDropTarget> make_file_drop_target(HWND window, WindowEventSink window_events);

// That drop target on a window and on each child window it has in this
// process. Revoked when it goes.
class FileDropTargets {
 public:
  // OLE must be initialized on this thread.
  FileDropTargets(HWND window, WindowEventSink window_events);
  ~FileDropTargets();
  FileDropTargets(const FileDropTargets&) = delete;
  FileDropTargets& operator=(const FileDropTargets&) = delete;

 private:
  std::vector<HWND> registered_;
};

}  // namespace quorvane::platform::webview2
