#include "platform/gtk/gtk_window.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <poll.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/app_icon.hpp"
#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/main_loop.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* destroyed_error = "the window has been destroyed";
constexpr const char* no_position_error = "a Wayland window has no position on the screen";
// Counted from the first configure event of a burst and not restarted by later ones, so a long
// drag still reports while it goes on.
constexpr guint geometry_settle_ms = 30;
// The window manager has said all it will about the requests once what they
// asked for is there and it has been silent this long; one that never
// answers is given up on.
constexpr gint64 answers_quiet_us = 100'000;
// In microseconds, like g_get_monotonic_time, and counted for each waiter from the moment it was
// added.
constexpr gint64 answers_give_up_us = 4'000'000;
// Milliseconds here, because g_timeout_add takes them; the waits compared with the monotonic clock
// are in microseconds.
constexpr guint answers_check_ms = 25;
// How long a window manager that supports frame-extent requests gets to answer.
constexpr gint64 frame_extents_wait_us = 200'000;

// GTK places and sizes windows in logical pixels. Halves round away from zero: at scale 2, 1001
// physical pixels become 501 and -3 become -2. The way back multiplies, so 1001 is later read as
// 1002.
int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

// The colour channels stay in 0 to 255 while alpha becomes a fraction, so 51 gives 51 / 255 = 0.2.
// The longest rule is under 60 characters, which leaves room in the buffer.
std::string css_colour(const Rgba& colour) {
  char text[96];
  std::snprintf(text, sizeof text, "window { background-color: rgba(%u, %u, %u, %.4f); }",
                colour.red, colour.green, colour.blue, colour.alpha / 255.0);
  return text;
}

// Dark if the desktop prefers dark variants or if the theme's name says so: "Adwaita-dark" counts
// as dark even when the preference is off. A missing name is treated as an empty one, which leaves
// the decision to the preference.
Theme current_theme(GtkSettings* settings) {
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme_name, nullptr);
  const std::string name = theme_name != nullptr ? theme_name : "";
  // g_object_get hands out a copy of the string, which belongs to the caller; the name was copied
  // into a std::string just before.
  g_free(theme_name);
  const bool dark_name = name.ends_with("-dark") || name.ends_with(":dark");
  return prefer_dark || dark_name ? Theme::dark : Theme::light;
}

class GtkNativeWindow final : public NativeWindow {
 public:
  // Builds the window without showing it. The sizes in the attributes are logical already, so they
  // are rounded but not divided by the scale, unlike those given to set_inner_size.
  GtkNativeWindow(const WindowAttributes& attributes, WindowEventSink events)
      : events_(std::move(events)),
        window_(GObjectRef<GtkWidget>::take_new_reference(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
    GtkWindow* window = gtk_window();
    gtk_window_set_title(window, attributes.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(std::lround(attributes.inner_size.width)),
                                static_cast<int>(std::lround(attributes.inner_size.height)));
    if (attributes.min_inner_size) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(std::lround(attributes.min_inner_size->width));
      geometry.min_height = static_cast<int>(std::lround(attributes.min_inner_size->height));
      // The flag tells GTK to read just the two minimum fields; the zeros in the rest of the
      // structure set no limits.
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (attributes.background) apply_background(*attributes.background);
    if (attributes.icon) {
      // An icon that does not fit its size leaves the desktop's default.
      if (auto icon = icon_pixbuf(*attributes.icon)) gtk_window_set_icon(window, icon.get());
    }
    connect_signals();
    // The starting point for the theme signals: a ThemeChanged event goes out when a later reading
    // differs from this one.
    theme_ = current_theme(gtk_widget_get_settings(window_.get()));
  }

  ~GtkNativeWindow() override {
    // No event may reach the application while it lets go of the window.
    connections_.clear();
    // Both timers were given this object as a raw pointer and would run on freed memory. An id is
    // zero when no timer is pending, since the callbacks clear it before they end; removing an id
    // that is gone would make GLib complain.
    if (geometry_report_ != 0) g_source_remove(geometry_report_);
    if (answers_check_ != 0) g_source_remove(answers_check_);
    if (!destroyed_) gtk_widget_destroy(window_.get());
  }
  // Signal handlers and timers keep the address of this object, so a copy would not receive them
  // and would share the widget's teardown.
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  VoidResult show() override {
    return request([this] {
      awaited_.mapped = true;
      gtk_widget_show(window_.get());
    });
  }
  VoidResult unminimize() override {
    return request([this] { gtk_window_deiconify(gtk_window()); });
  }
  VoidResult set_focus() override {
    return request([this] {
      awaited_.mapped = true;
      present_window(window_.get());
    });
  }
  VoidResult activate(const std::string& activation_token) override {
    return request([this, &activation_token] {
      GdkDisplay* display = gtk_widget_get_display(window_.get());
      // GDK hands the token to the compositor (xdg-activation) or the
      // window manager (_NET_STARTUP_ID) with the next focus request; on
      // X11 this also ends the launcher's startup feedback.
      if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
      } else if (GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_startup_notification_id(display, activation_token.c_str());
      }
      awaited_.mapped = true;
      present_window(window_.get());
    });
  }
  VoidResult maximize() override {
    return request([this] {
      awaited_.maximized = true;
      gtk_window_maximize(gtk_window());
    });
  }
  VoidResult set_fullscreen(bool fullscreen) override {
    return request([this, fullscreen] {
      awaited_.fullscreen = fullscreen;
      fullscreen ? gtk_window_fullscreen(gtk_window()) : gtk_window_unfullscreen(gtk_window());
    });
  }
  VoidResult set_decorations(bool decorated) override {
    return request([this, decorated] { gtk_window_set_decorated(gtk_window(), decorated); });
  }
  VoidResult set_outer_position(PhysicalPosition position) override {
    if (!positions_known()) return std::unexpected(no_position_error);
    return request([this, position] {
      await_configure_if_mapped();
      const int scale = gtk_widget_get_scale_factor(window_.get());
      gtk_window_move(gtk_window(), to_logical(position.x, scale), to_logical(position.y, scale));
    });
  }
  VoidResult set_inner_size(PhysicalSize size) override {
    return request([this, size] {
      await_configure_if_mapped();
      const int scale = gtk_widget_get_scale_factor(window_.get());
      gtk_window_resize(gtk_window(), std::max(1, to_logical(size.width, scale)),
                        std::max(1, to_logical(size.height, scale)));
    });
  }

