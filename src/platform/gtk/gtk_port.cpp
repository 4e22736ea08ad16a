#include "platform/gtk/gtk_port.hpp"

#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>

#include "platform/gtk/app_icon.hpp"
#include "platform/gtk/copy_data_listener.hpp"
#include "platform/gtk/desktop_launch.hpp"
#include "platform/gtk/gtk_web_view.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/launcher_entry_signal.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/message_bus.hpp"
#include "platform/gtk/network_watch.hpp"
#include "platform/posix/instance_channel.hpp"

namespace quorvane::platform::gtk {
namespace {

// The session manager ends a program with SIGTERM, or SIGHUP when the
// terminal session closes.
constexpr std::array session_end_signals{SIGTERM, SIGHUP};

// The engine's own processes; without them no web view can start.
constexpr std::array web_engine_processes{WEBKIT_PROCESS_DIR "/WebKitWebProcess",
                                          WEBKIT_PROCESS_DIR "/WebKitNetworkProcess"};

gboolean run_posted_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not the task ran, so the callback that
// runs the task must not delete it too.
void delete_posted_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// Position and size both scale: a 1920 by 1080 monitor at x = 1920 with scale 2 becomes 3840 by
// 2160 at x = 3840.
PhysicalRect physical(const GdkRectangle& logical, int scale) {
  return {.position = {logical.x * scale, logical.y * scale},
          .size = {static_cast<std::uint32_t>(logical.width * scale),
                   static_cast<std::uint32_t>(logical.height * scale)}};
}

// A variable of the environment the desktop started this launch with;
// nothing when it is unset, empty or not UTF-8.
std::optional<std::string> launcher_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0' || !g_utf8_validate(value, -1, nullptr)) {
    return std::nullopt;
  }
  return std::string(value);
}

std::string escaped_markup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string result = escaped;
  g_free(escaped);
  return result;
}

}  // namespace

// May be called from any thread, and the task runs on the one iterating the default context. The
// default priority is higher than an idle source's usual one, so tasks do not wait for redraws to
// finish.
void post_to_main_loop(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_task, new std::function<void()>(std::move(task)),
                  delete_posted_task);
}

// Each pass sleeps until some source is ready, and the condition is tested only between passes.
// Whatever makes it true must therefore come through the loop or wake it. Other callbacks run
// meanwhile, so callers must expect state to change under them.
void iterate_main_loop_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

struct GtkPort::State {
  GMainLoop* loop = nullptr;
  EventLoopClient* client = nullptr;
  std::array<guint, session_end_signals.size()> signal_sources{};
  bool web_runtime_available = false;
  ProfileRegistry profiles;
  MessageBus bus{G_BUS_TYPE_SESSION};
  LauncherEntrySignal launcher{bus};
  NetworkWatcher network;
  // The exit hooks run: after the loop has ended, or at the session's end
  // just before it does.
  bool exiting = false;
  std::optional<std::string> launch_activation_token;

  ~State() {
    for (guint source : signal_sources) {
      // The sources point at this state and must go with it. Zero marks a signal that was never
      // registered, as when the display could not be opened.
      if (source != 0) g_source_remove(source);
    }
    if (loop != nullptr) g_main_loop_unref(loop);
  }

  static gboolean on_session_end(gpointer data) {
    auto* state = static_cast<State*>(data);
    // Set before the client is told, so launcher updates made from its hooks already carry the
    // flag.
    state->exiting = true;
    if (state->client != nullptr) state->client->on_session_end();
    // GLib dispatches this from the loop, not inside the signal handler, so ordinary code may run.
    // Keeping the source means a second signal is handled as well, and its id stays valid for the
    // destructor.
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_first_ready(gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->client != nullptr) state->client->on_ready();
    return G_SOURCE_REMOVE;
  }
};

GtkPort::GtkPort() : state_(std::make_unique<State>()) {}
GtkPort::~GtkPort() = default;

std::expected<std::unique_ptr<Thread>, std::string> GtkPort::spawn_thread(
    const ThreadOptions& options, std::function<void()> body) {
  return spawn_os_thread(options, std::move(body));
}

VoidResult GtkPort::create_event_loop() {
  // What the launcher gave this launch to activate a window with, read
  // before GTK opens the display: GTK takes DESKTOP_STARTUP_ID out of the
  // environment then. A Wayland launcher sets XDG_ACTIVATION_TOKEN (older
  // ones only DESKTOP_STARTUP_ID, with the same token); an X11 one sets
  // DESKTOP_STARTUP_ID.
  const auto activation_token = launcher_variable("XDG_ACTIVATION_TOKEN");
  const auto startup_id = launcher_variable("DESKTOP_STARTUP_ID");
  // GDK's own choice: Wayland where the session is Wayland, else X11.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(launcher_variable("WAYLAND_DISPLAY")
                               ? "cannot open the Wayland display or the X11 display"
                               : "cannot open the X11 display");
  }
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // A Wayland window's app_id is the program's name: the desktop entry's
    // ID, by which docks find the window's launcher. No window exists yet.
    g_set_prgname(QUORVANE_DESKTOP_ID);
    state_->launch_activation_token = activation_token ? activation_token : startup_id;
  } else {
    // The windows' WM_CLASS, which the desktop entry's StartupWMClass names;
    // not left to the executable's name. (gtk_init resets it, so after.)
    gdk_set_program_class(QUORVANE_WINDOW_CLASS);
    state_->launch_activation_token = startup_id;
  }
  state_->loop = g_main_loop_new(nullptr, FALSE);
  for (std::size_t i = 0; i < session_end_signals.size(); ++i) {
    state_->signal_sources[i] =
        g_unix_signal_add(session_end_signals[i], &State::on_session_end, state_.get());
  }
  state_->web_runtime_available = std::ranges::all_of(
      web_engine_processes, [](const char* process) { return access(process, X_OK) == 0; });
  return {};
}

