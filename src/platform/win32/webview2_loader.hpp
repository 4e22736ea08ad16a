// Microsoft's WebView2 loader, WebView2Loader.dll beside the program, loaded
// when first asked; what it says about the WebView2 runtime installed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quorvane::platform::win32 {

// A failure an HRESULT carries: the system's words for a Win32 error, and
// the code as given ("The system cannot find the file specified. (os error
// 2) [0x80070002]"); other codes as "error 0x80004005".
std::string hresult_text(long result);

// An export of the loader at `loader`, named as the SDK declares it. The
// loader stays loaded for the rest of the process once asked for one: the
// environments it creates call back into it.
std::expected<void (*)(), std::string> webview2_loader_export(const std::filesystem::path& loader,
                                                              const char* name);

// Where the loader must be: the folder of the running program.
std::filesystem::path loader_beside_program();

// The installed runtime's version ("145.0.3800.47"), asked of the loader at
// `loader` with GetAvailableCoreWebView2BrowserVersionString and no browser
// folder; or why there is none: no loader there, a loader without the call,
// or the loader's own answer (no runtime installed).
std::expected<std::string, std::string> installed_webview2_runtime(
    const std::filesystem::path& loader);

}  // namespace quorvane::platform::win32
