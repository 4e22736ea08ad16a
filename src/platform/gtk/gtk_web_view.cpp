/*
 * Builds a WebKitGTK web view from a spec, puts it in a window and turns engine signals into the
 * program's callbacks. Views with the same profile key share one web context, set up on first use.
 * Each view gets its own settings and user scripts, plus compiled content rules where the spec has
 * any. Signal handlers reach their view through the data pointer; scheme handlers belong to the
 * shared context, so they look the view up in the widget's object data. Handlers are connected
 * before the first address loads, so the first navigation already passes the policy callback. GTK
 * calls here belong on the main loop's thread.
 */
#include "platform/gtk/gtk_web_view.hpp"

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/cookie_store.hpp"
#include "platform/gtk/browser_keys.hpp"
#include "platform/gtk/file_drop.hpp"
#include "platform/gtk/gerror.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/main_loop.hpp"
#include "platform/gtk/page_requests.hpp"

namespace quorvane::platform::gtk {
namespace {

// WebKit reports a load its content blocker stopped with this policy error;
// the public enumeration has no name for it.
constexpr int content_blocker_error_code = 104;
// Prefix of the names under which compiled rules are stored; the hash of the rules' text follows
// it.
constexpr const char* content_rules_name = "top-level-navigation";
// Key under which a view's widget carries a pointer to its GtkNativeWebView, so a handler given
// just the widget can find the object. The destructor resets the entry to null.
constexpr const char* web_view_data_key = "quorvane-web-view";
// The same name is spelled out in the signal detail `script-message-received::ipc` in the
// constructor; the two must stay equal or page messages arrive at no handler.
constexpr const char* page_message_channel = "ipc";

std::unexpected<std::string> creation_failure(const std::string& detail) {
  return std::unexpected("failed to create webview: " + detail);
}

// GdkRGBA channels run from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2. The divisor is a double
// to keep the fraction.
GdkRGBA gdk_colour(const Rgba& colour) {
  return {colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
}

// The engine loads every module in this folder into the web processes: the
// collector (collector_module.cpp). It sits in web-process/ beside the
// program in the build tree, in the library folder once installed. Without
// it the pages run as the engine alone runs them.
std::optional<std::filesystem::path> collector_module_folder() {
  std::error_code error;
  // Resolving the link gives the real location of the program, even when it was started through a
  // symbolic link or found on the search path.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // The build tree is tried first. A folder that does not exist makes is_directory return false
  // and set `error`, which is not looked at here; the loop just goes on to the next candidate.
  for (const std::filesystem::path& folder :
       {program.parent_path() / "web-process", program.parent_path() / COLLECTOR_INSTALL_FOLDER}) {
    if (std::filesystem::is_directory(folder, error)) return folder.lexically_normal();
  }
  return std::nullopt;
}

// Returns a new context whose reference the caller owns. Storage, tracking prevention and proxy
// are set on the data manager before the context is created from it; the module folder and
// languages are set on the context before any view can load a page in it.
WebKitWebContext* new_web_context(const WebViewSpec& spec) {
  GObjectRef<WebKitWebsiteDataManager> data;
  // Private mode wins over a data folder: the ephemeral manager writes nothing to disk. Without
  // private mode and without a folder, the engine's default locations are used.
  if (spec.private_mode || !spec.data_folder) {
    data = GObjectRef<WebKitWebsiteDataManager>(spec.private_mode
                                                    ? webkit_website_data_manager_new_ephemeral()
                                                    : webkit_website_data_manager_new(nullptr));
  } else {
    // These strings are named locals because the calls below take their c_str() pointers, which
    // have to stay valid until each call returns. A missing cache folder is passed as null, which
    // leaves the choice to the engine.
    const std::string folder = spec.data_folder->string();
    const std::string cache = spec.cache_folder ? spec.cache_folder->string() : std::string();
    data = GObjectRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory",
        spec.cache_folder ? cache.c_str() : nullptr, nullptr));
    // Without a store the engine keeps cookies in memory only, and the user
    // would sign in again after every restart.
    const std::string cookies = (*spec.data_folder / cookie_store_name).string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  webkit_website_data_manager_set_itp_enabled(data.get(), spec.tracking_prevention);
  if (spec.proxy) {
    // Builds scheme, host and optional port into one URI. An empty port also drops the colon, so
    // the engine falls back on the scheme's default port.
    const std::string proxy_uri =
        std::string(spec.proxy->kind == ProxySetting::Kind::http ? "http://" : "socks5://") +
        spec.proxy->host + (spec.proxy->port.empty() ? "" : ":" + spec.proxy->port);
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(proxy_uri.c_str(), nullptr);
    // The manager copies the settings, so they are freed right after. The null given at their
    // creation means no host bypasses the proxy.
    webkit_website_data_manager_set_network_proxy_settings(data.get(),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
  if (const auto modules = collector_module_folder()) {
    webkit_web_context_set_web_extensions_directory(context, modules->c_str());
  }
  if (!spec.language.empty()) {
    // The engine expects a null-terminated array, hence the second element. An empty language
    // skips the call and leaves the engine's default.
    const gchar* languages[] = {spec.language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
  }
  // `data` drops its reference on return; the context holds its own, so the manager lives as long
  // as the context.
  return context;
}

// A GPU shows itself as a render node. Without one every frame is drawn by
// the CPU: painting straight into the window, not compositing, starts faster
// and weighs less; and overlay scrollbars, which fade with an animation that
// repaints the page for seconds after every scroll, give way to classic
// ones, as WebView2 draws them on Windows.
bool has_render_node() {
  std::error_code error;
  // With no /dev/dri folder the iterator reports through `error` and starts at its end, so the
  // loop body does not run and the answer is false. An entry such as renderD128 counts; card0 does
  // not, as it is a display node.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Returns settings whose reference the caller owns. Every g_object_set call here takes a variable
// argument list: names and values must alternate with the right types, and the closing nullptr
// ends the list.
WebKitSettings* new_settings(const WebViewSpec& spec) {
  WebKitSettings* settings = webkit_settings_new();
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // This is the default GtkSettings object, not the view's own settings, so the change reaches
    // every GTK scrollbar in the process.
    g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  }
  // The gesture setting is the reverse of autoplay: autoplay true sets it to FALSE.
  // create_gtk_web_view also sets a website policy from the same field, and the two have to agree.
  g_object_set(settings, "enable-developer-extras", spec.developer_tools, "enable-javascript",
               spec.scripts_enabled, "media-playback-requires-user-gesture", !spec.autoplay,
               "enable-back-forward-navigation-gestures", spec.swipe_navigation,
               "javascript-can-access-clipboard", spec.clipboard_read, nullptr);
  // Calls: the engine keeps WebRTC and capture off unless asked. There is no
  // decryption module for protected media.
  g_object_set(settings, "enable-webrtc", spec.media_streams, "enable-media-stream",
               spec.media_streams, "enable-mediasource", TRUE, "enable-encrypted-media", FALSE,
               nullptr);
  // Without a user agent in the spec the engine's own string stays in use.
  if (spec.user_agent) webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
  return settings;
}

// Scripts are added in the spec's order and run at document start, before the page's own scripts.
// The two null lists at the end of each script mean no address filter. The caller owns the
// returned reference.
WebKitUserContentManager* new_content_manager(const WebViewSpec& spec) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& script : spec.scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.source.c_str(),
                               script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                      : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    // The manager took its own reference when the script was added, so this one can go.
    webkit_user_script_unref(user_script);
  }
  return manager;
}

// Where compiled content rules are kept: the profile, or, for a web view
// that keeps nothing on disk, a temporary folder removed once the rules are
// loaded (the engine keeps them mapped).
class ContentRulesFolder {
 public:
  explicit ContentRulesFolder(const WebViewSpec& spec) {
    if (spec.data_folder && !spec.private_mode) {
      // The profile's folder persists, so compiled rules can be loaded again at a later start.
      // `temporary_` stays false and the destructor leaves the folder alone.
      path_ = (*spec.data_folder / "content-rules").string();
      return;
    }
    std::error_code error;
    std::string folder =
        (std::filesystem::temp_directory_path(error) / "quorvane-rules-XXXXXX").string();
    // mkdtemp creates the folder, readable by this user alone, and writes the chosen name over the
    // six X characters in the string's own buffer. On failure `path_` stays empty, which
    // compile_content_rules checks.
    if (!error && mkdtemp(folder.data()) != nullptr) {
      path_ = std::move(folder);
      temporary_ = true;
    }
  }
  ~ContentRulesFolder() {
    std::error_code error;
    if (temporary_) std::filesystem::remove_all(path_, error);
  }
  // A copy would remove the same temporary folder a second time, possibly while the other object
  // still uses it.
  ContentRulesFolder(const ContentRulesFolder&) = delete;
  ContentRulesFolder& operator=(const ContentRulesFolder&) = delete;

  // Empty when no folder could be made.
  const std::string& path() const { return path_; }
  bool temporary() const { return temporary_; }

 private:
  // Set only in the constructor; empty means that no folder is available.
  std::string path_;
  bool temporary_ = false;
};

// A filter is a reference-counted boxed type, not a GObject, so GObjectRef does not fit and a
// unique_ptr with this deleter holds the reference instead.
struct ContentFilterUnref {
  void operator()(WebKitUserContentFilter* filter) const {
    webkit_user_content_filter_unref(filter);
  }
};
using ContentFilter = std::unique_ptr<WebKitUserContentFilter, ContentFilterUnref>;

// The compiled rules are named after their text, so a later start with the
// same rules loads what an earlier one compiled instead of compiling again.
std::string content_rules_identifier(std::string_view rules) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : rules) {
    // The cast keeps bytes above 127 from being sign-extended, which would flip the upper bits of
    // the hash and make the name depend on whether char is signed. The multiplication wraps at 64
    // bits, as the hash requires.
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  char name[64];
  // The name has a fixed length: 20 characters of prefix, a dash and 16 hexadecimal digits make
  // 37, well within the buffer. The digits are padded with zeros, so a small hash keeps the same
  // length.
  std::snprintf(name, sizeof name, "%s-%016llx", content_rules_name,
                static_cast<unsigned long long>(hash));
  return name;
}

// Result of one asynchronous store step. Use a fresh one for each step: run_store_step waits for
// `done`, so a value left true would end the wait at once. After a step either `filter` or `error`
// is set, and the receiver has to release it.
struct PendingFilter {
  bool done = false;
  WebKitUserContentFilter* filter = nullptr;
  GError* error = nullptr;
};

// Runs one step of the store, waiting on the main loop so the window stays
// alive meanwhile.
template <typename Start, typename Finish>
void run_store_step(Start start, Finish finish, PendingFilter& pending) {
  // Lives on this function's stack and is handed to the engine by address. That works because the
  // function does not return before the callback has set `done`.
  struct Step {
    Finish finish;
    PendingFilter& pending;
  } step{finish, pending};
  start(
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* step = static_cast<Step*>(data);
        step->pending.filter =
            step->finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &step->pending.error);
        step->pending.done = true;
      },
      &step);
  // Other sources of the main loop run during this wait, so program code can be entered again
  // before the step has finished. Callers should not rely on outside state staying unchanged
  // across it.
  iterate_main_loop_until([&pending] { return pending.done; });
}

