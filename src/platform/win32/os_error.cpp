#include "platform/os_error.hpp"

#include <windows.h>

#include <cwctype>
#include <memory>
#include <string_view>

#include "platform/win32/wide_text.hpp"

namespace quorvane::platform {
namespace {

struct LocalMemoryRelease {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

}  // namespace

std::string os_error_text(int code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and
  // writes its address where the buffer would be.
  wchar_t* allocated = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&allocated), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalMemoryRelease> text(allocated);
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  if (length == 0) return "Unknown error " + std::to_string(code) + suffix;
  // The system's texts end in a line break.
  std::wstring_view message(text.get(), length);
  while (!message.empty() && std::iswspace(message.back())) message.remove_suffix(1);
  return utf8_from_wide(message) + suffix;
}

}  // namespace quorvane::platform
