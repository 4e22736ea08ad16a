// The Linux port: GTK 3 on Wayland or X11, WebKitGTK for the web view. No GTK type
// appears here, so the program's entry point needs no GTK headers either.
#pragma once

#include "platform/port.hpp"

namespace quorvane::platform::gtk {

class GtkPort final : public Port {
 public:
  GtkPort();
  ~GtkPort() override;
  GtkPort(const GtkPort&) = delete;
  GtkPort& operator=(const GtkPort&) = delete;

  std::expected<std::unique_ptr<Thread>, std::string> spawn_thread(
      const ThreadOptions& options, std::function<void()> body) override;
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
  std::string user_locale() override;
  // The lock file and socket in the user's runtime folder, the socket
  // listened on the main loop.
  std::expected<std::unique_ptr<InstanceChannel>, std::string> instance_channel(
      const InstanceNames& names) override;
  std::vector<Monitor> monitors() override;
  std::unique_ptr<NetworkWatch> watch_network(std::function<void(NetworkChange)> changed) override;
  VoidResult open_uri(const std::string& uri) override;
  VoidResult open_path(const std::filesystem::path& path) override;
  VoidResult show_items(const std::vector<std::filesystem::path>& items) override;
  VoidResult launch_program(const std::string& program, const std::string& argument) override;
  VoidResult update_launcher_entry(const LauncherEntryAddress& address,
                                   const LauncherEntry& entry) override;
  // The large-icon size stays unknown (so 32): GTK 3's only setting for it,
  // gtk-icon-sizes, is deprecated and ignored.
  std::optional<NativeIcon> program_icon(std::uint32_t size) override;
  std::optional<std::string> launch_activation_token() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::platform::gtk
