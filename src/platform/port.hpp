// The platform port: the only way the core reaches the operating system's
// windowing layer. One implementation per platform (GTK on Linux), plus a
// scriptable test double. Everything here is called on the event-loop thread
// unless a comment says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A window icon: RGBA rows, top to bottom, width × height × 4 bytes.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Icon&, const Icon&) = default;
};

// An icon as the desktop hands it out: BGRA rows, top to bottom, and for
// icons drawn without alpha a BGRA mask of the same size (black is opaque).
struct NativeIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
  std::optional<std::vector<std::uint8_t>> mask;
};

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
  std::optional<Rgba> background;
  // Absent: the desktop's default.
  std::optional<Icon> icon;
};

// What the window manager adds around a window's inner area.
struct FrameExtents {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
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
// Files dragged from another program over the window's web view; positions
// are physical pixels in the web view.
struct DragEntered {
  std::vector<std::string> paths;
  PhysicalPosition position;
};
struct DragMoved {
  PhysicalPosition position;
};
struct DragDropped {
  std::vector<std::string> paths;
  PhysicalPosition position;
};
struct DragLeft {};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Moved, window_event::Resized, window_event::CloseRequested,
                 window_event::Destroyed, window_event::Focused, window_event::ScaleFactorChanged,
                 window_event::ThemeChanged, window_event::DragEntered, window_event::DragMoved,
                 window_event::DragDropped, window_event::DragLeft>;

using WindowEventSink = std::function<void(const WindowEvent&)>;

// A native top-level window. Each request is separate and reports its own
// result; sizes and positions are physical pixels.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual VoidResult show() = 0;
  virtual VoidResult unminimize() = 0;
  virtual VoidResult set_focus() = 0;
  // Gives the window the keyboard focus with the token a launcher handed
  // another launch of the program (the desktop's startup notification or
  // activation token), so that the desktop counts it as the user's request.
  virtual VoidResult activate(const std::string& activation_token) = 0;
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

  // Whether the desktop says where the window is and moves it when asked
  // (X11). A Wayland compositor does neither: there a window has no place on
  // the screen that it could read or set, and outer_position and
  // set_outer_position fail.
  virtual bool positions_known() const = 0;

  // What the window manager will add around this window; nothing when it
  // does not say.
  virtual std::optional<FrameExtents> frame_extents() = 0;

  // Runs `done` on the event-loop thread once the window manager has
  // answered the requests made so far and the moves and resizes they caused
  // have been reported, or once the window is destroyed. A window manager
  // that does not answer is given up on after a few seconds.
  virtual void after_requests_answered(std::function<void()> done) = 0;

  // Destroys the native window; a Destroyed event follows.
  virtual void destroy() = 0;
};

struct InitializationScript {
  std::string source;
  bool main_frame_only = true;
};

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// What the dialog about a missing web engine says: text, a link that opens
// in the default browser, more text.
struct MissingRuntimeNotice {
  std::string before_link;
  std::string link;
  std::string after_link;
};

// A request's body, read only when the handler asks: it may refuse a request
// by its headers alone. At most `limit` bytes; nothing when it is longer.
using BodyReader = std::function<std::optional<std::vector<std::uint8_t>>(std::size_t limit)>;

struct PageProtocolRequest {
  std::string method;
  std::string uri;
  std::vector<HttpHeader> headers;
  // Called at most once, on the thread the request arrived on; absent: no body.
  BodyReader read_body;
};

// A body already in memory.
inline BodyReader body_in_memory(std::vector<std::uint8_t> body) {
  return [body = std::move(body)](std::size_t limit) -> std::optional<std::vector<std::uint8_t>> {
    if (body.size() > limit) return std::nullopt;
    return body;
  };
}

struct PageProtocolResponse {
  std::uint16_t status = 200;
  std::vector<HttpHeader> headers;
  std::vector<std::uint8_t> body;
};

