// Prints what the task dialog titled "Error" on the desktop shows, for the
// end-to-end tests: its owner ("owner none" or "owner <class>") and one line
// per child window, "<class>\t<text>", with line breaks in the text written
// as "\n". Ends with 1 when there is no such dialog.
#include <windows.h>

#include <iostream>
#include <string>

#include "platform/win32/wide_text.hpp"

namespace {

std::string class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return quorvane::platform::utf8_from_wide(name);
}

std::string escaped_text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  std::string escaped;
  for (const char character : quorvane::platform::utf8_from_wide(text)) {
    escaped += character == '\n' ? std::string("\\n") : std::string(1, character);
  }
  return escaped;
}

}  // namespace

int main() {
  const HWND dialog = FindWindowW(L"#32770", L"Error");
  if (dialog == nullptr) return 1;
  const HWND owner = GetWindow(dialog, GW_OWNER);
  std::cout << "owner " << (owner == nullptr ? "none" : class_of(owner)) << '\n';
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM) -> BOOL {
        std::cout << class_of(child) << '\t' << escaped_text_of(child) << '\n';
        return TRUE;
      },
      0);
  return 0;
}
