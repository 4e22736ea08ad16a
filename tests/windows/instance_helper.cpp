// One launch of the program reduced to its single instance, over the Win32
// mutex and message window, for the tests: run with the application
// identifier (and any arguments), it claims the instance as the program does.
//
// A first launch prints "first", then "launch <payload bytes in hex>" for
// each launch message it takes, answering each message as the program does,
// until its standard input ends; it then lets go in the program's order and
// prints "ended". A later launch hands over its directory and arguments and
// prints "handed over <answer>", or "nobody listening" when it finds no
// window; both end with 0.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/instance_protocol.hpp"
#include "platform/win32/instance_channel.hpp"
#include "platform/win32/wide_text.hpp"

namespace {

using namespace quorvane;

// The process's own arguments, parsed from its command line by the usual
// Windows rules, program name first.
std::vector<std::string> command_line_arguments() {
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(platform::utf8_from_wide(parsed[i]));
  LocalFree(parsed);
  return arguments;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

}  // namespace

int main() {
  const std::vector<std::string> arguments = command_line_arguments();
  if (arguments.size() < 2) return 2;
  const auto channel =
      platform::win32::mutex_and_window_channel(integration::instance_names(arguments[1]));
  platform::InstanceClaim claim = channel->claim();
  if (claim.outcome == platform::ClaimOutcome::held_elsewhere) {
    const auto sent = channel->send(
        {.kind = integration::launch_message_kind,
         .data = integration::launch_payload(
             {.arguments = arguments, .directory = integration::current_directory_text()})},
        std::chrono::seconds(5));
    if (sent) {
      say("handed over " + std::to_string(*sent));
    } else if (sent.error().kind == platform::SendFailure::nobody_listening) {
      say("nobody listening");
    } else {
      say("failed: " + sent.error().message);
      return 1;
    }
    return 0;
  }
  auto listener = channel->listen([](const platform::CopyData& message) {
    return integration::answer_launch_message(
        message, [&](integration::Launch) { say("launch " + hex(message.data)); });
  });
  if (!listener) {
    say("no window: " + listener.error());
    return 1;
  }
  say("first");
  // The end of standard input ends the message loop.
  const DWORD loop_thread = GetCurrentThreadId();
  std::thread input([loop_thread] {
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    PostThreadMessageW(loop_thread, WM_QUIT, 0, 0);
  });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  input.join();
  // A window found by its name goes after the claim.
  claim.hold.reset();
  listener->reset();
  say("ended");
  return 0;
}
