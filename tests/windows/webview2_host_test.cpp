/*
 * Checks the parts of the WebView2 host that can run without a page: the conversions between the
 * engine's values and the program's, the COM objects given to the runtime and to drag and drop,
 * the list of calls kept while a view is made again, and the errors of a view that cannot be
 * created. The conversions are tables of cases. The COM objects are called directly, as the system
 * would call them, and their callbacks record into locals declared before the objects, so the
 * records outlive them. Both view tests expect creation to fail and check that no work was posted.
 */
#include <WebView2.h>
#include <combaseapi.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview2/com_handler.hpp"
#include "platform/webview2/com_ref.hpp"
#include "platform/webview2/environment_options.hpp"
#include "platform/webview2/file_drop_target.hpp"
#include "platform/webview2/kept_calls.hpp"
#include "platform/webview2/webview2_values.hpp"
#include "platform/webview2/webview2_view.hpp"

namespace quorvane::platform::webview2 {
namespace {

TEST(WebView2Values, NetworkErrorsAreLoadFailuresOfTheirKind) {
  struct Case {
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    // Empty means that the navigation's end is not to be reported as a load failure.
    std::optional<LoadFailureKind> kind;
  };
  // The last row is a number outside the enumeration, as a newer runtime might send: it must still
  // count as a failure, of kind other, and not be dropped like the rows with nullopt.
  for (const Case& c : std::vector<Case>{
           {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, LoadFailureKind::name_not_found},
           {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, LoadFailureKind::refused},
           {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, LoadFailureKind::unreachable},
           {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, LoadFailureKind::unreachable},
           {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, LoadFailureKind::timed_out},
           {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, LoadFailureKind::interrupted},
           {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, LoadFailureKind::interrupted},
           {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, LoadFailureKind::certificate},
           {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT,
            LoadFailureKind::certificate},
           {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, LoadFailureKind::certificate},
           {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED, LoadFailureKind::certificate},
           {COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS,
            LoadFailureKind::secure_connection},
           {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, LoadFailureKind::other},
           {COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, LoadFailureKind::other},
           // Cancelled (by the navigation policy among others) and answered
           // by the server: no failure of the network.
           {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, std::nullopt},
           {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, std::nullopt},
           {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED, std::nullopt},
           {static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(1000), LoadFailureKind::other},
       }) {
    EXPECT_EQ(load_failure_kind(c.status), c.kind) << c.status;
  }
}

// An empty answer covers both the engine's own unknown kind and kinds the engine names but
// PermissionKind does not, so a caller cannot tell the two apart.
TEST(WebView2Values, PermissionKindsWithoutANameAreNone) {
  struct Case {
    COREWEBVIEW2_PERMISSION_KIND engine;
    std::optional<PermissionKind> kind;
  };
  for (const Case& c : std::vector<Case>{
           {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, PermissionKind::microphone},
           {COREWEBVIEW2_PERMISSION_KIND_CAMERA, PermissionKind::camera},
           {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, PermissionKind::geolocation},
           {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, PermissionKind::notifications},
           {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, PermissionKind::clipboard_read},
           {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, std::nullopt},
           {COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, std::nullopt},
           {COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE, std::nullopt},
           {COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT, std::nullopt},
       }) {
    EXPECT_EQ(permission_kind(c.engine), c.kind) << c.engine;
  }
}

TEST(WebView2Values, OnlyThePagesOwnProcessesEndThePage) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    // Empty when no reason came with the event; an exit of the page's process then counts as a
    // crash.
    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
    std::optional<WebProcessEnd> end;
  };
  // The kind of process decides first and the reason refines it. A crashed frame or GPU process
  // gives nothing although its reason is CRASHED, while the page's own process ends as crashed,
  // out of memory or terminated depending on the reason. An unresponsive process is still running,
  // so it is no end.
  for (const Case& c : std::vector<Case>{
           {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, std::nullopt,
            WebProcessEnd::crashed},
           {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
            COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, WebProcessEnd::crashed},
           {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
            COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY, WebProcessEnd::exceeded_memory_limit},
           {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
            COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED, WebProcessEnd::terminated_by_api},
           {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
            COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED, WebProcessEnd::crashed},
           {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
            COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, std::nullopt},
           {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
            COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, std::nullopt},
           {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
            COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, std::nullopt},
       }) {
    EXPECT_EQ(web_process_end(c.kind, c.reason), c.end) << c.kind;
  }
}