void GtkPort::run_event_loop(EventLoopClient& client) {
  state_->client = &client;
  // Queued rather than called, so the client hears it with the loop already running. A quit
  // requested before g_main_loop_run would be lost.
  g_idle_add_full(G_PRIORITY_DEFAULT, &State::on_first_ready, state_.get(), nullptr);
  g_main_loop_run(state_->loop);
  state_->exiting = true;
  // The client is only borrowed for the run. Clearing it keeps a session-end signal dispatched by
  // a later iteration from reaching an object that may be gone.
  state_->client = nullptr;
}

void GtkPort::quit_event_loop() {
  if (state_->loop != nullptr) g_main_loop_quit(state_->loop);
}

void GtkPort::post_to_event_loop(std::function<void()> task) {
  post_to_main_loop(std::move(task));
}

void GtkPort::post_to_event_loop_after(std::chrono::milliseconds delay,
                                       std::function<void()> task) {
  // A timeout source of the default context: the loop sleeps until it is due.
  const guint milliseconds = delay.count() > 0 ? static_cast<guint>(delay.count()) : 0;
  // A delay of zero or less becomes 0, and even then the task waits for the loop instead of
  // running inside this call. The source owns the task, as with posted ones.
  g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, run_posted_task,
                     new std::function<void()>(std::move(task)), delete_posted_task);
}

std::expected<std::unique_ptr<NativeWindow>, std::string> GtkPort::create_window(
    const WindowAttributes& attributes, WindowEventSink events) {
  return create_gtk_window(attributes, std::move(events));
}

std::expected<std::unique_ptr<NativeWebView>, std::string> GtkPort::create_web_view(
    NativeWindow& window, const WebViewSpec& spec) {
  // The callback captures this port, so it must not be called once the port is gone. The views
  // made here share one profile registry.
  return create_gtk_web_view(
      window, spec, state_->profiles,
      [this](const std::vector<std::filesystem::path>& items) { return show_items(items); });
}

bool GtkPort::web_runtime_available() {
  return state_->web_runtime_available;
}

void GtkPort::show_missing_runtime_dialog(const MissingRuntimeNotice& notice) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons("Error", nullptr, GTK_DIALOG_MODAL, "OK",
                                                  GTK_RESPONSE_OK, nullptr);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  gtk_box_pack_start(GTK_BOX(row),
                     gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG), FALSE,
                     FALSE, 0);
  // Escaped once for both uses: the escaping covers quotes too, so the same text fits inside the
  // href attribute and as the visible link.
  const std::string link = escaped_markup(notice.link);
  const std::string text = escaped_markup(notice.before_link) + "<a href=\"" + link + "\">" + link +
                           "</a>" + escaped_markup(notice.after_link);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // The link opens in the default browser and the dialog stays.
  g_signal_connect(label, "activate-link",
                   G_CALLBACK(+[](GtkLabel*, gchar* uri, gpointer) -> gboolean {
                     static_cast<void>(open_uri_with_default_handler(uri));
                     // TRUE marks the link as handled, which keeps GTK from opening it a second
                     // time.
                     return TRUE;
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
  gtk_widget_show_all(dialog);
  // Runs a nested loop until the dialog is answered or closed. It does not destroy the dialog, so
  // that is done afterwards.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::string GtkPort::user_locale() {
  // GLib lists the names by preference, the most specific first: with LANG=de_DE.UTF-8 and no
  // other locale variables set, the result is "de_DE.UTF-8", encoding included.
  const gchar* const* names = g_get_language_names();
  return names != nullptr && names[0] != nullptr ? names[0] : "";
}

std::unique_ptr<NetworkWatch> GtkPort::watch_network(std::function<void(NetworkChange)> changed) {
  return state_->network.watch(std::move(changed));
}

std::expected<std::unique_ptr<InstanceChannel>, std::string> GtkPort::instance_channel(
    const InstanceNames& names) {
  return lock_and_socket_channel(names, &listen_for_copy_data_on_main_loop);
}

std::vector<Monitor> GtkPort::monitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  // Without an open display the list is empty, not an error.
  if (display == nullptr) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    GdkRectangle work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    // Each monitor is converted with its own scale, and its work area with the same one, so the
    // two rectangles stay comparable.
    const PhysicalRect bounds = physical(geometry, scale);
    monitors.push_back({.position = bounds.position,
                        .size = bounds.size,
                        .work_area = physical(work_area, scale),
                        .scale_factor = static_cast<double>(scale)});
  }
  return monitors;
}

VoidResult GtkPort::open_uri(const std::string& uri) {
  return open_uri_with_default_handler(uri);
}

VoidResult GtkPort::open_path(const std::filesystem::path& path) {
  return open_path_with_default_handler(path);
}

VoidResult GtkPort::show_items(const std::vector<std::filesystem::path>& items) {
  // A call from another thread is posted to the loop with a reference to this bus, so the state
  // must outlive it.
  return show_items_in_file_manager(state_->bus, items);
}

VoidResult GtkPort::launch_program(const std::string& program, const std::string& argument) {
  return launch_program_with_argument(program, argument);
}

VoidResult GtkPort::update_launcher_entry(const LauncherEntryAddress& address,
                                          const LauncherEntry& entry) {
  // The flag is read at each call, so updates made by the exit hooks are told apart from those
  // made while the program runs normally.
  return state_->launcher.send(address, entry, state_->exiting);
}

std::optional<std::string> GtkPort::launch_activation_token() {
  return state_->launch_activation_token;
}

std::optional<NativeIcon> GtkPort::program_icon(std::uint32_t size) {
  return load_program_icon(size);
}

}  // namespace quorvane::platform::gtk