// Called once per request, from any thread, possibly later.
using PageProtocolResponder = std::function<void(PageProtocolResponse)>;
using PageProtocolHandler = std::function<void(PageProtocolRequest, PageProtocolResponder)>;

struct ProxySetting {
  enum class Kind { http, socks5 };
  Kind kind = Kind::http;
  std::string host;
  // Decimal, or empty when the proxy URL named none.
  std::string port;
  friend bool operator==(const ProxySetting&, const ProxySetting&) = default;
};

// Whether the engine knows the navigation is the top-level document's.
enum class NavigationFrame { top_level, unknown };

struct NavigationRequest {
  std::string_view url;
  NavigationFrame frame = NavigationFrame::unknown;
  bool user_gesture = false;
};

enum class PageLoadEvent { started, finished };

// Why the engine ended the web process behind a page. The engine starts no
// other until the view loads something.
enum class WebProcessEnd { crashed, exceeded_memory_limit, terminated_by_api };

// Why a top-level load failed on its way to the server.
enum class LoadFailureKind {
  // Nothing accepted the connection at the address.
  refused,
  // The name did not resolve.
  name_not_found,
  // No route to the host or its network.
  unreachable,
  timed_out,
  // The connection broke on the way.
  interrupted,
  // The server's certificate is not trusted for the host.
  certificate,
  // A secure connection failed for another reason.
  secure_connection,
  // Another failure of the network.
  other,
};

struct LoadFailure {
  std::string url;
  LoadFailureKind kind = LoadFailureKind::other;
  // The engine's words for it.
  std::string detail;
};

// What may have brought the network back.
enum class NetworkChange { connectivity_back, woke_from_sleep };

// Watches while it lives.
class NetworkWatch {
 public:
  virtual ~NetworkWatch() = default;
};

// What a page may ask the user for.
enum class PermissionKind {
  notifications,
  camera,
  microphone,
  geolocation,
  clipboard_read,
  pointer_lock,
  media_keys,
  device_info,
  storage_access,
  // Capturing a screen or window: asked every time, never remembered.
  screen,
};

// A page's permission request as the engine hands it over: the kinds asked
// together (a call's microphone and camera are one request), the top-level
// page's address, and the addresses of the other documents loaded in the page
// since it was committed. The engine does not say which document asks, only
// that it is one of these.
struct PermissionRequest {
  std::vector<PermissionKind> kinds;
  std::string page_url;
  std::vector<std::string> frame_urls;
};

struct PermissionDecision {
  enum class Outcome { allow, deny, ask };
  Outcome outcome = Outcome::deny;
  // For ask: what the prompt says.
  std::string question;
  // For ask: whose answer it is and for which kinds it is remembered;
  // nothing when the asker is not known for sure.
  std::optional<std::string> origin;
  std::vector<PermissionKind> remembered;
  friend bool operator==(const PermissionDecision&, const PermissionDecision&) = default;
};

// The user's answers to pages' permission requests, kept per origin and
// kind across runs, and what the window says about them.
class PermissionMemory {
 public:
  virtual ~PermissionMemory() = default;
  // The origin a page's address asks for, as shown and remembered.
  virtual std::string origin_of(std::string_view page_url) const = 0;
  virtual std::optional<bool> recall(std::string_view origin, PermissionKind kind) = 0;
  virtual void remember(std::string_view origin, PermissionKind kind, bool allowed) = 0;
  // Every origin with a remembered answer about notifications.
  virtual std::vector<std::pair<std::string, bool>> notification_answers() = 0;
  // Answers a request from what is remembered, or says what to ask.
  virtual PermissionDecision decide(const PermissionRequest& request) = 0;
  // Keeps the user's answer to a prompt that `decide` asked for.
  virtual void remember_answer(const PermissionDecision& asked, bool allowed) = 0;
  // Forgets every answer of the page's origin; returns what the window tells
  // the user about it.
  virtual std::string forget_site(std::string_view page_url) = 0;
  // What the window shows while the page captures these kinds.
  virtual std::string capture_notice(std::string_view page_url,
                                     const std::vector<PermissionKind>& capturing) = 0;
};