  std::expected<PhysicalSize, std::string> inner_size() const override {
    if (destroyed_) return std::unexpected(destroyed_error);
    int width = 0;
    int height = 0;
    gtk_window_get_size(gtk_window(), &width, &height);
    const int scale = gtk_widget_get_scale_factor(window_.get());
    return PhysicalSize{static_cast<std::uint32_t>(width * scale),
                        static_cast<std::uint32_t>(height * scale)};
  }
  std::expected<PhysicalPosition, std::string> outer_position() const override {
    if (destroyed_) return std::unexpected(destroyed_error);
    // GTK answers 0,0 or its shadow's offset there: no place to remember.
    if (!positions_known()) return std::unexpected(no_position_error);
    int x = 0;
    int y = 0;
    gtk_window_get_position(gtk_window(), &x, &y);
    const int scale = gtk_widget_get_scale_factor(window_.get());
    return PhysicalPosition{x * scale, y * scale};
  }
  std::expected<bool, std::string> is_maximized() const override {
    if (destroyed_) return std::unexpected(destroyed_error);
    return static_cast<bool>(gtk_window_is_maximized(gtk_window()));
  }
  std::expected<bool, std::string> is_minimized() const override {
    return has_state(GDK_WINDOW_STATE_ICONIFIED);
  }
  std::expected<bool, std::string> is_visible() const override {
    if (destroyed_) return std::unexpected(destroyed_error);
    return static_cast<bool>(gtk_widget_get_visible(window_.get()));
  }
  std::expected<bool, std::string> is_decorated() const override {
    if (destroyed_) return std::unexpected(destroyed_error);
    return static_cast<bool>(gtk_window_get_decorated(gtk_window()));
  }
  std::expected<bool, std::string> is_fullscreen() const override {
    return has_state(GDK_WINDOW_STATE_FULLSCREEN);
  }
  std::expected<double, std::string> scale_factor() const override {
    if (destroyed_) return std::unexpected(destroyed_error);
    return static_cast<double>(gtk_widget_get_scale_factor(window_.get()));
  }

