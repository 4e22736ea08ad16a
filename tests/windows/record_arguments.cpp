// A stand-in for the programs the desktop hands addresses and folders to:
// registered as a handler's command in a test prefix, or started by name, it
// appends each of its arguments to the file beside it named as it is with
// ".txt" added, one UTF-8 line each, and ends. A windowed program, so that
// no console opens.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/win32/wide_text.hpp"

namespace {

struct LocalMemoryRelease {
  void operator()(wchar_t** memory) const { LocalFree(memory); }
};

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int main() {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalMemoryRelease> arguments(
      CommandLineToArgvW(GetCommandLineW(), &count));
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  if (!arguments || program.empty()) return 2;
  const std::unique_ptr<std::FILE, FileClose> record(_wfopen((program + L".txt").c_str(), L"ab"));
  if (!record) return 1;
  for (int i = 1; i < count; ++i) {
    const std::string line = quorvane::platform::utf8_from_wide(arguments.get()[i]) + "\n";
    std::fwrite(line.data(), 1, line.size(), record.get());
  }
  return 0;
}
