// The platform port: the only way the core reaches the operating system's
// windowing layer. One implementation per platform (GTK on Linux), plus a
// scriptable test double. Everything here is called on the event-loop thread
// unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/threads.hpp"

namespace quorvane::platform {

using VoidResult = std::expected<void, std::string>;

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { light, dark };

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  // The monitor without panels and docks.
  PhysicalRect work_area;
  double scale_factor = 1.0;
};

struct WindowAttributes {
  std::string label;
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool centered = false;
  std::optional<Rgba> background;
};

namespace window_event {
struct Moved {
  PhysicalPosition position;
};
struct Resized {
  PhysicalSize size;
};
struct CloseRequested {};
struct Destroyed {};
struct Focused {
  bool focused = false;
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
  PhysicalSize inner_size;
};
struct ThemeChanged {
  Theme theme = Theme::light;
};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Moved, window_event::Resized, window_event::CloseRequested,
                 window_event::Destroyed, window_event::Focused, window_event::ScaleFactorChanged,
                 window_event::ThemeChanged>;

using WindowEventSink = std::function<void(const WindowEvent&)>;

// A native top-level window. Each request is separate and reports its own
// result; sizes and positions are physical pixels.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual VoidResult show() = 0;
  virtual VoidResult unminimize() = 0;
  virtual VoidResult set_focus() = 0;
  virtual VoidResult maximize() = 0;
  virtual VoidResult set_fullscreen(bool fullscreen) = 0;
  virtual VoidResult set_decorations(bool decorated) = 0;
  virtual VoidResult set_outer_position(PhysicalPosition position) = 0;
  virtual VoidResult set_inner_size(PhysicalSize size) = 0;

  virtual std::expected<PhysicalSize, std::string> inner_size() const = 0;
  virtual std::expected<PhysicalPosition, std::string> outer_position() const = 0;
  virtual std::expected<bool, std::string> is_maximized() const = 0;
  virtual std::expected<bool, std::string> is_minimized() const = 0;
  virtual std::expected<bool, std::string> is_visible() const = 0;
  virtual std::expected<bool, std::string> is_decorated() const = 0;
  virtual std::expected<bool, std::string> is_fullscreen() const = 0;
  virtual std::expected<double, std::string> scale_factor() const = 0;

  // Destroys the native window; a Destroyed event follows.
  virtual void destroy() = 0;
};

// What the event loop tells the application.
class EventLoopClient {
 public:
  virtual ~EventLoopClient() = default;
  // Once, when the loop has started and is ready for windows.
  virtual void on_ready() = 0;
  // The user's session is ending (the session manager's SIGTERM or SIGHUP).
  virtual void on_session_end() = 0;
};

class Port {
 public:
  virtual ~Port() = default;

  // Any thread.
  virtual std::expected<std::unique_ptr<Thread>, std::string> spawn_thread(
      const ThreadOptions& options, std::function<void()> body) = 0;

  virtual VoidResult create_event_loop() = 0;
  // Runs until quit_event_loop; the client is told of readiness and session end.
  virtual void run_event_loop(EventLoopClient& client) = 0;
  virtual void quit_event_loop() = 0;
  // Any thread: runs the task on the event-loop thread, in posting order.
  virtual void post_to_event_loop(std::function<void()> task) = 0;

  // The window is created hidden; events reach the sink until it is destroyed.
  virtual std::expected<std::unique_ptr<NativeWindow>, std::string> create_window(
      const WindowAttributes& attributes, WindowEventSink events) = 0;
  virtual std::vector<Monitor> monitors() = 0;

  // Desktop services; any thread. Each returns once the desktop has taken
  // the request, without waiting for the program that handles it.
  // The default handler for a URI ("https:", "mailto:", ...).
  virtual VoidResult open_uri(const std::string& uri) = 0;
  // The default handler for a file or folder.
  virtual VoidResult open_path(const std::filesystem::path& path) = 0;
  // The file manager shows these items, selected, in their folder.
  virtual VoidResult show_items(const std::vector<std::filesystem::path>& items) = 0;
  // `program`, found on the user's PATH, with exactly one argument; never
  // through a shell.
  virtual VoidResult launch_program(const std::string& program, const std::string& argument) = 0;
};

}  // namespace quorvane::platform
