#include "platform/win32/win32_window.hpp"

#include <cmath>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/program_icon.hpp"
#include "platform/win32/taskbar_buttons.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform::win32 {
namespace {

constexpr const wchar_t* window_class_name = L"QuorvaneWindow";
constexpr const char* destroyed_error = "the window has been destroyed";

// What a window with and without its frame is, besides visibility and its
// maximized or minimized state, which style changes keep.
constexpr DWORD framed_style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD frameless_style = WS_POPUP | WS_CLIPCHILDREN;
constexpr DWORD kept_style_bits = WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE;

LRESULT CALLBACK program_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

HICON program_icon_sized(int width_metric, int height_metric) {
  // Shared icons belong to the system's cache: never destroyed.
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(program_icon_resource), IMAGE_ICON,
                 GetSystemMetrics(width_metric), GetSystemMetrics(height_metric), LR_SHARED));
}

// Registered once per process; the first registration serves every window.
void register_window_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &program_window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = program_icon_sized(SM_CXICON, SM_CYICON);
    window_class.hIconSm = program_icon_sized(SM_CXSMICON, SM_CYSMICON);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Each window paints its own background colour.
    window_class.hbrBackground = nullptr;
    window_class.lpszClassName = window_class_name;
    return RegisterClassExW(&window_class) != 0;
  }();
  static_cast<void>(registered);
}

std::uint32_t scaled(double logical, double scale) {
  return static_cast<std::uint32_t>(std::lround(logical * scale));
}

class Win32Window final : public NativeWindow {
 public:
  Win32Window(const WindowAttributes& attributes, WindowEventSink events, PostToLoop post,
              std::function<void()> taskbar_button_created)
      : events_(std::move(events)),
        post_(std::move(post)),
        taskbar_button_created_(std::move(taskbar_button_created)),
        min_inner_size_(attributes.min_inner_size) {
    const Rgba colour = attributes.background.value_or(Rgba{255, 255, 255, 255});
    background_.reset(CreateSolidBrush(RGB(colour.red, colour.green, colour.blue)));
  }

  ~Win32Window() override {
    if (!window_) return;
    // Nothing reaches this object once it goes.
    SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    if (destroyed_) static_cast<void>(window_.release());
  }
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  VoidResult create(const WindowAttributes& attributes) {
    register_window_class();
    const std::wstring title = wide_from_utf8(attributes.title);
    // The window is this object's from its first message on (attach).
    if (CreateWindowExW(0, window_class_name, title.c_str(), framed_style, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                        GetModuleHandleW(nullptr), this) == nullptr) {
      return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    }
    const double scale = dpi() / dpi_of_scale_one;
    if (auto sized = set_inner_size({scaled(attributes.inner_size.width, scale),
                                     scaled(attributes.inner_size.height, scale)});
        !sized) {
      return sized;
    }
    // What the window is now is where its reports start from.
    last_position_ = outer_position().value_or(PhysicalPosition{});
    last_size_ = inner_size().value_or(PhysicalSize{});
    reporting_ = true;
    return {};
  }