// A header that cannot be written faithfully is left out whole, not repaired, and the others stay.
// With X-A holding a line break inside, X-B plain and X-C ending in one, just "X-B: 2" is left,
// without a stray separator before or after it.
TEST(WebView2Values, ResponseHeadersAreLinesThatCarryOnlyWhatTheyCan) {
  struct Case {
    std::string name;
    std::vector<HttpHeader> headers;
    std::wstring text;
  };
  for (const Case& c : std::vector<Case>{
           {"none", {}, L""},
           {"joined by CR LF, without one at the end",
            {{"Content-Type", "application/json"}, {"Host-Response", "ok"}},
            L"Content-Type: application/json\r\nHost-Response: ok"},
           {"beyond ASCII", {{"X-Name", "Grüße"}}, L"X-Name: Grüße"},
           {"an empty value", {{"X-Empty", ""}}, L"X-Empty: "},
           {"a line break in a value would add a header",
            {{"X-A", "1\r\nSet-Cookie: x=1"}, {"X-B", "2"}, {"X-C", "3\n"}},
            L"X-B: 2"},
           {"a colon in a name would move the value", {{"X-A: b", "c"}, {"X-D", "e"}}, L"X-D: e"},
           {"an empty name", {{"", "x"}}, L""},
           {"a NUL would end the text", {{"X-A", std::string("a\0b", 3)}}, L""},
       }) {
    // The result is compared as UTF-16, so the row beyond ASCII also checks the conversion from
    // the UTF-8 the headers are held in.
    EXPECT_EQ(response_header_text(c.headers), c.text) << c.name;
  }
}

TEST(WebView2Values, StatusLinesHaveTheirWords) {
  EXPECT_EQ(reason_phrase(200), L"OK");
  EXPECT_EQ(reason_phrase(405), L"Method Not Allowed");
  EXPECT_EQ(reason_phrase(500), L"Internal Server Error");
  // A code without registered words gives an empty phrase, not the words of its class.
  EXPECT_EQ(reason_phrase(299), L"");
}

TEST(WebView2Values, PageProtocolsAreTheirOwnLocalhostOriginsOnly) {
  // A protocol has to be in this list to be recognised: other.localhost has the right form below
  // and is still refused.
  const std::vector<std::string> names{"ipc", "host"};
  struct Case {
    std::string uri;
    std::optional<std::string> protocol;
  };
  // Three things must agree: the scheme is http, the host is exactly a listed name followed by
  // .localhost, and nothing comes after that in the host. The path plays no part, so its percent
  // escapes are left alone.
  for (const Case& c : std::vector<Case>{
           {"http://ipc.localhost/plugin%3Aopener%7Copen_url", "ipc"},
           {"http://host.localhost/index.html", "host"},
           {"http://host.localhost/", "host"},
           // Other hosts that merely start with a protocol's name are the
           // network's.
           {"http://ipc.example.com/", std::nullopt},
           {"http://ipc.localhost.example.com/", std::nullopt},
           {"https://ipc.localhost/", std::nullopt},
           {"http://other.localhost/", std::nullopt},
           {"https://quorvane.chat/chat", std::nullopt},
       }) {
    EXPECT_EQ(page_protocol_of(c.uri, names), c.protocol) << c.uri;
  }
}