// Compiled rules of earlier versions, left in the profile's store.
void remove_other_content_rules(WebKitUserContentFilterStore* store, std::string identifier) {
  webkit_user_content_filter_store_fetch_identifiers(
      store, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> keep(static_cast<std::string*>(data));
        auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
        gchar** identifiers =
            webkit_user_content_filter_store_fetch_identifiers_finish(store, result);
        if (identifiers == nullptr) return;
        for (gchar** name = identifiers; *name != nullptr; ++name) {
          // Compares text, not pointers: the left side is a std::string. With the current rules'
          // name and one older name in the store, just the older one is removed.
          if (*keep != *name) {
            webkit_user_content_filter_store_remove(
                store, *name, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer) {
                  // A file that cannot go now goes at a later start.
                  static_cast<void>(webkit_user_content_filter_store_remove_finish(
                      WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr));
                },
                nullptr);
          }
        }
        g_strfreev(identifiers);
      },
      new std::string(std::move(identifier)));
}

// Loads the rules from the profile's store if they are there, otherwise compiles and saves them.
// Needs the main loop's thread, since both steps wait on that loop. On success the caller owns the
// filter; on failure it gets the engine's message.
std::expected<ContentFilter, std::string> compile_content_rules(const WebViewSpec& spec) {
  // Declared before the store so that it is destroyed after it: a temporary folder is removed once
  // the store has been released.
  const ContentRulesFolder folder(spec);
  if (folder.path().empty()) return std::unexpected("no folder for the content rules");
  GObjectRef<WebKitUserContentFilterStore> store(
      webkit_user_content_filter_store_new(folder.path().c_str()));
  const std::string identifier = content_rules_identifier(spec.top_level_block_rules);
  PendingFilter loaded;
  // A temporary folder was created a moment ago and is empty, so trying to load from it would be a
  // wasted round.
  if (!folder.temporary()) {
    run_store_step(
        [&](GAsyncReadyCallback callback, gpointer data) {
          webkit_user_content_filter_store_load(store.get(), identifier.c_str(), nullptr, callback,
                                                data);
        },
        webkit_user_content_filter_store_load_finish, loaded);
    if (loaded.filter != nullptr) return ContentFilter(loaded.filter);
    // Not compiled yet, or by an engine whose format changed: compile again.
    if (loaded.error != nullptr) g_error_free(loaded.error);
  }
  PendingFilter compiled;
  GBytes* rules = g_bytes_new(spec.top_level_block_rules.data(), spec.top_level_block_rules.size());
  run_store_step(
      [&](GAsyncReadyCallback callback, gpointer data) {
        webkit_user_content_filter_store_save(store.get(), identifier.c_str(), rules, nullptr,
                                              callback, data);
      },
      webkit_user_content_filter_store_save_finish, compiled);
  g_bytes_unref(rules);
  if (compiled.filter == nullptr) return std::unexpected(take_error_message(compiled.error));
  // Runs only after a fresh compile, the one moment when the store may have gained a second set of
  // rules. A start that loads its rules returns earlier and skips the clean-up.
  if (!folder.temporary()) remove_other_content_rules(store.get(), identifier);
  return ContentFilter(compiled.filter);
}

