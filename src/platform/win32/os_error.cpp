#include "platform/os_error.hpp"

#include <windows.h>

#include <cwctype>
#include <string_view>

#include "platform/win32/wide_text.hpp"

namespace quorvane::platform {
namespace {

class LocalText {
 public:
  LocalText() = default;
  ~LocalText() { LocalFree(text_); }
  LocalText(const LocalText&) = delete;
  LocalText& operator=(const LocalText&) = delete;
  // FormatMessageW's FORMAT_MESSAGE_ALLOCATE_BUFFER writes the pointer here.
  wchar_t** out() { return &text_; }
  const wchar_t* get() const { return text_; }

 private:
  wchar_t* text_ = nullptr;
};

}  // namespace

std::string os_error_text(int code) {
  LocalText text;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(text.out()), 0, nullptr);
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  if (length == 0) return "Unknown error " + std::to_string(code) + suffix;
  // The system's texts end in a line break.
  std::wstring_view message(text.get(), length);
  while (!message.empty() && std::iswspace(message.back())) message.remove_suffix(1);
  return utf8_from_wide(message) + suffix;
}

}  // namespace quorvane::platform
