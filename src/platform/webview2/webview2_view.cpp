/*
 * Hosts WebView2 in a child window of the application window. create_webview2_view builds a
 * WebView2View, whose create() makes the container, the environment and the controller in turn,
 * then applies the settings, subscribes the events, adds the scripts and loads the first address.
 * After that WebView2's events become callbacks of the spec, and follow_procedure passes on the
 * window's size, moves, focus and end. When the browser process ends, make_again() releases these
 * objects and creates them anew, while kept_ holds the program's calls.
 */
#include "platform/webview2/webview2_view.hpp"

#include <WebView2.h>
#include <commctrl.h>
#include <ole2.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/webview2/com_handler.hpp"
#include "platform/webview2/com_ref.hpp"
#include "platform/webview2/environment_options.hpp"
#include "platform/webview2/file_drop_target.hpp"
#include "platform/webview2/kept_calls.hpp"
#include "platform/webview2/webview2_values.hpp"
#include "platform/win32/webview2_loader.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform::webview2 {
namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed);

constexpr wchar_t container_class[] = L"HOST_WEBVIEW";
// Which of the window's subclasses is ours.
constexpr UINT_PTR follow_window_subclass = 0x464;

std::unexpected<std::string> creation_failure(const std::string& detail) {
  return std::unexpected("failed to create webview: " + detail);
}

std::unexpected<std::string> webview2_failure(HRESULT result) {
  return creation_failure("WebView2 error: " + win32::hresult_text(result));
}

// A string WebView2 handed out, which is ours to free.
std::string take_text(LPWSTR text) {
  // Null gives an empty string. Otherwise the text is converted before it is freed, so the result
  // owns its memory and the caller must not use the pointer again.
  if (text == nullptr) return {};
  std::string converted = utf8_from_wide(text);
  CoTaskMemFree(text);
  return converted;
}

template <typename Interface, const IID& iid>
ComRef<Interface> handler(typename ComHandler<Interface, iid>::Function function) {
  return ComHandler<Interface, iid>::make(std::move(function));
}

// Dispatches the thread's messages until `done`: WebView2's completions
// arrive as messages. Fails when the window goes or the loop is told to
// quit meanwhile (the quit is posted again for the loop).
std::expected<void, std::string> dispatch_messages_until(const bool& done, HWND window) {
  MSG message;
  // done refers to a flag that a completion sets from inside DispatchMessageW, so the loop sees
  // the change at its next test. The caller must keep the flag's owner alive until this returns.
  // If the flag is set already, no message is taken.
  while (!done) {
    // Tested before each wait: with the window gone the completion may not come, and GetMessageW
    // could block for good.
    if (!IsWindow(window)) return creation_failure("the window was destroyed");
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // GetMessageW has taken WM_QUIT off the queue, so it is posted again with its exit code for
      // the program's outer loop: a quit with code 3 arrives there as 3.
      PostQuitMessage(static_cast<int>(message.wParam));
      return creation_failure("the event loop was told to quit");
    }
    if (got == -1) return creation_failure(os_error_text(static_cast<int>(GetLastError())));
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return {};
}

// What a WebView2 completion handler reports. Shared with the handler: a
// creation given up on (its window destroyed meanwhile) may still be
// completed later.
template <typename Value>
struct Completion {
  bool done = false;
  HRESULT outcome = E_FAIL;
  Value value;
};