std::vector<HttpHeader> request_headers(WebKitURISchemeRequest* request) {
  std::vector<HttpHeader> headers;
  SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
  if (soup_headers == nullptr) return headers;
  // The walk finishes before this call returns, so passing the address of the local vector is
  // fine. A name that occurs several times is visited once for each value and gives as many
  // entries, in order.
  soup_message_headers_foreach(
      soup_headers,
      +[](const char* name, const char* value, gpointer data) {
        static_cast<std::vector<HttpHeader>*>(data)->push_back({name, value});
      },
      &headers);
  return headers;
}

// Reads at most `limit` bytes; nothing when the body is longer.
std::optional<std::vector<std::uint8_t>> request_body(WebKitURISchemeRequest* request,
                                                      std::size_t limit) {
  std::vector<std::uint8_t> body;
  GObjectRef<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  // A request without a body has no stream; the result is then an empty body, not the nullopt that
  // stands for a body over the limit.
  if (!stream) return body;
  std::uint8_t buffer[16384];
  while (true) {
    gsize read = 0;
    // Blocks until the buffer is full or the stream ends, so a read shorter than the buffer means
    // the end.
    if (!g_input_stream_read_all(stream.get(), buffer, sizeof buffer, &read, nullptr, nullptr)) {
      break;
    }
    // Checked before the bytes are stored, so the result never grows past the limit. With a limit
    // of 20000, a body of 20000 is read as 16384 and then 3616 and accepted; a body of 20001
    // reaches 20001 on the second read and is refused.
    if (body.size() + read > limit) return std::nullopt;
    body.insert(body.end(), buffer, buffer + read);
    if (read < sizeof buffer) break;
  }
  return body;
}