struct WebViewSpec {
  std::string label;
  std::optional<std::string> address;
  // The profile: cookies and site storage, kept across runs. Absent: the
  // engine's default, or nothing on disk in private mode.
  std::optional<std::filesystem::path> data_folder;
  // The engine's caches; absent: inside the engine's default.
  std::optional<std::filesystem::path> cache_folder;
  std::vector<InitializationScript> scripts;
  // Served to pages under a custom scheme of each name.
  std::vector<std::pair<std::string, PageProtocolHandler>> page_protocols;
  // Asked before each navigation; absent: every navigation proceeds.
  std::function<bool(const NavigationRequest&)> navigation;
  // Content rules that stop refused top-level loads before their request
  // leaves, in the engine's content-blocker format; empty: none.
  std::string top_level_block_rules;
  std::function<void(PageLoadEvent, std::string_view url)> page_load;
  // Told the page's document title each time it changes; the window keeps
  // its own title.
  std::function<void(std::string_view title)> title_changed;
  // Messages that pages post to the engine's "ipc" channel, with the
  // address of the web view's page; absent: no channel.
  std::function<void(std::string message, std::string page_url)> page_message;
  // Told each time the web process behind the page ends; absent: the view
  // keeps its last picture, or turns black, until something is loaded.
  std::function<void(WebProcessEnd)> web_process_ended;
  // Told when a top-level load fails for a reason of the network or of its
  // secure connection (not when it is stopped or refused by the program);
  // true: the program shows a page of its own instead of the engine's
  // error page. Absent: the engine's error page.
  std::function<bool(const LoadFailure&)> load_failed;
  // Where the user's answers to permission requests live; absent: the
  // requests are refused without asking.
  std::shared_ptr<PermissionMemory> permissions;
  // Where a download with this suggested name goes inside the folder.
  std::function<std::filesystem::path(const std::filesystem::path& folder,
                                      std::string_view suggested_name)>
      download_destination;
  // Spell checking in the user's language.
  bool spell_checking = true;
  // WebRTC and media streams: calls, with capture from microphones, cameras
  // and screens, each asked through `permissions`.
  bool media_streams = true;

  std::optional<Rgba> background;
  // The command line of an engine that starts a browser process of its own
  // (Chromium's flags: disabled features, autoplay, the proxy). An engine
  // that takes these as the values below instead ignores it.
  std::string browser_arguments;
  std::optional<ProxySetting> proxy;
  std::optional<std::string> user_agent;
  // The user's language, as a BCP 47 tag ("de-DE").
  std::string language;
  bool file_drop = true;
  bool visible = true;
  bool focused = true;
  bool zoom_keys = false;
  bool browser_accelerator_keys = true;
  bool default_context_menus = true;
  bool developer_tools = false;
  bool scripts_enabled = true;
  bool swipe_navigation = false;
  bool autoplay = true;
  bool clipboard_read = false;
  bool private_mode = false;
  bool tracking_prevention = true;
};

class NativeWebView {
 public:
  virtual ~NativeWebView() = default;
  // Runs in the top-level document; the result is not awaited.
  virtual void evaluate_script(const std::string& script) = 0;
  // The current address; empty once the page closed the web view.
  virtual std::string url() const = 0;
  // Loads the address as a new top-level page, through the navigation
  // decisions; nothing once the page closed the web view.
  virtual void load(const std::string& url) = 0;
  // Shows a page of the program's own, from `html`, at own_page_address:
  // under no page protocol and at no origin the access rules grant anything
  // to. The view's background shows wherever the page leaves it bare, so
  // the page sets its own colours.
  virtual void show_own_page(const std::string& html) = 0;
};

// Where show_own_page's pages are.
inline constexpr std::string_view own_page_address = "about:blank";

