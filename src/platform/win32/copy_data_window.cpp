#include "platform/win32/copy_data_window.hpp"

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform::win32 {
namespace {

static_assert(sizeof(WNDCLASSEXW) == 80);

LRESULT CALLBACK copy_data_window_procedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
      return 0;
    }
    case WM_DESTROY:
      // The listener that owns the handler frees it once the window is gone.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    case WM_COPYDATA: {
      auto* handler = reinterpret_cast<CopyDataHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (handler == nullptr || copy == nullptr) return 1;
      // The sender's memory is ours only during this call.
      const auto* bytes = static_cast<const std::uint8_t*>(copy->lpData);
      CopyData received{.kind = copy->dwData};
      if (bytes != nullptr) received.data.assign(bytes, bytes + copy->cbData);
      return static_cast<LRESULT>((*handler)(received));
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

class CopyDataWindow final : public CopyDataListener {
 public:
  CopyDataWindow(std::unique_ptr<CopyDataHandler> handler, UniqueWindow window)
      : handler_(std::move(handler)), window_(std::move(window)) {}

 private:
  // The window goes first: its procedure reaches the handler until then.
  std::unique_ptr<CopyDataHandler> handler_;
  UniqueWindow window_;
};

}  // namespace

std::expected<std::unique_ptr<CopyDataListener>, std::string> create_copy_data_window(
    std::string_view class_name, std::string_view title, CopyDataHandler handler) {
  const std::wstring wide_class = wide_from_utf8(class_name);
  const std::wstring wide_title = wide_from_utf8(title);
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &copy_data_window_procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = wide_class.c_str();
  // Registered once per process: a second registration fails, and the
  // first one serves.
  RegisterClassExW(&window_class);
  auto owned_handler = std::make_unique<CopyDataHandler>(std::move(handler));
  UniqueWindow window(CreateWindowExW(
      WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, wide_class.c_str(),
      wide_title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, module, owned_handler.get()));
  if (!window) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  SetWindowLongPtrW(window.get(), GWL_STYLE, WS_POPUP | WS_VISIBLE);
  return std::make_unique<CopyDataWindow>(std::move(owned_handler), std::move(window));
}

std::expected<std::int64_t, SendError> send_to_copy_data_window(
    std::string_view class_name, std::string_view title, const CopyData& message,
    std::chrono::milliseconds time_limit) {
  const std::wstring wide_class = wide_from_utf8(class_name);
  const std::wstring wide_title = wide_from_utf8(title);
  const HWND window = FindWindowW(wide_class.c_str(), wide_title.c_str());
  if (window == nullptr) {
    return std::unexpected(
        SendError{SendFailure::nobody_listening, "no window " + std::string(title)});
  }
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != 0) AllowSetForegroundWindow(process);
  COPYDATASTRUCT copy{.dwData = static_cast<ULONG_PTR>(message.kind),
                      .cbData = static_cast<DWORD>(message.data.size()),
                      .lpData = const_cast<std::uint8_t*>(message.data.data())};
  // A first launch whose thread hangs would otherwise hold this one forever.
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                          SMTO_NORMAL | SMTO_ABORTIFHUNG, static_cast<UINT>(time_limit.count()),
                          &answer) != 0) {
    return static_cast<std::int64_t>(answer);
  }
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_WINDOW_HANDLE) {
    return std::unexpected(
        SendError{SendFailure::nobody_listening, "window " + std::string(title) + " went away"});
  }
  // A hung window fails at once, with no error of its own.
  if (error == ERROR_TIMEOUT || error == ERROR_SUCCESS) {
    return std::unexpected(SendError{
        SendFailure::no_answer, "the window " + std::string(title) + " did not answer within " +
                                    std::to_string(time_limit.count()) + " ms"});
  }
  return std::unexpected(SendError{SendFailure::failed, os_error_text(error)});
}

}  // namespace quorvane::platform::win32