// The failures of a top-level load that are the network's, by kind; nothing
// for the others (a load stopped for another, a scheme the engine cannot
// load), which keep the engine's own handling.
std::optional<LoadFailureKind> network_failure_kind(const GError& error) {
  if (error.domain == G_RESOLVER_ERROR) return LoadFailureKind::name_not_found;
  if (error.domain == G_TLS_ERROR) {
    return error.code == G_TLS_ERROR_BAD_CERTIFICATE ? LoadFailureKind::certificate
                                                     : LoadFailureKind::secure_connection;
  }
  if (error.domain == G_IO_ERROR) {
    switch (error.code) {
      case G_IO_ERROR_CANCELLED:
        // A cancelled load is not a network failure: the user or a newer navigation stopped it.
        return std::nullopt;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailureKind::refused;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailureKind::name_not_found;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return LoadFailureKind::unreachable;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailureKind::timed_out;
      // G_IO_ERROR_CONNECTION_CLOSED has the same value as BROKEN_PIPE, so a connection closed by
      // the server arrives here too.
      case G_IO_ERROR_BROKEN_PIPE:
      case G_IO_ERROR_NOT_CONNECTED:
        return LoadFailureKind::interrupted;
      default:
        return LoadFailureKind::other;
    }
  }
  // Other codes of this domain, such as a cancelled load or an unknown protocol, fall through to
  // nullopt.
  if (error.domain == WEBKIT_NETWORK_ERROR &&
      (error.code == WEBKIT_NETWORK_ERROR_FAILED || error.code == WEBKIT_NETWORK_ERROR_TRANSPORT)) {
    return LoadFailureKind::other;
  }
  return std::nullopt;
}

