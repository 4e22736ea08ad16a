/*
 * Loads the WebView2 loader from a given path, looks up its exports, and asks it for the installed
 * runtime's version. An export travels as a plain function pointer, which the caller casts to its
 * real signature before calling. Failures come back as readable text, with HRESULTs worded by
 * hresult_text.
 */
#include "platform/win32/webview2_loader.hpp"

#include <combaseapi.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform::win32 {
namespace {

// The loader's export, as Microsoft's SDK declares it.
using GetAvailableBrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

struct TaskMemoryRelease {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::string hresult_text(long result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  // Only this facility carries a Win32 error in its low 16 bits: 0x80070002 yields 2, which the
  // system can put into words.
  if (HRESULT_FACILITY(result) != FACILITY_WIN32) return std::string("error ") + code;
  return os_error_text(HRESULT_CODE(result)) + " [" + code + "]";
}

std::expected<void (*)(), std::string> webview2_loader_export(const std::filesystem::path& loader,
                                                              const char* name) {
  // Only the file named, never one found on the search path. Never freed.
  const HMODULE library = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    return std::unexpected("the WebView2 loader " + loader.string() + " could not be loaded: " +
                           os_error_text(static_cast<int>(GetLastError())));
  }
  const auto function = reinterpret_cast<void (*)()>(GetProcAddress(library, name));
  if (function == nullptr) {
    // Only a failed lookup gives the module back; a pointer that is returned needs it loaded.
    FreeLibrary(library);
    return std::unexpected("the WebView2 loader " + loader.string() + " has no " + name);
  }
  return function;
}

std::filesystem::path loader_beside_program() {
  std::vector<wchar_t> program(MAX_PATH);
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and answered with the buffer's full size, so only a smaller
    // length is a whole path. Otherwise the buffer doubles, from 260 to 520 and on.
    if (length < program.size()) {
      return std::filesystem::path(std::wstring(program.data(), length)).parent_path() /
             L"WebView2Loader.dll";
    }
    program.resize(program.size() * 2);
  }
}

std::expected<std::string, std::string> installed_webview2_runtime(
    const std::filesystem::path& loader) {
  const auto function =
      webview2_loader_export(loader, "GetAvailableCoreWebView2BrowserVersionString");
  if (!function) return std::unexpected(function.error());
  const auto ask = reinterpret_cast<GetAvailableBrowserVersion>(*function);
  wchar_t* answer = nullptr;
  const HRESULT result = ask(nullptr, &answer);
  // Owned before the result is checked, so the text is freed on either way out.
  const std::unique_ptr<wchar_t, TaskMemoryRelease> version(answer);
  if (FAILED(result) || version == nullptr) {
    return std::unexpected("no WebView2 runtime is installed: " + hresult_text(result));
  }
  return utf8_from_wide(version.get());
}

}  // namespace quorvane::platform::win32