// WebView2 takes a background that is either opaque or fully transparent. An alpha of 128
// therefore becomes 255 and just 0 stays clear; the colour channels pass through unchanged in both
// cases.
TEST(WebView2Values, BackgroundsAreOpaqueOrClear) {
  struct Case {
    Rgba colour;
    BYTE alpha;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 0, 0, 255}, 255},
           {{10, 20, 30, 128}, 255},
           {{10, 20, 30, 0}, 0},
       }) {
    const COREWEBVIEW2_COLOR colour = background_colour(c.colour);
    EXPECT_EQ(colour.A, c.alpha);
    EXPECT_EQ(colour.R, c.colour.red);
    EXPECT_EQ(colour.G, c.colour.green);
    EXPECT_EQ(colour.B, c.colour.blue);
  }
}

// Strings returned by COM getters belong to the caller, so the text is copied before it is freed.
// A null pointer becomes a visible marker, which keeps it apart from an empty string in a
// comparison.
std::wstring take(LPWSTR text) {
  std::wstring taken = text != nullptr ? text : L"<null>";
  CoTaskMemFree(text);
  return taken;
}

// The loader reads the options through each interface in turn, as a
// runtime of the SDK's version asks for them.
TEST(EnvironmentOptions, AnswerThroughEveryInterface) {
  // Three fields are set here; the other answers checked below are the object's own defaults.
  const auto options = make_environment_options(
      {.browser_arguments = L"--a --b", .language = L"de-DE", .tracking_prevention = true});
  LPWSTR text = nullptr;
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take(text), L"--a --b");
  ASSERT_EQ(options->get_Language(&text), S_OK);
  EXPECT_EQ(take(text), L"de-DE");
  // Not among the options given above: the version comes from the implementation, and this text
  // has to change together with it.
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
  EXPECT_EQ(take(text), L"145.0.3800.47");
  // Here and below, each output starts at a value other than the expected one, so a getter that
  // returns without writing fails the check.
  BOOL flag = TRUE;
  ASSERT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&flag), S_OK);
  EXPECT_FALSE(flag);

  // Asks the object for a newer interface through QueryInterface. The result is empty when the
  // object refuses, hence the assertion before each use.
  const auto options2 =
      options.query<ICoreWebView2EnvironmentOptions2>(IID_ICoreWebView2EnvironmentOptions2);
  ASSERT_TRUE(options2);
  flag = TRUE;
  options2->get_ExclusiveUserDataFolderAccess(&flag);
  EXPECT_FALSE(flag);
  const auto options3 =
      options.query<ICoreWebView2EnvironmentOptions3>(IID_ICoreWebView2EnvironmentOptions3);
  ASSERT_TRUE(options3);
  flag = TRUE;
  options3->get_IsCustomCrashReportingEnabled(&flag);
  EXPECT_FALSE(flag);
  const auto options4 =
      options.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
  ASSERT_TRUE(options4);
  // Starting at 1 shows that the count is really written; a caller would otherwise walk an array
  // that is not there.
  UINT32 schemes = 1;
  ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
  ASSERT_EQ(options4->GetCustomSchemeRegistrations(&schemes, &registrations), S_OK);
  EXPECT_EQ(schemes, 0u);
  const auto options5 =
      options.query<ICoreWebView2EnvironmentOptions5>(IID_ICoreWebView2EnvironmentOptions5);
  ASSERT_TRUE(options5);
  // The one flag that starts as FALSE, since tracking prevention was asked for above and must come
  // back as TRUE.
  flag = FALSE;
  options5->get_EnableTrackingPrevention(&flag);
  EXPECT_TRUE(flag);
  const auto options6 =
      options.query<ICoreWebView2EnvironmentOptions6>(IID_ICoreWebView2EnvironmentOptions6);
  ASSERT_TRUE(options6);
  flag = TRUE;
  options6->get_AreBrowserExtensionsEnabled(&flag);
  EXPECT_FALSE(flag);
  const auto options7 =
      options.query<ICoreWebView2EnvironmentOptions7>(IID_ICoreWebView2EnvironmentOptions7);
  ASSERT_TRUE(options7);
  COREWEBVIEW2_CHANNEL_SEARCH_KIND search = COREWEBVIEW2_CHANNEL_SEARCH_KIND_LEAST_STABLE;
  options7->get_ChannelSearchKind(&search);
  EXPECT_EQ(search, COREWEBVIEW2_CHANNEL_SEARCH_KIND_MOST_STABLE);
  COREWEBVIEW2_RELEASE_CHANNELS channels = COREWEBVIEW2_RELEASE_CHANNELS_NONE;
  options7->get_ReleaseChannels(&channels);
  // The channels are bit flags, so all four must be set together for the search to leave none of
  // them out.
  EXPECT_EQ(channels, COREWEBVIEW2_RELEASE_CHANNELS_STABLE | COREWEBVIEW2_RELEASE_CHANNELS_BETA |
                          COREWEBVIEW2_RELEASE_CHANNELS_DEV | COREWEBVIEW2_RELEASE_CHANNELS_CANARY);
  const auto options8 =
      options.query<ICoreWebView2EnvironmentOptions8>(IID_ICoreWebView2EnvironmentOptions8);
  ASSERT_TRUE(options8);
  COREWEBVIEW2_SCROLLBAR_STYLE style = COREWEBVIEW2_SCROLLBAR_STYLE_FLUENT_OVERLAY;
  options8->get_ScrollBarStyle(&style);
  EXPECT_EQ(style, COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT);

  // Each interface leads back to the same object, and to nothing else.
  const auto back =
      options8.query<ICoreWebView2EnvironmentOptions>(IID_ICoreWebView2EnvironmentOptions);
  // Going back from the newest interface to the first must reach the same stored arguments, as COM
  // requires of the interfaces of one object.
  ASSERT_TRUE(back);
  ASSERT_EQ(back->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take(text), L"--a --b");
  EXPECT_FALSE(options.query<ICoreWebView2Settings>(IID_ICoreWebView2Settings));
}