// Sends one answer to the engine; call it once for each request and on the main loop's thread. The
// body is copied into `bytes`, so `response` may go as soon as this returns.
void finish_request(WebKitURISchemeRequest* request, const PageProtocolResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : response.headers) {
    // Header names ignore case. The engine takes the content type from its own setter, so this
    // header is handed over there as well as in the list.
    if (g_ascii_strcasecmp(header.name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer, header.value.c_str());
    }
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  // Takes over the reference to `headers`, which is why they are not released here; `answer` is
  // released below.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

// One web view and its callbacks. It takes over the reference to `view` that create_gtk_web_view
// passes in. After the page closes the view the object lives on with `closed_` set: script,
// address and load calls then do nothing or return an empty string, and the owner still destroys
// the object as usual.
class GtkNativeWebView final : public NativeWebView {
 public:
  GtkNativeWebView(const WebViewSpec& spec, WebKitWebView* view, GtkWidget* window,
                   GtkOverlay* overlay, GtkBox* notice_area, WindowEventSink window_events,
                   const ShowItems& show_items)
      : view_(view),
        keys_(spec.browser_accelerator_keys ? std::make_unique<BrowserKeys>(window, overlay, view)
                                            : nullptr),
        zoom_lock_(spec.zoom_keys ? nullptr : std::make_unique<ZoomLock>(view)),
        requests_(std::make_unique<PageRequests>(window, notice_area, view, spec, show_items)),
        page_message_(spec.page_message),
        file_drop_(spec.file_drop ? std::make_unique<FileDropReporter>(GTK_WIDGET(view),
                                                                       std::move(window_events))
                                  : nullptr),
        navigation_(spec.navigation),
        page_load_(spec.page_load),
        title_changed_(spec.title_changed),
        web_process_ended_(spec.web_process_ended),
        load_failed_(spec.load_failed),
        protocols_(spec.page_protocols.begin(), spec.page_protocols.end()) {
    // Lets on_scheme_request get from the widget back to this object.
    g_object_set_data(G_OBJECT(view_.get()), web_view_data_key, this);
    connect("decide-policy", G_CALLBACK(&GtkNativeWebView::on_decide_policy));
    connect("load-failed", G_CALLBACK(&GtkNativeWebView::on_load_failed));
    connect("load-changed", G_CALLBACK(&GtkNativeWebView::on_load_changed));
    connect("close", G_CALLBACK(&GtkNativeWebView::on_close));
    // Connected only when there is a callback, so on_title can call it without a check. The same
    // holds for the web process and page message handlers below; the policy, load-failed and
    // load-changed handlers are connected regardless and test their callbacks themselves.
    if (title_changed_) connect("notify::title", G_CALLBACK(&GtkNativeWebView::on_title));
    if (web_process_ended_) {
      connect("web-process-terminated", G_CALLBACK(&GtkNativeWebView::on_web_process_terminated));
    }
    if (page_message_) {
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_.get());
      webkit_user_content_manager_register_script_message_handler(content, page_message_channel);
      connections_.emplace_back(
          content, g_signal_connect(content, "script-message-received::ipc",
                                    G_CALLBACK(&GtkNativeWebView::on_page_message), this));
    }
  }

  ~GtkNativeWebView() override {
    // Goes first, so that no signal calls into this object while its members are being destroyed.
    connections_.clear();
    if (view_) g_object_set_data(G_OBJECT(view_.get()), web_view_data_key, nullptr);
  }
  GtkNativeWebView(const GtkNativeWebView&) = delete;
  GtkNativeWebView& operator=(const GtkNativeWebView&) = delete;

  void evaluate_script(const std::string& script) override {
    if (closed_) return;
    // The length is passed along, so the text does not depend on a terminating zero. There is no
    // completion callback: the script's result and any exception it throws are not reported back.
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  std::string url() const override {
    if (closed_) return {};
    const gchar* uri = webkit_web_view_get_uri(view_.get());
    return uri != nullptr ? uri : "";
  }

  void load(const std::string& url) override {
    if (!closed_) webkit_web_view_load_uri(view_.get(), url.c_str());
  }

  // Without a base address the engine shows the page at about:blank.
  void show_own_page(const std::string& html) override {
    if (!closed_) webkit_web_view_load_html(view_.get(), html.c_str(), nullptr);
  }

  // The context's one handler per scheme hands each request to the web view
  // that made it.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    auto* self = static_cast<GtkNativeWebView*>(g_object_get_data(
        G_OBJECT(webkit_uri_scheme_request_get_web_view(request)), web_view_data_key));
    // With no object there is no map to search, so an empty iterator of the same type stands in.
    // The test below checks `self` first and therefore does not compare it.
    const auto handler = self != nullptr
                             ? self->protocols_.find(webkit_uri_scheme_request_get_scheme(request))
                             : decltype(self->protocols_)::iterator{};
    if (self == nullptr || handler == self->protocols_.end()) {
      // A view that shares the context but has no handler for this scheme ends up here. The
      // request still has to be finished, or the page would wait for it without end.
      GError* error =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page protocol");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // Both closures below share this reference, which keeps the request alive until the last of
    // them is gone. The shared_ptr makes it copyable, as std::function needs. Neither closure
    // holds `self`, so an answer may arrive after the web view has been destroyed.
    auto pending = std::make_shared<GObjectRef<WebKitURISchemeRequest>>(
        GObjectRef<WebKitURISchemeRequest>::take_new_reference(request));
    PageProtocolRequest incoming{
        .method = webkit_uri_scheme_request_get_http_method(request),
        .uri = webkit_uri_scheme_request_get_uri(request),
        .headers = request_headers(request),
        .read_body = [pending](std::size_t limit) { return request_body(pending->get(), limit); }};
    auto answered = std::make_shared<std::atomic<bool>>(false);
    handler->second(std::move(incoming), [pending, answered](PageProtocolResponse response) {
      // The first answer wins; the atomic exchange decides that even when two threads answer
      // together. A second finish on the same request would be an error in the engine.
      if (answered->exchange(true)) return;
      // An answer given on the loop's thread goes out at once: a round of the
      // loop would add its wait to every page call.
      if (g_main_context_is_owner(nullptr)) return finish_request(pending->get(), response);
      post_to_main_loop(
          [pending, response = std::move(response)] { finish_request(pending->get(), response); });
    });
  }

 private:
  void connect(const char* signal, GCallback callback) {
    connections_.emplace_back(view_.get(), g_signal_connect(view_.get(), signal, callback, this));
  }

  // Asks the program's navigation callback; without one everything is allowed. A missing address
  // is passed as an empty string. The callback can be asked several times about one address: an
  // allowed top-level page is checked at the navigation and again at its response.
  bool navigation_allowed(const char* uri, NavigationFrame frame, bool user_gesture) {
    return !navigation_ ||
           navigation_(
               {.url = uri != nullptr ? uri : "", .frame = frame, .user_gesture = user_gesture});
  }

  // Returning TRUE tells the engine that the decision has been made here by use or ignore; FALSE
  // leaves it to other handlers and then to the engine's default.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The engine does not say which frame navigates. The view's own
        // address already equals the request's for its top-level loads and
        // their redirects, never for a frame's.
        const NavigationFrame frame = g_strcmp0(webkit_web_view_get_uri(view), uri) == 0
                                          ? NavigationFrame::top_level
                                          : NavigationFrame::unknown;
        if (self->navigation_allowed(uri, frame,
                                     webkit_navigation_action_is_user_gesture(action))) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // No new-window handler: nothing opens.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // A backstop: a top-level document the rules refuse is never shown.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Images, scripts and framed documents are left to the engine's default; just the
        // top-level document is checked again.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (self->navigation_allowed(uri, NavigationFrame::top_level, false)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                 gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    // Returning TRUE keeps the engine from showing its own error page. Failures outside the policy
    // domain go to the program's callback when they have a kind, and its answer decides: true
    // means it has dealt with the failure.
    if (error->domain != WEBKIT_POLICY_ERROR) {
      const auto kind = network_failure_kind(*error);
      if (!kind || !self->load_failed_) return FALSE;
      return self->load_failed_({.url = failing_uri != nullptr ? failing_uri : "",
                                 .kind = *kind,
                                 .detail = error->message != nullptr ? error->message : ""})
                 ? TRUE
                 : FALSE;
    }
    if (error->code == content_blocker_error_code) {
      // A refused top-level load, stopped before its request left: the
      // policy hands it out now.
      self->navigation_allowed(failing_uri, NavigationFrame::top_level, false);
      return TRUE;
    }
    // Our own refusal: the window keeps the page it shows, without an error page.
    return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    if (!self->page_load_) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    // Reported at commit rather than at the engine's own start event, because redirects are over
    // by then and the address is that of the page that will be shown. The finished event also
    // follows a failed load.
    if (event == WEBKIT_LOAD_COMMITTED) self->page_load_(PageLoadEvent::started, uri ? uri : "");
    if (event == WEBKIT_LOAD_FINISHED) self->page_load_(PageLoadEvent::finished, uri ? uri : "");
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        return self->web_process_ended_(WebProcessEnd::crashed);
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return self->web_process_ended_(WebProcessEnd::exceeded_memory_limit);
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return self->web_process_ended_(WebProcessEnd::terminated_by_api);
    }
    // A reason added by a later engine: the process is gone all the same.
    self->web_process_ended_(WebProcessEnd::crashed);
  }

  // Also runs when the title is cleared; a null title is passed on as an empty string.
  static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    const gchar* title = webkit_web_view_get_title(view);
    static_cast<GtkNativeWebView*>(data)->title_changed_(title != nullptr ? title : "");
  }

  // Any frame can post here; what arrives is untrusted until the bridge has
  // checked the invoke key. Only strings are messages.
  static void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Numbers, objects and other values are dropped here without an answer to the page.
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text != nullptr ? text : "";
    g_free(text);
    // The address is that of the top-level page, whichever frame posted the message.
    self->page_message_(std::move(message), self->url());
  }

  // The page called window.close(): the web view goes, the window stays.
  static void on_close(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<GtkNativeWebView*>(data);
    // Set first, so that anything the following steps set off finds the object closed. The helpers
    // made for the view are released before the widget they work on is destroyed; `view_` keeps
    // its reference until the object itself goes.
    self->closed_ = true;
    self->connections_.clear();
    self->file_drop_.reset();
    self->keys_.reset();
    self->zoom_lock_.reset();
    gtk_widget_destroy(GTK_WIDGET(view));
  }

  // First member, so it is destroyed last: the helpers below were built with this view and may
  // still need it while they go.
  GObjectRef<WebKitWebView> view_;
  std::unique_ptr<BrowserKeys> keys_;
  std::unique_ptr<ZoomLock> zoom_lock_;
  // Kept after the page closes the view: downloads may still report.
  std::unique_ptr<PageRequests> requests_;
  std::function<void(std::string, std::string)> page_message_;
  std::unique_ptr<FileDropReporter> file_drop_;
  std::function<bool(const NavigationRequest&)> navigation_;
  std::function<void(PageLoadEvent, std::string_view)> page_load_;
  std::function<void(std::string_view)> title_changed_;
  std::function<void(WebProcessEnd)> web_process_ended_;
  std::function<bool(const LoadFailure&)> load_failed_;
  // Handlers by scheme. std::less<> lets find take the engine's C string without building a
  // std::string for each request.
  std::map<std::string, PageProtocolHandler, std::less<>> protocols_;
  std::vector<SignalConnection> connections_;
  // Set by on_close and not reset; the widget is destroyed from then on, so methods must check
  // this before they use it.
  bool closed_ = false;
};

}  // namespace

