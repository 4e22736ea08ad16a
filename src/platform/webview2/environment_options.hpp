// The options a WebView2 environment is created with, as a COM object of our
// own (the loader reads them through ICoreWebView2EnvironmentOptions and its
// later interfaces).
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <string>

#include "platform/webview2/com_ref.hpp"

namespace quorvane::platform::webview2 {

// The runtime version the environment asks for at least.
inline constexpr wchar_t target_browser_version[] = L"145.0.3800.47";

struct EnvironmentValues {
  std::wstring browser_arguments;
  // A locale name ("de-DE"); empty: the runtime's own choice.
  std::wstring language;
  bool tracking_prevention = true;
};

// Besides the values: no single sign-on with the system's account, no
// exclusive access to the profile folder, no custom crash reports, no
// custom schemes, no browser extensions, the default scroll bars, and the
// most stable of every release channel found.
ComRef<ICoreWebView2EnvironmentOptions> make_environment_options(EnvironmentValues values);

}  // namespace quorvane::platform::webview2
