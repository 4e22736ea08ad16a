// Launches of the program meeting over the Win32 mutex and message window:
// real processes (tests/windows/instance_helper.cpp), each claiming the
// instance as the program does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/wide_text.hpp"

namespace quorvane {
namespace {

std::wstring beside_this_program(const std::wstring& name) {
  std::vector<wchar_t> path(MAX_PATH);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring folder(path.data(), length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

const std::wstring helper = beside_this_program(L"instance_helper.exe");

// One of each run's own, so that runs beside each other do not meet.
const std::string identifier = "chat.quorvane.test-" + std::to_string(GetCurrentProcessId());

// A helper process, its standard input and output on pipes of ours.
class Launch {
 public:
  // The command line after the helper's quoted path and the identifier.
  explicit Launch(const std::wstring& arguments, const std::wstring& directory = {}) {
    SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .bInheritHandle = TRUE};
    HANDLE child_input = nullptr;
    HANDLE child_output = nullptr;
    EXPECT_TRUE(CreatePipe(&child_input, &input_, &inherited, 0));
    EXPECT_TRUE(CreatePipe(&output_, &child_output, &inherited, 0));
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command_line =
        L"\"" + helper + L"\" " + platform::wide_from_utf8(identifier) + arguments;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessW(helper.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                               nullptr, directory.empty() ? nullptr : directory.c_str(), &startup,
                               &process))
        << GetLastError();
    CloseHandle(child_input);
    CloseHandle(child_output);
    CloseHandle(process.hThread);
    process_ = process.hProcess;
  }
  ~Launch() {
    end_input();
    if (process_ != nullptr) {
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    CloseHandle(output_);
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  // The next line it printed, without the CR LF the C runtime ends it
  // with; empty once it ended without one.
  std::string line() {
    std::string text;
    char next = 0;
    DWORD read = 0;
    while (ReadFile(output_, &next, 1, &read, nullptr) && read == 1 && next != '\n') text += next;
    if (text.ends_with('\r')) text.pop_back();
    return text;
  }
  void end_input() {
    if (input_ != nullptr) CloseHandle(std::exchange(input_, nullptr));
  }
  DWORD exit_code() {
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE process_ = nullptr;
};

std::string hex(std::string_view bytes) {
  std::string text;
  for (const char byte : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(byte));
    text += two;
  }
  return text;
}

// What a message carrying these bytes is answered with.
LRESULT send_copy_data(ULONG_PTR kind, std::string_view bytes) {
  const HWND window = FindWindowW(platform::wide_from_utf8(identifier + "-sic").c_str(),
                                  platform::wide_from_utf8(identifier + "-siw").c_str());
  EXPECT_NE(window, nullptr);
  COPYDATASTRUCT copy{.dwData = kind,
                      .cbData = static_cast<DWORD>(bytes.size()),
                      .lpData = const_cast<char*>(bytes.data())};
  return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}

TEST(WindowsSingleInstance, ALaterLaunchHandsOverItsDirectoryAndArgumentsByteForByte) {
  Launch first(L"");
  ASSERT_EQ(first.line(), "first");

  wchar_t temporary[MAX_PATH];
  GetTempPathW(MAX_PATH, temporary);
  const std::wstring directory =
      std::wstring(temporary) + L"Grüße ✓ " + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr)) << GetLastError();
  {
    Launch later(L" \"a|b\" \"two words\" \"Zoë ✓\" \"\"", directory);
    EXPECT_EQ(later.line(), "handed over 1");
    EXPECT_EQ(later.exit_code(), 0u);
  }
  RemoveDirectoryW(directory.c_str());
  // Program name as written, the identifier, the arguments; "|" unescaped.
  const std::string expected = platform::utf8_from_wide(directory) + "|" +
                               platform::utf8_from_wide(helper) + "|" + identifier +
                               "|a|b|two words|Zoë ✓|" + std::string(1, '\0');
  EXPECT_EQ(first.line(), "launch " + hex(expected));

  first.end_input();
  EXPECT_EQ(first.line(), "ended");
  EXPECT_EQ(first.exit_code(), 0u);
}

TEST(WindowsSingleInstance, AMessageOfAnotherKindIsAnsweredAndGoesNoFurther) {
  Launch first(L"");
  ASSERT_EQ(first.line(), "first");
  EXPECT_EQ(send_copy_data(1541, std::string_view("/x|y\0", 5)), 1);
  EXPECT_EQ(send_copy_data(1542, std::string_view("/d|p\0", 5)), 1);
  // The launch message is the first one handled.
  EXPECT_EQ(first.line(), "launch " + hex(std::string_view("/d|p\0", 5)));
}

TEST(WindowsSingleInstance, AfterTheFirstLaunchEndsTheNextIsAFirstLaunch) {
  {
    Launch first(L"");
    ASSERT_EQ(first.line(), "first");
    first.end_input();
    EXPECT_EQ(first.line(), "ended");
  }
  Launch next(L"");
  EXPECT_EQ(next.line(), "first");
}

TEST(WindowsSingleInstance, ALaterLaunchThatFindsNoWindowFindsNobodyListening) {
  // The mutex of a first launch that has no window.
  const HANDLE mutex =
      CreateMutexW(nullptr, TRUE, platform::wide_from_utf8(identifier + "-sim").c_str());
  ASSERT_NE(mutex, nullptr);
  {
    Launch later(L" x");
    EXPECT_EQ(later.line(), "nobody listening");
    EXPECT_EQ(later.exit_code(), 0u);
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST(WindowsSingleInstance, AFirstLaunchThatTakesNoMessagesLeavesTheLaterOneAClearFailure) {
  // A first launch whose thread hangs: its mutex and window, and no message
  // taken while the later launch waits.
  const HANDLE mutex =
      CreateMutexW(nullptr, TRUE, platform::wide_from_utf8(identifier + "-sim").c_str());
  ASSERT_NE(mutex, nullptr);
  const std::wstring class_name = platform::wide_from_utf8(identifier + "-sic");
  const WNDCLASSW window_class{.lpfnWndProc = DefWindowProcW,
                               .hInstance = GetModuleHandleW(nullptr),
                               .lpszClassName = class_name.c_str()};
  ASSERT_NE(RegisterClassW(&window_class), 0);
  const HWND window =
      CreateWindowExW(0, class_name.c_str(), platform::wide_from_utf8(identifier + "-siw").c_str(),
                      WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  {
    Launch later(L" x");
    const std::string said = later.line();
    EXPECT_TRUE(said.starts_with("failed: ") && said.find("did not answer") != std::string::npos)
        << said;
    EXPECT_EQ(later.exit_code(), 1u);
  }
  DestroyWindow(window);
  UnregisterClassW(class_name.c_str(), GetModuleHandleW(nullptr));
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace
}  // namespace quorvane