TEST(ComHandler, IsOneObjectThatCallsItsFunctionWhileReferenced) {
  // Serves as a probe of lifetime: one reference is held here and a second by the copy inside the
  // function, so the count tells whether the function still exists.
  const auto held = std::make_shared<int>(0);
  std::vector<std::pair<HRESULT, std::wstring>> calls;
  auto completed =
      ComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                 IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::
          make([held, &calls](HRESULT result, LPCWSTR id) {
            // The text is copied into a wstring here, because the pointer is the caller's and need
            // not outlive the call.
            calls.emplace_back(result, id);
            return S_OK;
          });
  // E_FAIL is handed to the function as an argument, while Invoke returns what the function
  // returns, here S_OK.
  EXPECT_EQ(completed->Invoke(E_FAIL, L"script 1"), S_OK);
  EXPECT_EQ(calls, (std::vector<std::pair<HRESULT, std::wstring>>{{E_FAIL, L"script 1"}}));

  auto as_itself =
      completed.query<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler);
  // COM identifies an object by its IUnknown pointer, so this one has to equal the handler's own
  // address.
  auto as_unknown = completed.query<IUnknown>(IID_IUnknown);
  EXPECT_EQ(as_itself.get(), completed.get());
  EXPECT_EQ(static_cast<void*>(as_unknown.get()), static_cast<void*>(completed.get()));
  EXPECT_FALSE(completed.query<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler));
  // The function, and what it holds, goes with the last reference.
  completed.reset();
  as_itself.reset();
  // Two of the three references are gone, and as_unknown alone keeps the function. A count of
  // exactly 2 also shows that make left no extra copy of it behind.
  EXPECT_EQ(held.use_count(), 2);
  as_unknown.reset();
  EXPECT_EQ(held.use_count(), 1);
}

// What Explorer hands over for dragged files: a CF_HDROP file list, or
// anything else.
class DraggedData final : public IDataObject {
 public:
  // Passing nullopt makes a drag that carries no files, such as text; GetData then refuses the
  // file list.
  explicit DraggedData(std::optional<std::vector<std::wstring>> files) : files_(std::move(files)) {}

