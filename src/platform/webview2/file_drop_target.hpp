// Files dragged from other programs onto the web view, reported as the
// window's drag events; the page itself never gets them.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/port.hpp"

namespace quorvane::platform::webview2 {

// An OLE drop target on a window and the child windows it has in this
// process; it answers with the copy effect for a file list and reports the
// drag, and refuses anything else. Revoked when it goes.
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
