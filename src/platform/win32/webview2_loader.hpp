// Microsoft's WebView2 loader, WebView2Loader.dll beside the program, loaded
// when first asked; what it says about the WebView2 runtime installed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quorvane::platform::win32 {

// Where the loader must be: the folder of the running program.
std::filesystem::path loader_beside_program();

// The installed runtime's version ("145.0.3800.47"), asked of the loader at
// `loader` with GetAvailableCoreWebView2BrowserVersionString and no browser
// folder; or why there is none: no loader there, a loader without the call,
// or the loader's own answer (no runtime installed).
std::expected<std::string, std::string> installed_webview2_runtime(
    const std::filesystem::path& loader);

}  // namespace quorvane::platform::win32