// Finds or creates the shared context for the spec's storage. The first spec for a key decides the
// context's proxy, languages, cache folder and tracking prevention; later specs with the same key
// add just their label and any new schemes.
ProfileRegistry::Profile& ProfileRegistry::profile_for(const WebViewSpec& spec) {
  std::lock_guard lock(mutex_);
  auto [found, created] = profiles_.try_emplace(
      Key{.private_mode = spec.private_mode,
          .data_folder = spec.private_mode ? std::nullopt : spec.data_folder});
  Profile& profile = found->second;
  if (created) {
    profile.context = GObjectRef<WebKitWebContext>(new_web_context(spec));
    PageRequests::prepare_context(profile.context.get(), spec);
  }
  profile.labels.insert(spec.label);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(profile.context.get());
  for (const auto& [scheme, handler] : spec.page_protocols) {
    // A scheme is registered once per context. If one view brings `app` and a second brings `app`
    // and `media`, the second registers just `media`; requests for `app` still reach the right
    // view, as on_scheme_request looks it up.
    if (!profile.schemes.insert(scheme).second) continue;
    webkit_web_context_register_uri_scheme(profile.context.get(), scheme.c_str(),
                                           &GtkNativeWebView::on_scheme_request, nullptr, nullptr);
    // Pages served over https may fetch it: not mixed content, and CORS-enabled.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  return profile;
}

std::expected<std::unique_ptr<NativeWebView>, std::string> create_gtk_web_view(
    NativeWindow& window, const WebViewSpec& spec, ProfileRegistry& profiles,
    const ShowItems& show_items) {
  ProfileRegistry::Profile& profile = profiles.profile_for(spec);
  GObjectRef<WebKitSettings> settings(new_settings(spec));
  GObjectRef<WebKitUserContentManager> content(new_content_manager(spec));
  // Done before any widget is made, so a failure leaves the window as it was. Compiling can run
  // the main loop for a while, which keeps the window responsive.
  if (!spec.top_level_block_rules.empty()) {
    auto rules = compile_content_rules(spec);
    if (!rules) return creation_failure(rules.error());
    // The manager takes its own reference to the filter; `rules` drops the first one at the end of
    // this block.
    webkit_user_content_manager_add_filter(content.get(), rules->get());
  }
  GObjectRef<WebKitWebsitePolicies> policies(webkit_website_policies_new_with_policies(
      "autoplay", spec.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr));

  // A new widget starts with a floating reference; sinking it gives a real one, which
  // GtkNativeWebView takes over below. The container adds its own. The context and policies can be
  // set only at construction.
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", profile.context.get(), "settings", settings.get(),
      "user-content-manager", content.get(), "website-policies", policies.get(), nullptr)));
  // Set before the view is shown, so the first frame already has this colour instead of the
  // engine's white.
  if (spec.background) {
    const GdkRGBA colour = gdk_colour(*spec.background);
    webkit_web_view_set_background_color(view, &colour);
  }
  // Notices above the page; the find bar floats over it.
  GtkWidget* container = window_widget(window);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* notice_area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  // The notice area takes no more than its content's height, so it uses no room while empty; the
  // overlay with the page expands into the rest.
  gtk_box_pack_start(GTK_BOX(column), notice_area, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(container), column);
  gtk_widget_show(column);
  gtk_widget_show(notice_area);
  gtk_widget_show(overlay);
  // Connects the signal handlers, so it has to come before the load below: otherwise the first
  // navigation would pass without the policy callback and its early events would be missed.
  auto web_view =
      std::make_unique<GtkNativeWebView>(spec, view, container, GTK_OVERLAY(overlay),
                                         GTK_BOX(notice_area), window_events(window), show_items);
  // The surrounding boxes are shown in any case; only the view follows the spec, so a hidden view
  // can be shown later on its own.
  if (spec.visible) gtk_widget_show(GTK_WIDGET(view));
  if (spec.focused) gtk_widget_grab_focus(GTK_WIDGET(view));
  // Without an address the view stays blank until load or show_own_page is called.
  if (spec.address) webkit_web_view_load_uri(view, spec.address->c_str());
  return web_view;
}

}  // namespace quorvane::platform::gtk