// OLE (for the drop targets, and COM for WebView2) on this thread while it lives.
class OleSession {
 public:
  OleSession() : result_(OleInitialize(nullptr)) {}
  ~OleSession() {
    // Each successful OleInitialize needs one OleUninitialize. S_FALSE, given when the thread had
    // OLE already, counts as success and is balanced too; a failed start must not be.
    if (SUCCEEDED(result_)) OleUninitialize();
  }
  OleSession(const OleSession&) = delete;
  OleSession& operator=(const OleSession&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

// The web view's own child window, the controller's parent: the page's
// window.close() destroys it and leaves the application window. The focus
// it is given goes on to WebView2's window inside it.
LRESULT CALLBACK container_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETFOCUS) {
    // Without a child window, as before the controller exists, the focus stays on the container.
    if (HWND inner = GetWindow(window, GW_CHILD)) SetFocus(inner);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::expected<HWND, std::string> create_container(HWND parent, bool visible) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = container_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = container_class;
  // Registered already by an earlier web view: that one serves.
  RegisterClassExW(&window_class);
  RECT client{};
  GetClientRect(parent, &client);
  HWND container = CreateWindowExW(0, container_class, L"",
                                   WS_CHILD | WS_CLIPCHILDREN | (visible ? WS_VISIBLE : 0), 0, 0,
                                   client.right - client.left, client.bottom - client.top, parent,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
  // The system's error alone, as for any window that cannot be made.
  if (container == nullptr) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  SetWindowPos(container, HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  return container;
}

// A request waiting for its page protocol's answer.
struct PendingRequest {
  ComRef<ICoreWebView2WebResourceRequestedEventArgs> args;
  ComRef<ICoreWebView2Deferral> deferral;
  // Null for a request without a body.
  ComRef<IStream> body;
};

// At most `limit` bytes; nothing when the body is longer or cannot be read.
std::optional<std::vector<std::uint8_t>> read_stream(IStream* stream, std::size_t limit) {
  std::vector<std::uint8_t> body;
  std::uint8_t buffer[16384];
  while (true) {
    ULONG read = 0;
    const HRESULT result = stream->Read(buffer, sizeof buffer, &read);
    if (FAILED(result)) return std::nullopt;
    // Checked before the bytes are added, so body never outgrows the limit. With a limit of 20000,
    // a first read of 16384 fits and a second of 5000 would make 21384, which gives nothing at all
    // rather than a cut body.
    if (body.size() + read > limit) return std::nullopt;
    body.insert(body.end(), buffer, buffer + read);
    if (result == S_FALSE || read == 0) return body;
  }
}

std::vector<HttpHeader> request_headers(ICoreWebView2WebResourceRequest* request) {
  std::vector<HttpHeader> headers;
  ComRef<ICoreWebView2HttpRequestHeaders> collection;
  ComRef<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (FAILED(request->get_Headers(collection.put())) ||
      FAILED(collection->GetIterator(iterator.put()))) {
    return headers;
  }
  BOOL more = FALSE;
  while (SUCCEEDED(iterator->get_HasCurrentHeader(&more)) && more) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    if (SUCCEEDED(iterator->GetCurrentHeader(&name, &value))) {
      headers.push_back({take_text(name), take_text(value)});
    }
    if (FAILED(iterator->MoveNext(&more)) || !more) break;
  }
  return headers;
}

// The WebView2 side can go while this object lives on: release() empties it after the page's
// window.close(), when the window is destroyed, and before make_again() builds it anew. The public
// methods therefore look at kept_ and view_ before they touch WebView2.
class WebView2View final : public NativeWebView {
 public:
  // Starts OLE through ole_ and stores the arguments; windows and WebView2 objects are left to
  // create(), which can report an error. It must run on the loop's thread, since loop_thread_ is
  // taken here.
  WebView2View(HWND parent, const WebViewSpec& spec, WindowEventSink window_events,
               PostToLoop post_to_loop)
      : parent_(parent),
        spec_(spec),
        window_events_(std::move(window_events)),
        post_to_loop_(std::move(post_to_loop)),
        loop_thread_(GetCurrentThreadId()),
        alive_(std::make_shared<WebView2View*>(this)) {
    for (const auto& [name, protocol_handler] : spec_.page_protocols) {
      protocol_names_.push_back(name);
    }
  }

  // alive_ is cleared before release(), so a posted task that runs later finds null and leaves the
  // view alone.
  ~WebView2View() override {
    *alive_ = nullptr;
    release();
  }
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  // Starts loading `first_address`, when given, once the view exists.
  std::expected<void, std::string> create(const std::optional<std::string>& first_address) {
    if (FAILED(ole_.result())) {
      return creation_failure("OLE could not start on the window's thread: " +
                              win32::hresult_text(ole_.result()));
    }
    auto container = create_container(parent_, spec_.visible);
    if (!container) return std::unexpected(container.error());
    container_ = *container;
    // The order follows what each step needs: the environment makes the controller, the controller
    // sits in container_ and gives view_, and view_ takes the settings, events and scripts. A
    // failure returns at once and leaves what was made to release(), called by make_again() or the
    // destructor.
    if (auto made = create_environment(); !made) return made;
    if (auto made = create_controller(); !made) return made;
    HRESULT result = controller_->get_CoreWebView2(view_.put());
    if (FAILED(result)) return webview2_failure(result);
    // These three steps come before the first Navigate so that the first page is already under
    // them; a script added later would miss its document.
    if (auto configured = configure(); !configured) return configured;
    if (auto subscribed = subscribe_events(); !subscribed) return subscribed;
    if (auto added = add_scripts(); !added) return added;
    if (first_address) {
      result = view_->Navigate(wide_from_utf8(*first_address).c_str());
      if (FAILED(result)) return webview2_failure(result);
    }
    follow_window();
    if (spec_.file_drop) {
      if (auto controller4 =
              controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
        // Turns off WebView2's own handling of outside drops, which leaves them to the targets
        // registered below.
        result = controller4->put_AllowExternalDrop(FALSE);
        if (FAILED(result)) return webview2_failure(result);
      }
      // Must come after create_controller(): FileDropTargets takes the child windows that exist at
      // this moment, and WebView2's are inside container_ only by then.
      file_drop_ = std::make_unique<FileDropTargets>(container_, window_events_);
    }
    // The window may have been resized while create() dispatched messages, before follow_window()
    // began to listen, so the size is read here once more.
    fit_to_window();
    return subscribe_focus();
  }

  void evaluate_script(const std::string& script) override {
    if (kept_.keep(KeptScript{script}) || !view_) return;
    // The result is not awaited; the SDK does not mark the handler optional.
    view_->ExecuteScript(
        wide_from_utf8(script).c_str(),
        handler<ICoreWebView2ExecuteScriptCompletedHandler,
                IID_ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) {
          return S_OK;
        }).get());
  }

  // The last address WebView2 gave while it could.
  std::string url() const override {
    // view_ may belong to the ended browser while calls are kept, so kept_ answers instead.
    if (kept_.keeping()) return kept_.url();
    LPWSTR source = nullptr;
    // Each successful read refreshes last_url_, which is what the program gets once view_ is gone
    // or get_Source fails. Before the first successful read it is empty.
    if (view_ && SUCCEEDED(view_->get_Source(&source))) last_url_ = take_text(source);
    return last_url_;
  }

  void load(const std::string& url) override {
    if (kept_.keep(KeptLoad{url})) return;
    if (view_) view_->Navigate(wide_from_utf8(url).c_str());
  }

  // WebView2 shows a page from text at about:blank.
  void show_own_page(const std::string& html) override {
    if (kept_.keep(KeptOwnPage{html})) return;
    if (view_) view_->NavigateToString(wide_from_utf8(html).c_str());
  }