// What the desktop's docks and task managers show on the program's
// launcher icon.
struct LauncherEntry {
  std::int64_t count = 0;
  bool count_visible = false;
  // Asks for the user's attention.
  bool urgent = false;
  friend bool operator==(const LauncherEntry&, const LauncherEntry&) = default;
};

// Whose launcher an update is about: the desktop entry as a URI
// ("application://<entry>.desktop"), and the D-Bus object path it comes from.
struct LauncherEntryAddress {
  std::string app_uri;
  std::string object_path;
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

// One message from one launch of the program to another: a number saying
// what it is, and its bytes.
struct CopyData {
  std::uint64_t kind = 0;
  std::vector<std::uint8_t> data;
};

// What the objects by which launches of the program find each other are
// called; each port uses those its mechanism has.
struct InstanceNames {
  // What marks a running first launch: a lock file, a named mutex.
  std::string claim;
  // The class of the first launch's message window.
  std::string window_class;
  // What the first launch listens under: a socket's name, the message
  // window's title.
  std::string listener;
};

// Keeps the claim while it lives.
class InstanceHold {
 public:
  virtual ~InstanceHold() = default;
};

enum class ClaimOutcome {
  // This launch is the first; it holds the claim.
  first,
  // Another launch holds it.
  held_elsewhere,
  // It could not be tried.
  failed,
};

struct InstanceClaim {
  ClaimOutcome outcome = ClaimOutcome::failed;
  // For first.
  std::unique_ptr<InstanceHold> hold;
  // For failed: why.
  std::string reason;
};

// Why a message did not reach its answer.
enum class SendFailure {
  // Nobody listens: no socket or window, or a socket nobody accepts on.
  nobody_listening,
  // The listener did not take the message and answer in time.
  no_answer,
  // Anything else; the listener may have the message.
  failed,
};

struct SendError {
  SendFailure kind = SendFailure::failed;
  std::string message;
};

// What a channel's way of meeting asks of the core's rules for launches that
// meet out of step.
struct InstanceMechanism {
  // Whether a first launch holds its claim for a moment while not (yet, or
  // any more) listening: it claims before it listens and stops listening
  // before it lets go (a lock file and a socket). A later launch that finds
  // nobody listening then asks again for a while. False where a first launch
  // without its listener counts as not there (a window found by its name).
  bool listener_may_lag_claim = false;
  // Whether listening takes over a name that belongs to the claim's holder
  // (a socket file, which a new listener replaces and removes when it goes):
  // then only the claim's holder may listen, and it stops listening before
  // it lets go of the claim. A window is found by its name without owning
  // it: a launch may listen without the claim.
  bool listener_name_needs_claim = false;
};

// Listens while it lives; removes what it listens under when it goes.
class CopyDataListener {
 public:
  virtual ~CopyDataListener() = default;
};

// Answers one message from another launch, on the event-loop thread.
using CopyDataHandler = std::function<std::int64_t(const CopyData& message)>;

// How this launch meets the other launches of the same user (on the same
// desktop session): one claim that marks the first launch, and a listener
// under a name that a later launch sends its one message to.
class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
  virtual InstanceMechanism mechanism() const = 0;
  // Tries once, never waits.
  virtual InstanceClaim claim() = 0;
  // Sends one message to the first launch's listener and returns its
  // answer, waiting at most `time_limit` for it. The message names the
  // listener's process when known.
  virtual std::expected<std::int64_t, SendError> send(const CopyData& message,
                                                      std::chrono::milliseconds time_limit) = 0;
  // Takes messages from later launches on the event-loop thread.
  virtual std::expected<std::unique_ptr<CopyDataListener>, std::string> listen(
      CopyDataHandler handler) = 0;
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
  // Any thread: runs the task on the event-loop thread once `delay` has
  // passed, without holding up the loop meanwhile. One whose time comes
  // after the loop has ended may never run.
  virtual void post_to_event_loop_after(std::chrono::milliseconds delay,
                                        std::function<void()> task) = 0;