  bool positions_known() const override {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_.get()));
  }

  std::optional<FrameExtents> frame_extents() override {
    if (destroyed_ || !positions_known()) return std::nullopt;
    gtk_widget_realize(window_.get());
    GdkWindow* native = gtk_widget_get_window(window_.get());
    GdkDisplay* display = gdk_window_get_display(native);
    if (!GDK_IS_X11_DISPLAY(display) ||
        !gdk_x11_screen_supports_net_wm_hint(
            gdk_window_get_screen(native),
            gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
      return std::nullopt;
    }
    // Ask the window manager what frame it will add, before the window is
    // mapped; it answers by setting _NET_FRAME_EXTENTS on the window.
    Display* x_display = GDK_DISPLAY_XDISPLAY(display);
    const Window x_window = GDK_WINDOW_XID(native);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = x_window;
    request.xclient.message_type =
        gdk_x11_get_xatom_by_name_for_display(display, "_NET_REQUEST_FRAME_EXTENTS");
    request.xclient.format = 32;
    XSendEvent(x_display, gdk_x11_get_default_root_xwindow(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(x_display);
    const Atom extents_atom = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
    // The answer is a property change, which the X server reports to the
    // window (GDK listens for property changes on its toplevels): sleep on
    // the connection until something arrives instead of polling on a timer.
    // Events read meanwhile stay queued for GDK.
    const gint64 give_up = g_get_monotonic_time() + frame_extents_wait_us;
    int queued = XQLength(x_display);
    while (true) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long remaining = 0;
      unsigned char* data = nullptr;
      const int status = XGetWindowProperty(x_display, x_window, extents_atom, 0, 4, False,
                                            XA_CARDINAL, &type, &format, &count, &remaining, &data);
      if (status == Success && type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* values = reinterpret_cast<const long*>(data);
        FrameExtents extents{
            static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]),
            static_cast<std::uint32_t>(values[2]), static_cast<std::uint32_t>(values[3])};
        XFree(data);
        return extents;
      }
      if (data != nullptr) XFree(data);
      // Something read along with the reply: look again at once.
      if (XQLength(x_display) != queued) {
        queued = XQLength(x_display);
        continue;
      }
      const gint64 left_us = give_up - g_get_monotonic_time();
      if (left_us <= 0) return std::nullopt;
      pollfd connection{.fd = ConnectionNumber(x_display), .events = POLLIN, .revents = 0};
      if (poll(&connection, 1, static_cast<int>((left_us + 999) / 1000)) > 0) {
        XEventsQueued(x_display, QueuedAfterReading);
      }
      queued = XQLength(x_display);
    }
  }

  // The callback comes later from the main loop, not from within this call, even when the window
  // is already destroyed. One timer serves all waiters and is started if none is running.
  void after_requests_answered(std::function<void()> done) override {
    if (destroyed_) return post_to_main_loop(std::move(done));
    answer_waiters_.push_back({std::move(done), g_get_monotonic_time() + answers_give_up_us});
    if (answers_check_ == 0) answers_check_ = g_timeout_add(answers_check_ms, &check_answers, this);
  }

  // Signals are still connected here, unlike in the destructor, so the application gets a
  // Destroyed event. Later calls find the flag set and do nothing.
  void destroy() override {
    if (!destroyed_) gtk_widget_destroy(window_.get());
  }

  GtkWidget* widget() const { return window_.get(); }
  const WindowEventSink& events() const { return events_; }

 private:
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }

  // What requests asked the window manager for that it has not yet shown.
  struct AwaitedAnswers {
    bool mapped = false;
    bool configured = false;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
  };

  struct AnswerWaiter {
    std::function<void()> done;
    gint64 give_up_at = 0;
  };

  template <class Request>
  VoidResult request(Request&& perform) {
    if (destroyed_) return std::unexpected(destroyed_error);
    last_window_manager_activity_ = g_get_monotonic_time();
    perform();
    return {};
  }

  // An unmapped window's geometry is settled when it maps; on X11 a mapped
  // one's changes come back as a configure event (a synthetic one when
  // nothing changed). A Wayland window's size is the client's own: GDK
  // applies it at once, and reports it only when it changed.
  void await_configure_if_mapped() {
    GdkWindow* native = gtk_widget_get_window(window_.get());
    if (native != nullptr && GDK_IS_X11_WINDOW(native) &&
        (gdk_window_get_state(native) & GDK_WINDOW_STATE_WITHDRAWN) == 0) {
      awaited_.configured = true;
    }
  }

  // Compares the open requests with the state GDK currently knows. A window without a native one
  // counts as withdrawn, so an awaited mapping stays open. With maximized set to true, the
  // condition holds once the flag appears; left empty, the flag does not matter.
  bool awaited_answers_arrived() const {
    GdkWindow* native = gtk_widget_get_window(window_.get());
    const GdkWindowState state =
        native != nullptr ? gdk_window_get_state(native) : GDK_WINDOW_STATE_WITHDRAWN;
    const auto shows = [state](GdkWindowState flag) { return (state & flag) != 0; };
    return (!awaited_.mapped || !shows(GDK_WINDOW_STATE_WITHDRAWN)) && !awaited_.configured &&
           (!awaited_.maximized || shows(GDK_WINDOW_STATE_MAXIMIZED) == *awaited_.maximized) &&
           (!awaited_.fullscreen || shows(GDK_WINDOW_STATE_FULLSCREEN) == *awaited_.fullscreen);
  }

  // Runs every 25 ms while callbacks wait. If the last sign from the window manager came at 40 ms,
  // the callbacks are due at the first check from 140 ms on, provided nothing is awaited and no
  // geometry report is pending. That last condition lets Moved and Resized reach the application
  // before the callbacks do.
  static gboolean check_answers(gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    const gint64 now = g_get_monotonic_time();
    const bool settled = window->awaited_answers_arrived() && window->geometry_report_ == 0 &&
                         now - window->last_window_manager_activity_ >= answers_quiet_us;
    if (settled) window->awaited_ = {};
    std::vector<std::function<void()>> due;
    std::erase_if(window->answer_waiters_, [&](AnswerWaiter& waiter) {
      if (!settled && now < waiter.give_up_at) return false;
      due.push_back(std::move(waiter.done));
      return true;
    });
    const bool waiting = !window->answer_waiters_.empty();
    // Cleared before the source ends, so that the next waiter starts a new timer and the
    // destructor does not remove a stale id.
    if (!waiting) window->answers_check_ = 0;
    // Posted, not run here: a waiter may make requests of its own, or let go
    // of the window.
    for (auto& done : due) post_to_main_loop(std::move(done));
    return waiting ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  void release_answer_waiters() {
    // The list is emptied first and walked as a separate value. A check timer that is still
    // running then finds no waiters and stops by itself.
    for (auto& waiter : std::exchange(answer_waiters_, {})) {
      post_to_main_loop(std::move(waiter.done));
    }
  }

  std::expected<bool, std::string> has_state(GdkWindowState flag) const {
    if (destroyed_) return std::unexpected(destroyed_error);
    GdkWindow* native = gtk_widget_get_window(window_.get());
    // A window not yet realized has no native window and so none of these states: the answer is
    // false, not an error.
    return native != nullptr && (gdk_window_get_state(native) & flag) != 0;
  }

  void apply_background(const Rgba& colour) {
    GObjectRef<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css_colour(colour).c_str(), -1, nullptr);
    // The style context keeps its own reference to the provider, so the rule stays in force after
    // the local one is dropped.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_.get()),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  template <class Callback>
  void connect(gpointer instance, const char* signal, Callback callback) {
    connections_.emplace_back(instance,
                              g_signal_connect(instance, signal, G_CALLBACK(callback), this));
  }

  void connect_signals() {
    connect(
        window_.get(), "delete-event", +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
          static_cast<GtkNativeWindow*>(self)->events_(window_event::CloseRequested{});
          return TRUE;  // The application decides whether the window goes.
        });
    connect(
        window_.get(), "destroy", +[](GtkWidget*, gpointer self) {
          auto* window = static_cast<GtkNativeWindow*>(self);
          // Set before the event goes out, so that calls the application makes while handling it
          // are refused instead of reaching a dead widget.
          window->destroyed_ = true;
          // No answer comes for a window that is gone.
          window->release_answer_waiters();
          window->events_(window_event::Destroyed{});
        });
    connect(
        window_.get(), "configure-event",
        +[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
          auto* window = static_cast<GtkNativeWindow*>(self);
          window->last_window_manager_activity_ = g_get_monotonic_time();
          window->awaited_.configured = false;
          window->report_geometry_soon();
          return FALSE;
        });
    connect(
        window_.get(), "window-state-event",
        +[](GtkWidget*, GdkEventWindowState*, gpointer self) -> gboolean {
          // Just the time is noted; awaited_answers_arrived reads the new state from GDK itself.
          static_cast<GtkNativeWindow*>(self)->last_window_manager_activity_ =
              g_get_monotonic_time();
          return FALSE;
        });
    connect(
        window_.get(), "focus-in-event", +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
          static_cast<GtkNativeWindow*>(self)->events_(window_event::Focused{true});
          return FALSE;
        });
    connect(
        window_.get(), "focus-out-event", +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
          static_cast<GtkNativeWindow*>(self)->events_(window_event::Focused{false});
          return FALSE;
        });
    connect(
        window_.get(), "notify::scale-factor", +[](GObject*, GParamSpec*, gpointer self) {
          auto* window = static_cast<GtkNativeWindow*>(self);
          auto size = window->inner_size();
          auto scale = window->scale_factor();
          // The physical size goes along because it changes with the scale even if the logical
          // size does not: 800 logical pixels go from 800 to 1600 physical ones when the scale
          // goes from 1 to 2.
          if (size && scale) window->events_(window_event::ScaleFactorChanged{*scale, *size});
        });
    // The settings object is shared and outlives this window, so these connections must be cut
    // when the window goes.
    GtkSettings* settings = gtk_widget_get_settings(window_.get());
    for (const char* signal :
         {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
      connect(
          settings, signal, +[](GtkSettings* settings, GParamSpec*, gpointer self) {
            auto* window = static_cast<GtkNativeWindow*>(self);
            const Theme theme = current_theme(settings);
            // Both properties can change in one switch of theme, and a change from one light theme
            // to another alters nothing here; the application hears of real changes between light
            // and dark.
            if (theme == window->theme_) return;
            window->theme_ = theme;
            window->events_(window_event::ThemeChanged{theme});
          });
    }
  }

  // A window manager may pass through in-between places on the way to one
  // (maximizing under openbox first drops the border, then moves): changes
  // within a short moment are reported as one, where the window ends up.
  void report_geometry_soon() {
    // Events at 0, 10 and 25 ms give one report at about 30 ms; one at 35 ms starts the next
    // timer.
    if (geometry_report_ != 0) return;
    geometry_report_ = g_timeout_add(
        geometry_settle_ms,
        +[](gpointer self) -> gboolean {
          auto* window = static_cast<GtkNativeWindow*>(self);
          // Cleared first, so a move the application makes while handling the report can schedule
          // a report of its own.
          window->geometry_report_ = 0;
          window->report_geometry();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // X11 reports moves and resizes together; the application hears of each
  // change separately, in physical pixels. A Wayland window only resizes.
  void report_geometry() {
    // On a window destroyed while the timer was pending both readings are errors, and nothing is
    // sent.
    auto position = outer_position();
    auto size = inner_size();
    if (position && *position != last_position_) {
      // Stored before the event is sent, so that the new value is in place if handling the event
      // leads back here.
      last_position_ = *position;
      events_(window_event::Moved{*position});
    }
    if (size && *size != last_size_) {
      last_size_ = *size;
      events_(window_event::Resized{*size});
    }
  }

  WindowEventSink events_;
  GObjectRef<GtkWidget> window_;
  std::vector<SignalConnection> connections_;
  bool destroyed_ = false;
  Theme theme_ = Theme::light;
  guint geometry_report_ = 0;
  PhysicalPosition last_position_{};
  PhysicalSize last_size_{};
  AwaitedAnswers awaited_;
  gint64 last_window_manager_activity_ = 0;
  std::vector<AnswerWaiter> answer_waiters_;
  guint answers_check_ = 0;
};

}  // namespace

void present_window(GtkWidget* window) {
  // With the X server's own time the window manager counts this as a fresh
  // user action and raises the window. Wayland has no such time: GDK asks
  // the compositor with an activation token instead.
  GdkWindow* native = gtk_widget_get_window(window);
  const guint32 now = native != nullptr && GDK_IS_X11_WINDOW(native)
                          ? gdk_x11_get_server_time(native)
                          : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window), now);
}

std::unique_ptr<NativeWindow> create_gtk_window(const WindowAttributes& attributes,
                                                WindowEventSink events) {
  return std::make_unique<GtkNativeWindow>(attributes, std::move(events));
}

// The cast is unchecked: the window must come from create_gtk_window. The widget is lent, not
// handed over, and the same holds for the event sink below.
GtkWidget* window_widget(NativeWindow& window) {
  return static_cast<GtkNativeWindow&>(window).widget();
}

const WindowEventSink& window_events(NativeWindow& window) {
  return static_cast<GtkNativeWindow&>(window).events();
}

}  // namespace quorvane::platform::gtk