 private:
  std::expected<void, std::string> create_environment() {
    const auto create = win32::webview2_loader_export(win32::loader_beside_program(),
                                                      "CreateCoreWebView2EnvironmentWithOptions");
    if (!create) return creation_failure(create.error());
    const auto options = make_environment_options({
        .browser_arguments = wide_from_utf8(spec_.browser_arguments),
        .language = wide_from_utf8(spec_.language),
        .tracking_prevention = spec_.tracking_prevention,
    });
    const auto state = std::make_shared<Completion<ComRef<ICoreWebView2Environment>>>();
    const auto completed = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [state](HRESULT result, ICoreWebView2Environment* environment) {
          state->outcome = result;
          // The environment is only lent to the handler, hence share(), which adds a reference,
          // and not adopt().
          state->value = ComRef<ICoreWebView2Environment>::share(environment);
          state->done = true;
          return S_OK;
        });
    // A named variable, because its c_str() must stay good through the call below. Without a data
    // folder a null pointer is passed, not an empty string, which leaves the choice to WebView2.
    const std::wstring folder = spec_.data_folder ? spec_.data_folder->native() : std::wstring();
    const HRESULT started = reinterpret_cast<CreateEnvironment>(*create)(
        nullptr, spec_.data_folder ? folder.c_str() : nullptr, options.get(), completed.get());
    if (FAILED(started)) return webview2_failure(started);
    if (auto waited = dispatch_messages_until(state->done, parent_); !waited) return waited;
    if (FAILED(state->outcome)) return webview2_failure(state->outcome);
    environment_ = std::move(state->value);
    if (!environment_) return creation_failure("WebView2 gave no environment");
    return {};
  }

  std::expected<void, std::string> create_controller() {
    const auto state = std::make_shared<Completion<ComRef<ICoreWebView2Controller>>>();
    const auto completed = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [state](HRESULT result, ICoreWebView2Controller* controller) {
          state->outcome = result;
          state->value = ComRef<ICoreWebView2Controller>::share(controller);
          state->done = true;
          return S_OK;
        });
    HRESULT started = E_FAIL;
    // Options at creation need ICoreWebView2Environment10; a runtime without it gets its
    // controller from the plain call in the else branch.
    if (auto environment10 =
            environment_.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10)) {
      ComRef<ICoreWebView2ControllerOptions> options;
      HRESULT result = environment10->CreateCoreWebView2ControllerOptions(options.put());
      if (FAILED(result)) return webview2_failure(result);
      // Set before the controller exists, so that the colour holds from the first paint.
      // configure() sets it again, which serves runtimes without ICoreWebView2ControllerOptions3.
      if (spec_.background) {
        if (auto options3 = options.query<ICoreWebView2ControllerOptions3>(
                IID_ICoreWebView2ControllerOptions3)) {
          result = options3->put_DefaultBackgroundColor(background_colour(*spec_.background));
          if (FAILED(result)) return webview2_failure(result);
        }
      }
      result = options->put_IsInPrivateModeEnabled(spec_.private_mode ? TRUE : FALSE);
      if (FAILED(result)) return webview2_failure(result);
      started = environment10->CreateCoreWebView2ControllerWithOptions(container_, options.get(),
                                                                       completed.get());
    } else {
      started = environment_->CreateCoreWebView2Controller(container_, completed.get());
    }
    if (FAILED(started)) return webview2_failure(started);
    if (auto waited = dispatch_messages_until(state->done, parent_); !waited) return waited;
    if (FAILED(state->outcome)) return webview2_failure(state->outcome);
    controller_ = std::move(state->value);
    if (!controller_) return creation_failure("WebView2 gave no controller");
    return {};
  }

  std::expected<void, std::string> configure() {
    const auto check = [](HRESULT result) -> std::expected<void, std::string> {
      if (FAILED(result)) return webview2_failure(result);
      return {};
    };
    if (spec_.background) {
      if (auto controller2 =
              controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        if (auto set = check(
                controller2->put_DefaultBackgroundColor(background_colour(*spec_.background)));
            !set) {
          return set;
        }
      }
    }
    ComRef<ICoreWebView2Settings> settings;
    if (auto got = check(view_->get_Settings(settings.put())); !got) return got;
    // The list is built before the loop starts, so the five calls are all made, and the first
    // failure in this order is the one returned.
    for (const HRESULT result : {
             settings->put_IsStatusBarEnabled(FALSE),
             settings->put_AreDefaultContextMenusEnabled(spec_.default_context_menus),
             settings->put_IsZoomControlEnabled(spec_.zoom_keys),
             settings->put_AreDevToolsEnabled(spec_.developer_tools),
             settings->put_IsScriptEnabled(spec_.scripts_enabled),
         }) {
      if (auto set = check(result); !set) return set;
    }
    if (spec_.user_agent) {
      // The numbered settings interfaces came with later runtimes. Where one is missing, query()
      // gives an empty reference and the setting stays at the runtime's default without an error;
      // a failing call on one that exists still stops the creation.
      if (auto settings2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2)) {
        if (auto set = check(settings2->put_UserAgent(wide_from_utf8(*spec_.user_agent).c_str()));
            !set) {
          return set;
        }
      }
    }
    if (!spec_.browser_accelerator_keys) {
      if (auto settings3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        if (auto set = check(settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE)); !set) {
          return set;
        }
      }
    }
    if (auto settings5 = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
      if (auto set = check(settings5->put_IsPinchZoomEnabled(spec_.zoom_keys)); !set) return set;
    }
    if (auto settings6 = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
      if (auto set = check(settings6->put_IsSwipeNavigationEnabled(spec_.swipe_navigation)); !set) {
        return set;
      }
    }
    if (auto settings9 = settings.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9)) {
      if (auto set = check(settings9->put_IsNonClientRegionSupportEnabled(TRUE)); !set) return set;
    }
    return {};
  }

  // Keeps the subscription until the view lets go of WebView2.
  template <typename Source, typename Handler>
  std::expected<void, std::string> subscribe(
      const ComRef<Source>& source,
      HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
      HRESULT (STDMETHODCALLTYPE Source::*remove)(EventRegistrationToken),
      const ComRef<Handler>& event_handler) {
    EventRegistrationToken token{};
    const HRESULT result = (source.get()->*add)(event_handler.get(), &token);
    if (FAILED(result)) return webview2_failure(result);
    // The closure holds its own reference on source, so the removal works even when the caller's
    // ComRef was a local, as view4 is in subscribe_events(). It is stored only after a successful
    // add, when token is valid.
    subscriptions_.push_back([source, remove, token] { (source.get()->*remove)(token); });
    return {};
  }

  // The handlers capture a bare this, which holds because release(), called by the destructor too,
  // removes the subscriptions first. title_changed, web_process_ended, page_message and
  // download_destination are subscribed for only when the spec has them, so their handlers call
  // them without a test.
  std::expected<void, std::string> subscribe_events() {
    using View = ICoreWebView2;
    // The page's window.close(): the web view goes, the window stays. Not
    // from inside WebView2's own event.
    if (auto subscribed =
            subscribe(view_, &View::add_WindowCloseRequested, &View::remove_WindowCloseRequested,
                      handler<ICoreWebView2WindowCloseRequestedEventHandler,
                              IID_ICoreWebView2WindowCloseRequestedEventHandler>(
                          [this](ICoreWebView2*, IUnknown*) {
                            // release() drops the subscriptions, this running handler among them,
                            // and closes the controller, so it is posted and not called here.
                            later([](WebView2View& self) { self.release(); });
                            return S_OK;
                          }));
        !subscribed) {
      return subscribed;
    }
    if (spec_.title_changed) {
      if (auto subscribed =
              subscribe(view_, &View::add_DocumentTitleChanged, &View::remove_DocumentTitleChanged,
                        handler<ICoreWebView2DocumentTitleChangedEventHandler,
                                IID_ICoreWebView2DocumentTitleChangedEventHandler>(
                            [this](ICoreWebView2* sender, IUnknown*) {
                              LPWSTR title = nullptr;
                              if (SUCCEEDED(sender->get_DocumentTitle(&title))) {
                                spec_.title_changed(take_text(title));
                              }
                              return S_OK;
                            }));
          !subscribed) {
        return subscribed;
      }
    }
    if (auto subscribed =
            subscribe(view_, &View::add_ContentLoading, &View::remove_ContentLoading,
                      handler<ICoreWebView2ContentLoadingEventHandler,
                              IID_ICoreWebView2ContentLoadingEventHandler>(
                          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                            if (spec_.page_load) spec_.page_load(PageLoadEvent::started, url());
                            return S_OK;
                          }));
        !subscribed) {
      return subscribed;
    }
    if (auto subscribed =
            subscribe(view_, &View::add_NavigationCompleted, &View::remove_NavigationCompleted,
                      handler<ICoreWebView2NavigationCompletedEventHandler,
                              IID_ICoreWebView2NavigationCompletedEventHandler>(
                          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                            on_navigation_completed(args);
                            return S_OK;
                          }));
        !subscribed) {
      return subscribed;
    }
    // Top-level navigations only: frames load what they like.
    if (auto subscribed =
            subscribe(view_, &View::add_NavigationStarting, &View::remove_NavigationStarting,
                      handler<ICoreWebView2NavigationStartingEventHandler,
                              IID_ICoreWebView2NavigationStartingEventHandler>(
                          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                            on_navigation_starting(args);
                            return S_OK;
                          }));
        !subscribed) {
      return subscribed;
    }
    // No new-window handler: nothing opens, whatever the page asked for.
    if (auto subscribed =
            subscribe(view_, &View::add_NewWindowRequested, &View::remove_NewWindowRequested,
                      handler<ICoreWebView2NewWindowRequestedEventHandler,
                              IID_ICoreWebView2NewWindowRequestedEventHandler>(
                          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                            args->put_Handled(TRUE);
                            return S_OK;
                          }));
        !subscribed) {
      return subscribed;
    }
    if (spec_.web_process_ended) {
      if (auto subscribed =
              subscribe(view_, &View::add_ProcessFailed, &View::remove_ProcessFailed,
                        handler<ICoreWebView2ProcessFailedEventHandler,
                                IID_ICoreWebView2ProcessFailedEventHandler>(
                            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                              on_process_failed(args);
                              return S_OK;
                            }));
          !subscribed) {
        return subscribed;
      }
    }
    if (spec_.page_message) {
      if (auto subscribed =
              subscribe(view_, &View::add_WebMessageReceived, &View::remove_WebMessageReceived,
                        handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler>(
                            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                              // Only strings are messages.
                              LPWSTR source = nullptr;
                              LPWSTR message = nullptr;
                              if (FAILED(args->get_Source(&source))) return S_OK;
                              std::string page_url = take_text(source);
                              if (FAILED(args->TryGetWebMessageAsString(&message))) return S_OK;
                              spec_.page_message(take_text(message), std::move(page_url));
                              return S_OK;
                            }));
          !subscribed) {
        return subscribed;
      }
    }
    if (spec_.download_destination) {
      if (auto view4 = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        if (auto subscribed =
                subscribe(view4, &ICoreWebView2_4::add_DownloadStarting,
                          &ICoreWebView2_4::remove_DownloadStarting,
                          handler<ICoreWebView2DownloadStartingEventHandler,
                                  IID_ICoreWebView2DownloadStartingEventHandler>(
                              [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                on_download_starting(args);
                                return S_OK;
                              }));
            !subscribed) {
          return subscribed;
        }
      }
    }
    if (auto registered = register_page_protocols(); !registered) return registered;
    return subscribe(view_, &View::add_PermissionRequested, &View::remove_PermissionRequested,
                     handler<ICoreWebView2PermissionRequestedEventHandler,
                             IID_ICoreWebView2PermissionRequestedEventHandler>(
                         [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                           on_permission_requested(args);
                           return S_OK;
                         }));
  }

  // One subscription serves every protocol, each under its own origin.
  std::expected<void, std::string> register_page_protocols() {
    if (protocol_names_.empty()) return {};
    // The newer call also matches requests from shared and service workers; the older filter is
    // the fallback.
    const auto view22 = view_.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
    for (const auto& name : protocol_names_) {
      // The star takes in whatever follows the origin, so one filter covers each path and query of
      // that protocol.
      const std::wstring filter = wide_from_utf8(page_protocol_origin(name) + "*");
      const HRESULT result = view22 ? view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                                          filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                                    : view_->AddWebResourceRequestedFilter(
                                          filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      if (FAILED(result)) return webview2_failure(result);
    }
    using View = ICoreWebView2;
    return subscribe(view_, &View::add_WebResourceRequested, &View::remove_WebResourceRequested,
                     handler<ICoreWebView2WebResourceRequestedEventHandler,
                             IID_ICoreWebView2WebResourceRequestedEventHandler>(
                         [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                           on_page_protocol_request(args);
                           return S_OK;
                         }));
  }

  std::expected<void, std::string> add_scripts() {
    for (const auto& script : spec_.scripts) {
      const auto state = std::make_shared<Completion<std::monostate>>();
      const auto completed =
          handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                  IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
              [state](HRESULT result, LPCWSTR) {
                state->outcome = result;
                state->done = true;
                return S_OK;
              });
      // WebView2 runs these in each new top-level document; it takes no
      // frame choice.
      const HRESULT started = view_->AddScriptToExecuteOnDocumentCreated(
          wide_from_utf8(script.source).c_str(), completed.get());
      if (FAILED(started)) return webview2_failure(started);
      if (auto waited = dispatch_messages_until(state->done, parent_); !waited) return waited;
      if (FAILED(state->outcome)) return webview2_failure(state->outcome);
    }
    return {};
  }

  std::expected<void, std::string> subscribe_focus() {
    using Controller = ICoreWebView2Controller;
    const auto focus_report = [this](bool focused) {
      return handler<ICoreWebView2FocusChangedEventHandler,
                     IID_ICoreWebView2FocusChangedEventHandler>(
          [this, focused](ICoreWebView2Controller*, IUnknown*) {
            // Reported once per change, as the window's own focus would be.
            if (std::exchange(page_focused_, focused) != focused) {
              // page_focused_ starts false: GotFocus twice in a row reports one gain, and a
              // LostFocus before the first GotFocus reports nothing.
              window_events_(window_event::Focused{.focused = focused});
            }
            return S_OK;
          });
    };
    if (auto subscribed = subscribe(controller_, &Controller::add_GotFocus,
                                    &Controller::remove_GotFocus, focus_report(true));
        !subscribed) {
      return subscribed;
    }
    return subscribe(controller_, &Controller::add_LostFocus, &Controller::remove_LostFocus,
                     focus_report(false));
  }

  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    // An address that cannot be read proceeds.
    if (FAILED(args->get_Uri(&uri))) return;
    std::string address = take_text(uri);
    UINT64 id = 0;
    // Kept by id because on_navigation_completed() asks for the id and not an address, and url()
    // may by then name another page. A redirect raises this event again under the same id and
    // replaces the address.
    if (SUCCEEDED(args->get_NavigationId(&id))) navigations_[id] = address;
    if (!spec_.navigation) return;
    BOOL user_initiated = FALSE;
    args->get_IsUserInitiated(&user_initiated);
    const bool allowed = spec_.navigation({.url = address,
                                           .frame = NavigationFrame::top_level,
                                           .user_gesture = user_initiated != FALSE});
    args->put_Cancel(allowed ? FALSE : TRUE);
  }

  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    std::string address;
    if (SUCCEEDED(args->get_NavigationId(&id))) {
      // Taken out of the map as it is read, so the entry does not outlive its navigation.
      if (const auto started = navigations_.find(id); started != navigations_.end()) {
        address = std::move(started->second);
        navigations_.erase(started);
      }
    }
    // The initial TRUE and the order of the tests mean that load_failed is called only when
    // WebView2 has said that the load failed and has given a status.
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (spec_.load_failed && SUCCEEDED(args->get_IsSuccess(&success)) && !success &&
        SUCCEEDED(args->get_WebErrorStatus(&status))) {
      if (const auto kind = load_failure_kind(status)) {
        // The runtime shows its own error page; the program's may replace it.
        spec_.load_failed(
            {.url = address.empty() ? url() : address,
             .kind = *kind,
             .detail = "WebView2 web error status " + std::to_string(static_cast<int>(status))});
      }
    }
    // Reported for failed loads as well, after load_failed, so the program hears of the failure
    // first.
    if (spec_.page_load) spec_.page_load(PageLoadEvent::finished, url());
  }

  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return;
    // Stays empty when the runtime lacks ICoreWebView2ProcessFailedEventArgs2 or gives no reason;
    // web_process_end() then takes the end of a page or browser process for a crash.
    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
    if (auto args2 = ComRef<ICoreWebView2ProcessFailedEventArgs>::share(args)
                         .query<ICoreWebView2ProcessFailedEventArgs2>(
                             IID_ICoreWebView2ProcessFailedEventArgs2)) {
      COREWEBVIEW2_PROCESS_FAILED_REASON given{};
      if (SUCCEEDED(args2->get_Reason(&given))) reason = given;
    }
    // The browser took the environment and the controller with it: the
    // view is made again, once this event has returned. What the program
    // asks meanwhile, its page coming back among it, waits for the new one.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && kept_.start(url())) {
      // kept_ is started before the callback below runs, so a load() made in that callback is
      // queued and not sent to the ended browser. start() gives false while keeping, so a second
      // event posts no second make_again().
      later([](WebView2View& self) { self.make_again(); });
    }
    if (const auto end = web_process_end(kind, reason)) spec_.web_process_ended(*end);
  }

  // Without a page of its own: the program says what the new view loads.
  void make_again() {
    // Clears the old objects first, since create() fills the same members again. kept_ is not
    // touched and goes on keeping.
    release();
    // A window destroyed meanwhile took the view with it.
    if (!IsWindow(parent_)) {
      kept_.stop();
      return;
    }
    // create() dispatches messages while it waits, so the program may call load() in the meantime;
    // kept_ is still keeping and queues it.
    const auto made = create(std::nullopt);
    // Stopped whether or not create() worked, and before the replay: while keeping, the load()
    // below would only put its call back in the queue.
    const std::vector<KeptCall> calls = kept_.stop();
    if (!made) {
      release();
      // Unless the window went while WebView2 worked: that is no failure.
      if (IsWindow(parent_)) {
        std::fprintf(stderr,
                     "quorvane: WebView2's browser process ended, and the web view could not be "
                     "made again, so it stays empty: %s\n",
                     made.error().c_str());
      }
      return;
    }
    // Replayed in the order asked: with a load kept first and a script after it, the navigation is
    // started and then the script is sent. A call holds one alternative, so just one of the three
    // tests matches.
    for (const KeptCall& call : calls) {
      if (const auto* kept_load = std::get_if<KeptLoad>(&call)) load(kept_load->url);
      if (const auto* own_page = std::get_if<KeptOwnPage>(&call)) show_own_page(own_page->html);
      if (const auto* script = std::get_if<KeptScript>(&call)) evaluate_script(script->script);
    }
  }

  // The download goes where the program names it, in the folder WebView2
  // proposes; WebView2 still shows it in its own list of downloads.
  void on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    LPWSTR proposed = nullptr;
    if (FAILED(args->get_ResultFilePath(&proposed)) || proposed == nullptr) return;
    const std::filesystem::path path{std::wstring(proposed)};
    CoTaskMemFree(proposed);
    // For C:\Downloads\report.pdf the callback gets the folder C:\Downloads and the name
    // report.pdf as UTF-8. The path it returns is used in full, so it must include the folder.
    const std::filesystem::path destination =
        spec_.download_destination(path.parent_path(), utf8_from_wide(path.filename().native()));
    args->put_ResultFilePath(destination.c_str());
  }

  void on_permission_requested(ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND engine_kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    if (FAILED(args->get_PermissionKind(&engine_kind))) return;
    // Granted from the spec alone, ahead of the permissions test, so it works without a memory of
    // answers and is not recorded there.
    if (spec_.clipboard_read && engine_kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
      return;
    }
    // Without a memory of the user's answers, nothing is asked.
    if (!spec_.permissions) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    // The program's own memory of the answers is the only one: the
    // runtime keeps none of its own that forgetting a site would miss.
    if (auto args3 = ComRef<ICoreWebView2PermissionRequestedEventArgs>::share(args)
                         .query<ICoreWebView2PermissionRequestedEventArgs3>(
                             IID_ICoreWebView2PermissionRequestedEventArgs3)) {
      args3->put_SavesInProfile(FALSE);
    }
    const auto kind = permission_kind(engine_kind);
    if (!kind) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    LPWSTR requester = nullptr;
    const std::string asking = SUCCEEDED(args->get_Uri(&requester)) ? take_text(requester) : "";
    const std::string page = url();
    PermissionRequest request{.kinds = {*kind}, .page_url = page};
    // The asker is listed as a frame only when its address differs from the page's; when the two
    // are equal, the page alone is named.
    if (!asking.empty() && asking != page) request.frame_urls.push_back(asking);
    const PermissionDecision decision = spec_.permissions->decide(request);
    switch (decision.outcome) {
      case PermissionDecision::Outcome::allow:
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        return;
      case PermissionDecision::Outcome::deny:
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        return;
      case PermissionDecision::Outcome::ask:
        break;
    }
    // Asked once this event has returned; WebView2 waits for the deferral.
    ComRef<ICoreWebView2Deferral> deferral;
    // Without a deferral, WebView2 would take the state as it stands when this event returns,
    // before the user could answer.
    if (FAILED(args->GetDeferral(deferral.put()))) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      return;
    }
    // held adds a reference because args is only lent for the event. The decision is copied in
    // too, so that the answer is remembered against the one that raised the question.
    later([held = ComRef<ICoreWebView2PermissionRequestedEventArgs>::share(args), deferral,
           decision](WebView2View& self) {
      const std::optional<bool> answer = self.ask(decision.question);
      // Closing the prompt is no answer to remember, and no permission.
      if (answer) self.spec_.permissions->remember_answer(decision, *answer);
      // true allows, false blocks, and nothing also blocks, since value_or turns it into false;
      // only the first two were remembered above.
      held->put_State(answer.value_or(false) ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                             : COREWEBVIEW2_PERMISSION_STATE_DENY);
      deferral->Complete();
    });
  }

  // Allow or Block, above the window; nothing when the prompt is closed.
  std::optional<bool> ask(const std::string& question) const {
    // The ids must differ from those Windows uses for its own buttons, such as IDCANCEL (2), which
    // a closed prompt gives and which ends in nothing below.
    constexpr int allow_button = 100;
    constexpr int block_button = 101;
    const TASKDIALOG_BUTTON buttons[] = {{block_button, L"&Block"}, {allow_button, L"&Allow"}};
    // One character more than the length, for the terminator that GetWindowTextW writes. A title
    // of 4 characters gets a buffer of 5; the call returns 4, and the string is cut back to that.
    // A failure returns 0 and leaves the title empty.
    std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(parent_)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(
        GetWindowTextW(parent_, title.data(), static_cast<int>(title.size()))));
    const std::wstring content = wide_from_utf8(question);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = parent_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_INFORMATION_ICON;
    config.pszContent = content.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = block_button;
    int pressed = 0;
    // A prompt that cannot be shown counts as closed: the request is denied and nothing is
    // remembered.
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return std::nullopt;
    if (pressed == allow_button) return true;
    if (pressed == block_button) return false;
    return std::nullopt;
  }

  void on_page_protocol_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri_text = nullptr;
    LPWSTR method_text = nullptr;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(&uri_text))) return;
    std::string uri = take_text(uri_text);
    const auto protocol = page_protocol_of(uri, protocol_names_);
    // Not one of ours: it goes on its way.
    if (!protocol) return;
    // pending_ holds the lasting share of this, and read_body below only a weak one. Once the
    // request is answered, or release() clears pending_, the stream can go even if the protocol's
    // handler still holds read_body.
    const auto pending = std::make_shared<PendingRequest>();
    pending->args = ComRef<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    if (FAILED(args->GetDeferral(pending->deferral.put()))) return;
    request->get_Content(pending->body.put());
    PageProtocolRequest incoming{
        .method = SUCCEEDED(request->get_Method(&method_text)) ? take_text(method_text) : "GET",
        .uri = std::move(uri),
        .headers = request_headers(request.get()),
    };
    if (pending->body) {
      // The request itself stays on this thread: only its id travels.
      incoming.read_body = [weak = std::weak_ptr(pending)](
                               std::size_t limit) -> std::optional<std::vector<std::uint8_t>> {
        // A request already answered reads as an empty body, not as nothing, which read_stream()
        // gives for a body that is over the limit or unreadable.
        const auto held = weak.lock();
        if (!held || !held->body) return std::vector<std::uint8_t>{};
        return read_stream(held->body.get(), limit);
      };
    }
    const std::uint64_t id = next_request_++;
    // Entered before the protocol's handler is called, because that may answer at once on this
    // thread, and answer_request() finds the request through this map.
    pending_[id] = pending;
    // Found for certain, as protocol_names_ was filled from this same list; the iterator is
    // therefore used without a test.
    const auto found = std::ranges::find_if(
        spec_.page_protocols, [&](const auto& entry) { return entry.first == *protocol; });
    // The responder may be called on another thread or after the view has gone, so it captures
    // alive_, the post function and the id instead of this. alive_ is read inside answer, which
    // runs on the loop's thread.
    found->second(std::move(incoming), [alive = alive_, post = post_to_loop_, loop = loop_thread_,
                                        id](PageProtocolResponse response) {
      auto answer = [alive, id, response = std::move(response)] {
        if (*alive != nullptr) (*alive)->answer_request(id, response);
      };
      // An answer on the loop's thread goes out at once: a round of the
      // loop would add its wait to every page call.
      if (GetCurrentThreadId() == loop) return answer();
      // From another thread the answer goes through the loop, since pending_ and the COM objects
      // are used on that thread.
      post(std::move(answer));
    });
  }

  void answer_request(std::uint64_t id, const PageProtocolResponse& response) {
    const auto found = pending_.find(id);
    // Answered already, or dropped by release(): a further answer for the same id does nothing.
    if (found == pending_.end()) return;
    // Moved out before the erase, so this local share keeps the arguments and the deferral alive
    // to the end of the method.
    const std::shared_ptr<PendingRequest> pending = std::move(found->second);
    pending_.erase(found);
    if (!environment_) return;
    // The stream gets its own copy of the bytes, so response need not outlive this call. It is
    // null when it could not be made.
    const auto body = ComRef<IStream>::adopt(
        SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
    ComRef<ICoreWebView2WebResourceResponse> answer;
    const std::wstring headers = response_header_text(response.headers);
    // If the stream or the response cannot be made, none is set, but the deferral below is
    // completed all the same, so the request is not left waiting.
    if (body &&
        SUCCEEDED(environment_->CreateWebResourceResponse(
            body.get(), response.status, std::wstring(reason_phrase(response.status)).c_str(),
            headers.c_str(), answer.put()))) {
      pending->args->put_Response(answer.get());
    }
    pending->deferral->Complete();
  }

  // Runs `task` on the loop once the current event has returned, while the
  // view lives.
  template <typename Task>
  void later(Task task) {
    // The closure has its own share of alive_, so the test still works once the view's memory is
    // gone.
    post_to_loop_([alive = alive_, task = std::move(task)]() mutable {
      if (*alive != nullptr) task(**alive);
    });
  }

  void follow_window() {
    // this travels as the subclass's reference data, so the subclass must be removed before the
    // view goes; release() does that.
    SetWindowSubclass(parent_, &WebView2View::follow_procedure, follow_window_subclass,
                      reinterpret_cast<DWORD_PTR>(this));
    following_ = true;
    controller_->put_IsVisible(spec_.visible ? TRUE : FALSE);
    if (spec_.focused) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void fit_to_window() {
    RECT client{};
    if (!controller_ || !GetClientRect(parent_, &client)) return;
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (IsWindow(container_)) {
      SetWindowPos(container_, nullptr, 0, 0, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    }
    // The bounds are relative to the container, not to the application window, hence the origin 0,
    // 0. A client area of 800 by 600 gives the rectangle 0, 0, 800, 600.
    controller_->put_Bounds(RECT{0, 0, width, height});
  }

  // Sees the application window's messages while the subclass is set. It only listens: whichever
  // case ran, the message goes on to DefSubclassProc afterwards.
  static LRESULT CALLBACK follow_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<WebView2View*>(data);
    switch (message) {
      case WM_SIZE:
        // A minimized window reports a size of 0 by 0; skipping it keeps the page's layout as it
        // was.
        if (wparam != SIZE_MINIMIZED) self->fit_to_window();
        break;
      case WM_MOVE:
      case WM_MOVING:
        // WebView2 places popups such as drop-down lists by screen position, and must be told when
        // the window above it moves.
        if (self->controller_) self->controller_->NotifyParentWindowPositionChanged();
        break;
      case WM_SETFOCUS:
      case WM_ENTERSIZEMOVE:
        if (self->controller_) {
          self->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        break;
      case WM_DESTROY:
        // WM_DESTROY reaches a window before its child windows are destroyed, so release() still
        // finds them in place when it revokes the drop targets and closes the controller.
        self->release();
        break;
      default:
        break;
    }
    return DefSubclassProc(window, message, wparam, lparam);
  }

  // Lets go of WebView2, the container and the window; the view stays, empty.
  void release() {
    // May run again on an emptied view, as the destructor does after WM_DESTROY: the steps do
    // nothing when their object is already gone.
    if (following_) {
      RemoveWindowSubclass(parent_, &WebView2View::follow_procedure, follow_window_subclass);
      following_ = false;
    }
    file_drop_.reset();
    // The handlers are removed before the controller is closed, so that closing it calls none of
    // them. Clearing the list then drops the references that the closures held.
    for (const auto& unsubscribe : subscriptions_) unsubscribe();
    subscriptions_.clear();
    pending_.clear();
    navigations_.clear();
    view_.reset();
    // Ends the page explicitly, without waiting for the last reference on the controller to go.
    if (controller_) controller_->Close();
    controller_.reset();
    environment_.reset();
    // Comes last because it is the controller's parent. IsWindow covers a container that has been
    // destroyed already.
    if (container_ != nullptr && IsWindow(container_)) DestroyWindow(container_);
    container_ = nullptr;
  }

  // First, so that it goes last: every COM object below is released before.
  OleSession ole_;
  HWND parent_;
  // A copy, so the callbacks and texts stay good after the caller's spec goes, and make_again()
  // can build from it.
  WebViewSpec spec_;
  WindowEventSink window_events_;
  PostToLoop post_to_loop_;
  DWORD loop_thread_;
  // Null once the view is gone: tasks posted to the loop check it there.
  std::shared_ptr<WebView2View*> alive_;
  std::vector<std::string> protocol_names_;
  // While WebView2 is made again, what the program asks of the view.
  KeptCalls kept_;
  // mutable because url() is const and refreshes it.
  mutable std::string last_url_;
  HWND container_ = nullptr;
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  std::vector<std::function<void()>> subscriptions_;
  std::unique_ptr<FileDropTargets> file_drop_;
  // The address each top-level navigation started with, until it completes.
  std::map<std::uint64_t, std::string> navigations_;
  std::map<std::uint64_t, std::shared_ptr<PendingRequest>> pending_;
  // Not reset by release(), so a late answer from before make_again() cannot hit a request of the
  // new view.
  std::uint64_t next_request_ = 0;
  // True while follow_procedure is installed on parent_, so that release() removes it once.
  bool following_ = false;
  bool page_focused_ = false;
};

}  // namespace

std::expected<std::unique_ptr<NativeWebView>, std::string> create_webview2_view(
    HWND parent, const WebViewSpec& spec, WindowEventSink window_events, PostToLoop post_to_loop) {
  auto view = std::make_unique<WebView2View>(parent, spec, std::move(window_events),
                                             std::move(post_to_loop));
  // On an error the unique_ptr destroys the view on return, and its destructor releases whatever
  // create() had made by then.
  if (auto created = view->create(spec.address); !created) return std::unexpected(created.error());
  return view;
}

}  // namespace quorvane::platform::webview2
