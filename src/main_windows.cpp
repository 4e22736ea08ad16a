// Quorvane desktop on Windows: the chat service in a window of its own. A
// windowed program: standard error reaches only a parent that handed it one.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32_port.hpp"
#include "shell/startup.hpp"

namespace {

struct LocalMemoryRelease {
  void operator()(wchar_t** memory) const { LocalFree(memory); }
};

// The command line as Windows keeps it, UTF-16, split as the C runtime
// splits it, each argument in UTF-8.
std::vector<std::string> command_line_arguments() {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalMemoryRelease> arguments(
      CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> result;
  if (!arguments) return result;
  for (int i = 0; i < count; ++i) {
    result.push_back(quorvane::platform::utf8_from_wide(arguments.get()[i]));
  }
  return result;
}

}  // namespace

int main() {
  quorvane::platform::win32::Win32Port port;
  return quorvane::shell::run_quorvane(port, command_line_arguments());
}