  // The window is created hidden; events reach the sink until it is destroyed.
  virtual std::expected<std::unique_ptr<NativeWindow>, std::string> create_window(
      const WindowAttributes& attributes, WindowEventSink events) = 0;
  // The web view fills the window; its drag and focus reports reach the
  // window's event sink. It starts loading its address at once.
  virtual std::expected<std::unique_ptr<NativeWebView>, std::string> create_web_view(
      NativeWindow& window, const WebViewSpec& spec) = 0;
  // Whether the web engine's processes can start; checked once, when the
  // event loop is created.
  virtual bool web_runtime_available() = 0;
  // Tells the user the web engine is missing; returns when they close it.
  virtual void show_missing_runtime_dialog(const MissingRuntimeNotice& notice) = 0;
  // The locale of the user's interface language ("de_DE.UTF-8"); empty when
  // none is set.
  virtual std::string user_locale() = 0;
  virtual std::vector<Monitor> monitors() = 0;

  // Where this launch meets other launches of the program by these names;
  // why not, when there is no such place (no private folder for them).
  virtual std::expected<std::unique_ptr<InstanceChannel>, std::string> instance_channel(
      const InstanceNames& names) = 0;

  // Desktop services; any thread. Each returns once the desktop has taken
  // the request, without waiting for the program that handles it.
  // The default handler for a URI ("https:", "mailto:", ...).
  virtual VoidResult open_uri(const std::string& uri) = 0;
  // The default handler for a file or folder.
  virtual VoidResult open_path(const std::filesystem::path& path) = 0;
  // The file manager shows these items, selected, in their folder. Returns
  // once the request is on its way to the file manager; fails only when it
  // cannot be made. When the file manager then fails or does not answer in
  // a few seconds, the folders holding the items open with the default
  // handler instead.
  virtual VoidResult show_items(const std::vector<std::filesystem::path>& items) = 0;
  // `program`, found on the user's PATH, with exactly one argument; never
  // through a shell.
  virtual VoidResult launch_program(const std::string& program, const std::string& argument) = 0;

  // Event-loop thread. Tells `changed`, on the event loop, each time the
  // network may be back: the system's network monitor reports it available
  // again, or the machine woke from sleep (logind's PrepareForSleep on the
  // system bus). Nothing is watched before the first call, and nothing on
  // the loop waits for the monitor or the bus; a peer that is missing or
  // never answers leaves that half silent.
  virtual std::unique_ptr<NetworkWatch> watch_network(
      std::function<void(NetworkChange)> changed) = 0;

  // Tells the desktop's docks and task managers what the program's launcher
  // shows (the com.canonical.Unity.LauncherEntry signal on the session bus).
  // Returns once the update is queued for the bus, without waiting for it.
  // Nobody listening is no failure. The bus is looked for once a run: when
  // it cannot be reached, this update and every later one fail with the
  // reason, so updates queued before that are reported by the next one. An
  // update sent by an exit hook waits up to a second until the bus has it,
  // and fails when it does not.
  virtual VoidResult update_launcher_entry(const LauncherEntryAddress& address,
                                           const LauncherEntry& entry) = 0;

  // The token the launcher gave this launch to bring a window forward with
  // (Wayland's activation token, X11's startup notification id); nothing
  // when it gave none. Known once the event loop is created.
  virtual std::optional<std::string> launch_activation_token() { return std::nullopt; }

  // Any thread, also before the event loop exists. The size the desktop
  // wants a window's large icon at, in pixels; 0 when it does not say.
  virtual int large_icon_size() { return 0; }
  // The program's own icon at `size` pixels square; nothing when it has none.
  virtual std::optional<NativeIcon> program_icon(std::uint32_t /*size*/) { return std::nullopt; }
};

}  // namespace quorvane::platform
