// The start-up probe's runs on Windows: CreateProcessW, with pipes for
// its standard output and error.
#include "support/child_process.hpp"

#include <windows.h>

#include <thread>

#include "platform/win32/desktop_launch.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::testing {
namespace {

using platform::win32::UniqueHandle;

// Everything until the writing end closes, with the C runtime's text-mode
// line ends read back as the program wrote them.
std::string read_all(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    text.append(buffer, count);
  }
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

// The writing end is inherited by the child, the reading end stays ours.
bool make_pipe(Pipe& pipe) {
  SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .bInheritHandle = TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherited, 0)) return false;
  pipe.read.reset(read);
  pipe.write.reset(write);
  return SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

// The program is found as CreateProcessW finds the first name of a command
// line: beside the running program first, then in the system's folders and
// the PATH.
ChildResult run_child(const std::string& program, const std::vector<std::string>& arguments) {
  ChildResult result;
  Pipe out;
  Pipe err;
  if (!make_pipe(out) || !make_pipe(err)) return result;

  std::wstring command_line =
      platform::win32::command_line_argument(platform::wide_from_utf8(program));
  for (const auto& argument : arguments) {
    command_line +=
        L' ' + platform::win32::command_line_argument(platform::wide_from_utf8(argument));
  }
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW), .dwFlags = STARTF_USESTDHANDLES};
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.write.get();
  startup.hStdError = err.write.get();
  PROCESS_INFORMATION started{};
  const bool spawned = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &started) != 0;
  // Only the child holds the writing ends now: the reads end when it does.
  out.write.reset();
  err.write.reset();
  if (!spawned) return result;
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);

  // Both pipes at once, so that a child filling one never waits on the other.
  std::thread errors([&] { result.err = read_all(err.read.get()); });
  result.out = read_all(out.read.get());
  errors.join();

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace quorvane::testing
