#include <WebView2.h>
#include <combaseapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview2/com_ref.hpp"
#include "platform/webview2/environment_options.hpp"
#include "platform/webview2/webview2_values.hpp"
#include "platform/webview2/webview2_view.hpp"

namespace quorvane::platform::webview2 {
namespace {

TEST(WebView2Values, NetworkErrorsAreLoadFailuresOfTheirKind) {
  struct Case {
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    std::optional<LoadFailureKind> kind;
  };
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
    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason;
    std::optional<WebProcessEnd> end;
  };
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
    EXPECT_EQ(response_header_text(c.headers), c.text) << c.name;
  }
}

TEST(WebView2Values, StatusLinesHaveTheirWords) {
  EXPECT_EQ(reason_phrase(200), L"OK");
  EXPECT_EQ(reason_phrase(405), L"Method Not Allowed");
  EXPECT_EQ(reason_phrase(500), L"Internal Server Error");
  EXPECT_EQ(reason_phrase(299), L"");
}

TEST(WebView2Values, PageProtocolsAreTheirOwnLocalhostOriginsOnly) {
  const std::vector<std::string> names{"ipc", "host"};
  struct Case {
    std::string uri;
    std::optional<std::string> protocol;
  };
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

std::wstring take(LPWSTR text) {
  std::wstring taken = text != nullptr ? text : L"<null>";
  CoTaskMemFree(text);
  return taken;
}

// The loader reads the options through each interface in turn, as a
// runtime of the SDK's version asks for them.
TEST(EnvironmentOptions, AnswerThroughEveryInterface) {
  const auto options = make_environment_options(
      {.browser_arguments = L"--a --b", .language = L"de-DE", .tracking_prevention = true});
  LPWSTR text = nullptr;
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take(text), L"--a --b");
  ASSERT_EQ(options->get_Language(&text), S_OK);
  EXPECT_EQ(take(text), L"de-DE");
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
  EXPECT_EQ(take(text), L"145.0.3800.47");
  BOOL flag = TRUE;
  ASSERT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&flag), S_OK);
  EXPECT_FALSE(flag);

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
  UINT32 schemes = 1;
  ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
  ASSERT_EQ(options4->GetCustomSchemeRegistrations(&schemes, &registrations), S_OK);
  EXPECT_EQ(schemes, 0u);
  const auto options5 =
      options.query<ICoreWebView2EnvironmentOptions5>(IID_ICoreWebView2EnvironmentOptions5);
  ASSERT_TRUE(options5);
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
  ASSERT_TRUE(back);
  ASSERT_EQ(back->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take(text), L"--a --b");
  EXPECT_FALSE(options.query<ICoreWebView2Settings>(IID_ICoreWebView2Settings));
}

// The application window the web view goes into, hidden.
struct ParentWindow {
  ParentWindow()
      : window(CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr)) {}
  ~ParentWindow() { DestroyWindow(window); }
  HWND window;
};

TEST(WebView2View, WithoutARuntimeFailsWithTheLoadersAnswer) {
#ifndef QUORVANE_WEBVIEW2_LOADER_BESIDE
  GTEST_SKIP() << "no WebView2 SDK in the NuGet cache (tools/setup windows fetches it)";
#else
  const ParentWindow parent;
  ASSERT_NE(parent.window, nullptr);
  std::deque<std::function<void()> > posted;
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
  EXPECT_TRUE(view.error().ends_with("(os error 2) [0x80070002]")) << view.error();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(posted.empty());
  // The web view's own window went with it; the parent stays.
  EXPECT_EQ(FindWindowExW(parent.window, nullptr, L"HOST_WEBVIEW", nullptr), nullptr);
  EXPECT_TRUE(IsWindow(parent.window));
#endif
}

}  // namespace
}  // namespace quorvane::platform::webview2