  // Answers for the two interfaces it has. On refusal the output must be set to null, and on
  // success the returned pointer carries a reference that the caller releases.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDataObject)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Reaching zero deletes nothing: the objects live on the test's stack and must outlast the
  // target's use of them.
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  // Builds the block Explorer would: a DROPFILES header followed by the paths, each ended by a
  // NUL, with one more NUL to end the list. Files "a" and "b" give a, NUL, b, NUL, NUL, which is 5
  // units or 10 bytes after the header.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    // The tymed field is a set of accepted media, so it is tested as a bit mask and not for
    // equality.
    if (!files_ || format->cfFormat != CF_HDROP || (format->tymed & TYMED_HGLOBAL) == 0) {
      return DV_E_FORMATETC;
    }
    std::wstring list;
    for (const auto& file : *files_) list += file + L'\0';
    list += L'\0';
    const std::size_t size = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    // GHND gives movable memory, which has to be locked to get an address, and zeroes it, so the
    // header fields not set below are 0.
    HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // An offset in bytes from the start of the header, not a pointer; the copy below puts the list
    // exactly there.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(),
                list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // With no object named to release it, the memory becomes the receiver's, to be freed through
    // ReleaseStgMedium.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // A target that asked here before calling GetData would get an error even for files, so these
  // tests need the answer to come from GetData.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  std::optional<std::vector<std::wstring>> files_;
  ULONG references_ = 1;
};

// A hidden window whose client area starts at (100, 50) on the screen.
struct DropWindow {
  // A popup without a border has its client area at the window's own corner, so the position given
  // here is also the origin from which drops are measured.
  DropWindow()
      : window(CreateWindowExW(0, L"STATIC", L"drop", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr)) {}
  ~DropWindow() { DestroyWindow(window); }
  HWND window;
};

