// A named program's command line: each argument as CommandLineToArgvW, the
// rules the C runtime reads argv by, gives it back whole.
#include "platform/win32/desktop_launch.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::platform::win32 {
namespace {

// CommandLineToArgvW hands back the pointer array and its strings as one block, so a single
// LocalFree releases both.
struct LocalMemoryRelease {
  void operator()(wchar_t** memory) const { LocalFree(memory); }
};

// The strings are copied into the vector before the block is released. A failed split gives an
// empty vector, which the size check in the test then reports.
std::vector<std::wstring> split_as_windows_does(const std::wstring& command_line) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalMemoryRelease> arguments(
      CommandLineToArgvW(command_line.c_str(), &count));
  if (!arguments) return {};
  return {arguments.get(), arguments.get() + count};
}

TEST(ProgramCommandLine, EveryArgumentComesBackWhole) {
  const std::vector<std::wstring> arguments = {
      L"plain",
      L"",
      L"two words",
      L"tab\there",
      L"say \"hi\"",
      L"\"",
      L"C:\\folder with space\\",
      L"C:\\folder\\",
      L"back\\\\\"slashes\\\"",
      L"\\\\server\\share\\file.txt",
      L"https://example.org/a?b=c&d=e#f",
      L"\u00fcber \u65e5\u672c",
      L"trailing backslashes \\\\",
  };
  for (const std::wstring& argument : arguments) {
    auto command_line = program_command_line(L"C:\\Program Files\\Reader\\reader.exe", argument);
    ASSERT_TRUE(command_line) << command_line.error();
    const auto split = split_as_windows_does(*command_line);
    // Stops before split[1] is read out of range: a dropped empty argument would give 1 part, an
    // unquoted "two words" 3.
    ASSERT_EQ(split.size(), 2u) << *command_line;
    EXPECT_EQ(split[0], L"C:\\Program Files\\Reader\\reader.exe") << *command_line;
    EXPECT_EQ(split[1], argument) << *command_line;
  }
}

TEST(ProgramCommandLine, APlainArgumentIsLeftAsItIs) {
  EXPECT_EQ(command_line_argument(L"C:\\folder\\file.txt"), L"C:\\folder\\file.txt");
}

// The first name on a command line is read without backslash escapes, so a quote inside it cannot
// be written.
TEST(ProgramCommandLine, AProgramNameThatCannotBeQuotedIsRefused) {
  EXPECT_EQ(program_command_line(L"bad\"name.exe", L"x").error(),
            "a program's name cannot hold a double quote");
  EXPECT_EQ(program_command_line(L"", L"x").error(), "no program named");
}

}  // namespace
}  // namespace quorvane::platform::win32
