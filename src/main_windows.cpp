// Quorvane desktop on Windows: the chat service in a window of its own. A
// windowed program: standard error reaches only a parent that handed it one.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <shobjidl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32_port.hpp"
#include "shell/startup.hpp"
#ifdef QUORVANE_WEBVIEW2_HOST
#include "platform/webview2/webview2_view.hpp"
#include "platform/win32/win32_window.hpp"
#endif

namespace {

struct LocalMemoryRelease {
  void operator()(wchar_t** memory) const { LocalFree(memory); }
};

// The command line as Windows keeps it, UTF-16, split as the C runtime
// splits it, each argument in UTF-8.
std::vector<std::string> command_line_arguments() {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalMemoryRelease> arguments(
      CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> result;
  if (!arguments) return result;
  for (int i = 0; i < count; ++i) {
    result.push_back(quorvane::platform::utf8_from_wide(arguments.get()[i]));
  }
  return result;
}

// The web view: WebView2's, in builds with its SDK.
quorvane::platform::win32::WebViewMaker web_view_maker() {
#ifdef QUORVANE_WEBVIEW2_HOST
  using namespace quorvane::platform;
  return [](NativeWindow& window, const WebViewSpec& spec,
            std::function<void(std::function<void()>)> post) {
    return webview2::create_webview2_view(win32::window_handle(window), spec,
                                          win32::window_event_sink(window), std::move(post));
  };
#else
  return {};
#endif
}

}  // namespace

int main() {
  // Before any window: the taskbar groups the program's windows under the
  // identity its Start-menu shortcut carries.
  SetCurrentProcessExplicitAppUserModelID(QUORVANE_APP_USER_MODEL_ID);
  quorvane::platform::win32::Win32Port port(web_view_maker());
  return quorvane::shell::run_quorvane(port, command_line_arguments());
}