TEST(FileDropTarget, ReportsDraggedFilesWithTheCopyEffect) {
  const DropWindow drop_window;
  ASSERT_NE(drop_window.window, nullptr);
  std::vector<WindowEvent> events;
  const auto target = make_file_drop_target(
      drop_window.window, [&](const WindowEvent& event) { events.push_back(event); });
  DraggedData files(std::vector<std::wstring>{L"C:\\Users\\me\\Grüße.txt", L"C:\\b.png"});
  // On entry the effect lists what the source allows; on return it holds the one the target chose.
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  ASSERT_EQ(target->DragEnter(&files, MK_LBUTTON, POINTL{130, 70}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  // Set to another effect before the call, so that finding COPY afterwards proves the target wrote
  // it.
  effect = DROPEFFECT_MOVE;
  // DragOver is given no data object, so the target has to remember from DragEnter whether files
  // are being dragged.
  target->DragOver(MK_LBUTTON, POINTL{140, 80}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  effect = DROPEFFECT_MOVE;
  target->Drop(&files, 0, POINTL{150, 90}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_COPY);

  const std::vector<std::string> paths{"C:\\Users\\me\\Grüße.txt", "C:\\b.png"};
  ASSERT_EQ(events.size(), 3u);
  const auto* entered = std::get_if<window_event::DragEntered>(&events[0]);
  ASSERT_NE(entered, nullptr);
  EXPECT_EQ(entered->paths, paths);
  // Screen coordinates less the window's origin: (130, 70) minus (100, 50) is (30, 20).
  EXPECT_EQ(entered->position, (PhysicalPosition{30, 20}));
  const auto* moved = std::get_if<window_event::DragMoved>(&events[1]);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->position, (PhysicalPosition{40, 30}));
  const auto* dropped = std::get_if<window_event::DragDropped>(&events[2]);
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(dropped->paths, paths);
  EXPECT_EQ(dropped->position, (PhysicalPosition{50, 40}));

  // A drag that leaves instead is reported as leaving, once.
  events.clear();
  target->DragEnter(&files, MK_LBUTTON, POINTL{130, 70}, &effect);
  target->DragLeave();
  target->DragLeave();
  // One entry and one leave: the second DragLeave finds no drag in progress and adds nothing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<window_event::DragLeft>(events[1]));
}

// The refusal is remembered for the whole drag. Each call has to answer NONE itself, since the
// effect is set back to COPY before it, and neither the leave nor the drop may be reported for a
// drag whose entry was not.
TEST(FileDropTarget, RefusesAnythingButFilesWithoutAReport) {
  const DropWindow drop_window;
  std::vector<WindowEvent> events;
  const auto target = make_file_drop_target(
      drop_window.window, [&](const WindowEvent& event) { events.push_back(event); });
  DraggedData text(std::nullopt);
  DWORD effect = DROPEFFECT_COPY;
  target->DragEnter(&text, MK_LBUTTON, POINTL{130, 70}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  effect = DROPEFFECT_COPY;
  target->DragOver(MK_LBUTTON, POINTL{140, 80}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  target->DragLeave();
  effect = DROPEFFECT_COPY;
  target->DragEnter(&text, MK_LBUTTON, POINTL{130, 70}, &effect);
  // A drop straight after a refused entry must still answer NONE and report no paths.
  target->Drop(&text, 0, POINTL{150, 90}, &effect);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_TRUE(events.empty());
}

TEST(KeptCalls, OnlyWhileKeepingAreCallsKept) {
  KeptCalls kept;
  // False means that nothing is being kept, so the caller has to make the call on the view itself.
  EXPECT_FALSE(kept.keep(KeptLoad{"https://quorvane.chat/chat"}));
  EXPECT_TRUE(kept.start("https://quorvane.chat/chat/room"));
  EXPECT_TRUE(kept.keep(KeptScript{"early()"}));
  EXPECT_TRUE(kept.keeping());
  // Hands over the kept calls and ends the keeping in one step. The address given to start is not
  // among them.
  EXPECT_EQ(kept.stop(), std::vector<KeptCall>{KeptScript{"early()"}});
  // Made again: calls go to the new view at once, and nothing stays behind.
  EXPECT_FALSE(kept.keeping());
  EXPECT_FALSE(kept.keep(KeptScript{"late()"}));
  // Stopping without a start is harmless and gives an empty list.
  EXPECT_TRUE(kept.stop().empty());
}

// A load or an own page clears the calls before it, because they were meant for a page that is
// being left, and scripts are added at the end. So old(), a load and new() leave the load and
// new(). The address begins as the one shown and follows the latest navigation.
TEST(KeptCalls, ANavigationDropsWhatCameBeforeItAndSetsTheAddress) {
  const std::string shown = "https://quorvane.chat/chat/room";
  struct Case {
    const char* name;
    std::vector<KeptCall> calls;
    std::vector<KeptCall> kept;
    std::string url;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing asked", {}, {}, shown},
           {"scripts alone, in order",
            {KeptScript{"a()"}, KeptScript{"b()"}},
            {KeptScript{"a()"}, KeptScript{"b()"}},
            shown},
           {"the page coming back, then a script for it",
            {KeptScript{"old()"}, KeptLoad{shown}, KeptScript{"new()"}},
            {KeptLoad{shown}, KeptScript{"new()"}},
            shown},
           {"a later load replaces an earlier one",
            {KeptLoad{"https://quorvane.chat/chat"}, KeptLoad{"https://quorvane.chat/chat/other"}},
            {KeptLoad{"https://quorvane.chat/chat/other"}},
            "https://quorvane.chat/chat/other"},
           {"the program's own page after a load",
            {KeptLoad{shown}, KeptOwnPage{"<p>gone</p>"}},
            {KeptOwnPage{"<p>gone</p>"}},
            std::string(own_page_address)},
           {"a load after the program's own page",
            {KeptOwnPage{"<p>gone</p>"}, KeptLoad{"https://quorvane.chat/chat"}},
            {KeptLoad{"https://quorvane.chat/chat"}},
            "https://quorvane.chat/chat"},
       }) {
    // A fresh list for each case, started with the same address, so that no case inherits calls
    // from the one before.
    KeptCalls kept;
    kept.start(shown);
    for (const KeptCall& call : c.calls) EXPECT_TRUE(kept.keep(call)) << c.name;
    EXPECT_EQ(kept.url(), c.url) << c.name;
    EXPECT_EQ(kept.stop(), c.kept) << c.name;
  }
}

TEST(KeptCalls, AnotherEndWhileKeepingKeepsWhatWasAskedAndShown) {
  KeptCalls kept;
  kept.start("https://quorvane.chat/chat/room");
  // Kept although it names the address already shown: a load is an explicit request and is not
  // folded into the start.
  kept.keep(KeptLoad{"https://quorvane.chat/chat/room"});
  // The new view's browser ended too, before it was ready: about:blank is
  // no page to come back to, and the view is being made again already.
  EXPECT_FALSE(kept.start("about:blank"));
  // The refused start must change neither the address nor the list, or the page asked for would be
  // lost.
  EXPECT_EQ(kept.url(), "https://quorvane.chat/chat/room");
  EXPECT_EQ(kept.stop(), std::vector<KeptCall>{KeptLoad{"https://quorvane.chat/chat/room"}});
  // The next end starts afresh.
  EXPECT_TRUE(kept.start("https://quorvane.chat/chat"));
  // The load from the earlier round no longer decides the address once a new round begins.
  EXPECT_EQ(kept.url(), "https://quorvane.chat/chat");
}

// The application window the web view goes into, hidden.
struct ParentWindow {
  ParentWindow()
      : window(CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr)) {}
  // Destroying the window also destroys any child windows still inside it.
  ~ParentWindow() { DestroyWindow(window); }
  HWND window;
};

TEST(WebView2View, WithoutARuntimeFailsWithTheLoadersAnswer) {
#ifndef QUORVANE_WEBVIEW2_LOADER_BESIDE
  // Decided when the test is built: without the loader beside the program the body below is not
  // compiled at all.
  GTEST_SKIP() << "no WebView2 SDK in the NuGet cache (tools/setup windows fetches it)";
#else
  const ParentWindow parent;
  ASSERT_NE(parent.window, nullptr);
  // Tasks are collected and not run, so work posted by the failed creation would be seen at the
  // end of the test.
  std::deque<std::function<void()>> posted;
  std::vector<WindowEvent> events;
  WebViewSpec spec{.label = "main", .address = "https://quorvane.chat/chat"};
  spec.browser_arguments = "--autoplay-policy=no-user-gesture-required";
  const auto view = create_webview2_view(
      parent.window, spec, [&](const WindowEvent& event) { events.push_back(event); },
      [&](std::function<void()> task) { posted.push_back(std::move(task)); });
  ASSERT_FALSE(view);
  // The loader finds no runtime under Wine: a Win32 file-not-found, in the
  // system's words.
  EXPECT_TRUE(view.error().starts_with("failed to create webview: WebView2 error: "))
      << view.error();
  // Both numbers are the same error: 0x8007 marks a Win32 code inside an HRESULT, and the low 16
  // bits hold the 2.
  EXPECT_TRUE(view.error().ends_with("(os error 2) [0x80070002]")) << view.error();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(posted.empty());
  // The web view's own window went with it; the parent stays.
  EXPECT_EQ(FindWindowExW(parent.window, nullptr, L"HOST_WEBVIEW", nullptr), nullptr);
  // Guards against a cleanup that destroys the window it was given instead of the one it made.
  EXPECT_TRUE(IsWindow(parent.window));
#endif
}

// Creation stops at its own child window, before any loader is needed, so this test also runs
// where the one above is skipped.
TEST(WebView2View, WithoutAWindowToHoldItFailsWithTheSystemsError) {
  bool posted = false;
  const auto view = create_webview2_view(
      nullptr, WebViewSpec{.label = "main"}, [](const WindowEvent&) {},
      [&](std::function<void()>) { posted = true; });
  ASSERT_FALSE(view);
  // A child window needs a parent.
  EXPECT_TRUE(view.error().ends_with("(os error 1406)")) << view.error();
  // A task posted before the failure could later run for a view that does not exist.
  EXPECT_FALSE(posted);
}

}  // namespace
}  // namespace quorvane::platform::webview2