  VoidResult show() override {
    return request([this] {
      // Full screen covers the monitor: a maximize asked for meanwhile
      // comes when it ends.
      if (!maximize_when_shown_ || fullscreen_) {
        ShowWindow(handle(), SW_SHOW);
        return;
      }
      // Maximized from the place and size it has now, which a restore
      // brings it back to.
      ShowWindow(handle(), SW_SHOWMAXIMIZED);
      maximize_when_shown_ = false;
    });
  }
  VoidResult unminimize() override {
    // SW_RESTORE on a window that is not minimized would unmaximize it.
    return request([this] {
      if (IsIconic(handle())) ShowWindow(handle(), SW_RESTORE);
    });
  }
  VoidResult set_focus() override {
    if (destroyed_) return std::unexpected(destroyed_error);
    if (!SetForegroundWindow(handle())) {
      return std::unexpected("Windows kept another window in the foreground");
    }
    return {};
  }
  // Windows hands launches no token: a later launch that found this one
  // lets it come forward (AllowSetForegroundWindow) before it asks.
  VoidResult activate(const std::string&) override { return set_focus(); }
  // SW_MAXIMIZE would show a hidden window too: that one keeps the request
  // and shows maximized when it is shown.
  VoidResult maximize() override {
    return request([this] {
      if (IsWindowVisible(handle())) {
        ShowWindow(handle(), SW_MAXIMIZE);
      } else {
        maximize_when_shown_ = true;
      }
    });
  }
  VoidResult set_fullscreen(bool fullscreen) override {
    if (destroyed_) return std::unexpected(destroyed_error);
    if (fullscreen == fullscreen_) return {};
    if (fullscreen) return enter_fullscreen();
    fullscreen_ = false;
    apply_style();
    WINDOWPLACEMENT placement = before_fullscreen_;
    // Back to its place without being shown when it is hidden.
    if (!IsWindowVisible(handle())) {
      placement.showCmd = SW_HIDE;
    } else if (std::exchange(maximize_when_shown_, false)) {
      placement.showCmd = SW_SHOWMAXIMIZED;
    }
    SetWindowPlacement(handle(), &placement);
    SetWindowPos(handle(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    return {};
  }
  VoidResult set_decorations(bool decorated) override {
    if (destroyed_) return std::unexpected(destroyed_error);
    if (decorated == decorated_) return {};
    decorated_ = decorated;
    // Full screen has no frame either way; the frame comes back with the
    // window's place when it leaves full screen.
    if (fullscreen_) return {};
    auto size = inner_size();
    apply_style();
    SetWindowPos(handle(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // The inner area keeps its size; the outer one follows the frame.
    if (size && !IsZoomed(handle())) return set_inner_size(*size);
    return {};
  }
  VoidResult set_outer_position(PhysicalPosition position) override {
    if (destroyed_) return std::unexpected(destroyed_error);
    if (!SetWindowPos(handle(), nullptr, position.x, position.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    }
    return {};
  }
  VoidResult set_inner_size(PhysicalSize size) override {
    if (destroyed_) return std::unexpected(destroyed_error);
    RECT outer = outer_for_inner(static_cast<LONG>(size.width), static_cast<LONG>(size.height));
    if (!SetWindowPos(handle(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    }
    return {};
  }

  std::expected<PhysicalSize, std::string> inner_size() const override {
    if (destroyed_) return std::unexpected(destroyed_error);
    RECT inner{};
    if (!GetClientRect(handle(), &inner)) {
      return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    }
    return PhysicalSize{static_cast<std::uint32_t>(inner.right - inner.left),
                        static_cast<std::uint32_t>(inner.bottom - inner.top)};
  }
  std::expected<PhysicalPosition, std::string> outer_position() const override {
    if (destroyed_) return std::unexpected(destroyed_error);
    RECT outer{};
    if (!GetWindowRect(handle(), &outer)) {
      return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    }
    return PhysicalPosition{outer.left, outer.top};
  }
  std::expected<bool, std::string> is_maximized() const override {
    return query([this] { return maximize_when_shown_ || IsZoomed(handle()) != FALSE; });
  }
  std::expected<bool, std::string> is_minimized() const override {
    return query([this] { return IsIconic(handle()) != FALSE; });
  }
  std::expected<bool, std::string> is_visible() const override {
    return query([this] { return IsWindowVisible(handle()) != FALSE; });
  }
  std::expected<bool, std::string> is_decorated() const override {
    return query([this] { return decorated_; });
  }
  std::expected<bool, std::string> is_fullscreen() const override {
    return query([this] { return fullscreen_; });
  }
  std::expected<double, std::string> scale_factor() const override {
    if (destroyed_) return std::unexpected(destroyed_error);
    return dpi() / dpi_of_scale_one;
  }

  bool positions_known() const override { return true; }

  std::optional<FrameExtents> frame_extents() override {
    if (destroyed_) return std::nullopt;
    const RECT outer = outer_for_inner(0, 0);
    return FrameExtents{.left = static_cast<std::uint32_t>(-outer.left),
                        .right = static_cast<std::uint32_t>(outer.right),
                        .top = static_cast<std::uint32_t>(-outer.top),
                        .bottom = static_cast<std::uint32_t>(outer.bottom)};
  }

  // Every request was done before it returned and its moves and resizes
  // reported from inside it: what is left is the messages already queued.
  void after_requests_answered(std::function<void()> done) override { post_(std::move(done)); }

  void destroy() override {
    if (!destroyed_) DestroyWindow(handle());
  }

  HWND handle() const { return window_.get(); }
  const WindowEventSink& events() const { return events_; }

  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    // Registered at run time: no case label.
    if (message != 0 && message == taskbar_button_created_message()) {
      if (taskbar_button_created_) taskbar_button_created_();
      return 0;
    }
    switch (message) {
      case WM_MOVE:
        report_position();
        break;
      case WM_SIZE:
        // A minimized window's inner area is empty: no size to report.
        if (wparam != SIZE_MINIMIZED) report_size();
        break;
      case WM_CLOSE:
        // The application decides whether the window goes.
        emit(window_event::CloseRequested{});
        return 0;
      case WM_DESTROY:
        destroyed_ = true;
        emit(window_event::Destroyed{});
        return 0;
      case WM_NCDESTROY:
        // The handle is gone with this message.
        static_cast<void>(window_.release());
        break;
      case WM_ACTIVATE:
        emit(window_event::Focused{LOWORD(wparam) != WA_INACTIVE});
        break;
      case WM_DPICHANGED: {
        // Windows suggests the place that keeps the window's logical size
        // on the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(handle(), nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        if (auto size = inner_size()) {
          emit(window_event::ScaleFactorChanged{HIWORD(wparam) / dpi_of_scale_one, *size});
        }
        return 0;
      }
      case WM_GETMINMAXINFO:
        if (min_inner_size_) {
          const double scale = dpi() / dpi_of_scale_one;
          const RECT outer =
              outer_for_inner(static_cast<LONG>(scaled(min_inner_size_->width, scale)),
                              static_cast<LONG>(scaled(min_inner_size_->height, scale)));
          auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
          limits->ptMinTrackSize = {outer.right - outer.left, outer.bottom - outer.top};
          return 0;
        }
        break;
      case WM_ERASEBKGND: {
        RECT inner{};
        GetClientRect(handle(), &inner);
        FillRect(reinterpret_cast<HDC>(wparam), &inner, background_.get());
        return 1;
      }
      default:
        break;
    }
    return DefWindowProcW(handle(), message, wparam, lparam);
  }

  void attach(HWND window) { window_.reset(window); }

 private:
  template <class Request>
  VoidResult request(Request&& perform) {
    if (destroyed_) return std::unexpected(destroyed_error);
    perform();
    return {};
  }

  template <class Query>
  std::expected<bool, std::string> query(Query&& ask) const {
    if (destroyed_) return std::unexpected(destroyed_error);
    return ask();
  }

  UINT dpi() const {
    const UINT dpi = GetDpiForWindow(handle());
    return dpi != 0 ? dpi : static_cast<UINT>(dpi_of_scale_one);
  }

  DWORD style() const { return static_cast<DWORD>(GetWindowLongPtrW(handle(), GWL_STYLE)); }
  DWORD extended_style() const {
    return static_cast<DWORD>(GetWindowLongPtrW(handle(), GWL_EXSTYLE));
  }

  void apply_style() {
    const DWORD base = fullscreen_ || !decorated_ ? frameless_style : framed_style;
    SetWindowLongPtrW(handle(), GWL_STYLE,
                      static_cast<LONG_PTR>((style() & kept_style_bits) | base));
  }

  // The outer rectangle around an inner area at the origin, with this
  // window's frame at its monitor's DPI.
  RECT outer_for_inner(LONG width, LONG height) const {
    RECT outer{0, 0, width, height};
    AdjustWindowRectExForDpi(&outer, style(), FALSE, extended_style(), dpi());
    return outer;
  }

  VoidResult enter_fullscreen() {
    before_fullscreen_.length = sizeof before_fullscreen_;
    if (!GetWindowPlacement(handle(), &before_fullscreen_)) {
      return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    }
    MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
    if (!GetMonitorInfoW(MonitorFromWindow(handle(), MONITOR_DEFAULTTONEAREST), &monitor)) {
      return std::unexpected("the window's monitor is not known");
    }
    fullscreen_ = true;
    apply_style();
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(handle(), HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    return {};
  }

  void emit(const WindowEvent& event) {
    if (reporting_ && events_) events_(event);
  }

  void report_position() {
    auto position = outer_position();
    if (!position || *position == last_position_) return;
    last_position_ = *position;
    emit(window_event::Moved{*position});
  }

  void report_size() {
    auto size = inner_size();
    if (!size || *size == last_size_) return;
    last_size_ = *size;
    emit(window_event::Resized{*size});
  }

  WindowEventSink events_;
  PostToLoop post_;
  std::function<void()> taskbar_button_created_;
  std::optional<LogicalSize> min_inner_size_;
  UniqueBrush background_;
  UniqueWindow window_;
  bool destroyed_ = false;
  // Events start once the window is made: those of its own making are not
  // the application's.
  bool reporting_ = false;
  bool decorated_ = true;
  bool fullscreen_ = false;
  // Maximized while hidden (or full screen): it shows maximized.
  bool maximize_when_shown_ = false;
  WINDOWPLACEMENT before_fullscreen_{};
  PhysicalPosition last_position_{};
  PhysicalSize last_size_{};
};

LRESULT CALLBACK program_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* owner =
        static_cast<Win32Window*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    owner->attach(window);
  }
  auto* owner = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (owner == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return owner->on_message(message, wparam, lparam);
}

}  // namespace

std::expected<std::unique_ptr<NativeWindow>, std::string> create_win32_window(
    const WindowAttributes& attributes, WindowEventSink events, PostToLoop post,
    std::function<void()> taskbar_button_created) {
  auto window = std::make_unique<Win32Window>(attributes, std::move(events), std::move(post),
                                              std::move(taskbar_button_created));
  if (auto created = window->create(attributes); !created) return std::unexpected(created.error());
  return window;
}

HWND window_handle(NativeWindow& window) {
  return static_cast<Win32Window&>(window).handle();
}

WindowEventSink window_event_sink(NativeWindow& window) {
  return static_cast<Win32Window&>(window).events();
}

}  // namespace quorvane::platform::win32
