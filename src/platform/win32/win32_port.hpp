// The Windows port: Win32 windows and message loop (the web view host, on
// WebView2, comes in as the web view maker). No Windows type appears here, so
// the program's entry point needs no Windows headers for it.
#pragma once

#include <memory>

#include "platform/port.hpp"

namespace quorvane::platform::win32 {

// Makes a web view inside a window of the port's: the window, the spec, and
// a way to run a task on the event loop from any thread.
using WebViewMaker = std::function<std::expected<std::unique_ptr<NativeWebView>, std::string>(
    NativeWindow& window, const WebViewSpec& spec,
    std::function<void(std::function<void()>)> post)>;

class Win32Port final : public Port {
 public:
  // Without a web view maker (a build without the WebView2 host) no web
  // view can be made.
  explicit Win32Port(WebViewMaker make_web_view = {});
  ~Win32Port() override;
  Win32Port(const Win32Port&) = delete;
  Win32Port& operator=(const Win32Port&) = delete;

  std::expected<std::unique_ptr<Thread>, std::string> spawn_thread(
      const ThreadOptions& options, std::function<void()> body) override;
  // The loop is the creating thread's messages; a hidden window of its own
  // takes the posted tasks, their timer and the system's broadcasts (the
  // session's end, resume from sleep). The WebView2 runtime is checked here.
  VoidResult create_event_loop() override;
  void run_event_loop(EventLoopClient& client) override;
  void quit_event_loop() override;
  void post_to_event_loop(std::function<void()> task) override;
  void post_to_event_loop_after(std::chrono::milliseconds delay,
                                std::function<void()> task) override;
  std::expected<std::unique_ptr<NativeWindow>, std::string> create_window(
      const WindowAttributes& attributes, WindowEventSink events) override;
  std::expected<std::unique_ptr<NativeWebView>, std::string> create_web_view(
      NativeWindow& window, const WebViewSpec& spec) override;
  bool web_runtime_available() override;
  void show_missing_runtime_dialog(const MissingRuntimeNotice& notice) override;
  // The user's locale name with "_" between its parts ("de_DE").
  std::string user_locale() override;
  std::vector<Monitor> monitors() override;
  // The named mutex and the hidden message window.
  std::expected<std::unique_ptr<InstanceChannel>, std::string> instance_channel(
      const InstanceNames& names) override;
  VoidResult open_uri(const std::string& uri) override;
  VoidResult open_path(const std::filesystem::path& path) override;
  VoidResult show_items(const std::vector<std::filesystem::path>& items) override;
  VoidResult launch_program(const std::string& program, const std::string& argument) override;
  std::unique_ptr<NetworkWatch> watch_network(std::function<void(NetworkChange)> changed) override;
  // The taskbar buttons of the program's windows: the count as an overlay
  // icon, a request for attention as the button flashing.
  VoidResult update_launcher_entry(const LauncherEntryAddress& address,
                                   const LauncherEntry& entry) override;
  int large_icon_size() override;
  std::optional<NativeIcon> program_icon(std::uint32_t size) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::platform::win32
