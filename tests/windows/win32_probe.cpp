// The real Win32 port with the program's single-instance and window-state
// features and a main window without a web view (no WebView2 runtime runs
// under Wine), for end-to-end tests of real Win32 windows. It prints
// "showing <visible 0|1> <maximized 0|1>" when the main window is made and
// restored, just before the program shows it (where quorvane.exe makes its
// web view), "ready" once it is shown, a later launch's hand-over as
// "second-instance <directory> <arguments separated by ␟>", and answers
// commands on standard input, one a line, on the event loop:
//   report          "window <x> <y> <outer width> <outer height> <inner width>
//                   <inner height> <maximized 0|1> <scale> <decorated 0|1>
//                   <full screen 0|1>"
//   move X Y        moves the window as a drag would (SetWindowPos)
//   size W H        resizes its inner area as a drag of its border would
//   maximize, restore, close
//                   as the frame's buttons do (WM_SYSCOMMAND)
//   visible         "visible <0|1>", as Windows sees it (IsWindowVisible)
//   taskbar-button  sends the window the message the taskbar sends once it
//                   has made the window's button; then "done"
//   tasks           posts "task third" 60 ms and "task second" 30 ms ahead,
//                   then "task first" at once, each printed when it runs
//   watch-network, stop-watching
//                   starts and ends the port's network watch, which prints
//                   "network connectivity_back" or "network woke_from_sleep"
//   resume          broadcasts the resume from sleep (WM_POWERBROADCAST) to
//                   the top-level windows, as Windows does; then "resumed"
//   launcher COUNT SHOWN URGENT
//                   the port's launcher update (SHOWN and URGENT 0 or 1);
//                   "done" or "error <text>"
//   open-uri URI, show-item PATH, launch PROGRAM<tab>ARGUMENT
//                   the port's desktop services; "done" or "error <text>"
// `win32_probe --monitors` prints the monitors as the port sees them instead,
// one a line: "x y width height work-x work-y work-width work-height scale".
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "integration/single_instance.hpp"
#include "integration/window_state.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32_port.hpp"
#include "platform/win32/win32_window.hpp"
#include "shell/startup.hpp"
#include "support/probe_output.hpp"
#include "window/main_window.hpp"

namespace {

using namespace quorvane;

void print_result(const platform::VoidResult& result) {
  if (result) {
    std::cout << "done\n" << std::flush;
  } else {
    std::cout << "error " << result.error() << '\n' << std::flush;
  }
}

void report(platform::NativeWindow& window) {
  RECT outer{};
  GetWindowRect(platform::win32::window_handle(window), &outer);
  const auto inner = window.inner_size().value_or(platform::PhysicalSize{});
  std::cout << "window " << outer.left << ' ' << outer.top << ' ' << outer.right - outer.left << ' '
            << outer.bottom - outer.top << ' ' << inner.width << ' ' << inner.height << ' '
            << window.is_maximized().value_or(false) << ' ' << window.scale_factor().value_or(0)
            << ' ' << window.is_decorated().value_or(false) << ' '
            << window.is_fullscreen().value_or(false) << '\n'
            << std::flush;
}

// Event-loop thread.
std::unique_ptr<platform::NetworkWatch> network_watch;

void run_command(platform::Port& port, app::Application& application, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  std::string rest;
  std::getline(words >> std::ws, rest);
  if (command == "open-uri") return print_result(port.open_uri(rest));
  if (command == "tasks") {
    const auto say = [](const char* text) {
      return [text] { std::cout << "task " << text << '\n' << std::flush; };
    };
    port.post_to_event_loop_after(std::chrono::milliseconds(60), say("third"));
    port.post_to_event_loop_after(std::chrono::milliseconds(30), say("second"));
    port.post_to_event_loop(say("first"));
    return;
  }
  if (command == "watch-network") {
    network_watch = port.watch_network([](platform::NetworkChange change) {
      std::cout << "network "
                << (change == platform::NetworkChange::woke_from_sleep ? "woke_from_sleep"
                                                                       : "connectivity_back")
                << '\n'
                << std::flush;
    });
    std::cout << "watching\n" << std::flush;
    return;
  }
  if (command == "stop-watching") {
    network_watch.reset();
    std::cout << "stopped\n" << std::flush;
    return;
  }
  if (command == "resume") {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, SMTO_NORMAL,
                        5000, &answer);
    std::cout << "resumed\n" << std::flush;
    return;
  }
  if (command == "launcher") {
    std::istringstream values(rest);
    platform::LauncherEntry entry;
    values >> entry.count >> entry.count_visible >> entry.urgent;
    return print_result(port.update_launcher_entry({}, entry));
  }
  if (command == "launch") {
    const auto tab = rest.find('\t');
    return print_result(port.launch_program(rest.substr(0, tab),
                                            tab == std::string::npos ? "" : rest.substr(tab + 1)));
  }
  if (command == "show-item") {
    return print_result(port.show_items({std::filesystem::path(platform::wide_from_utf8(rest))}));
  }
  auto main = application.window(window::main_window_label);
  if (!main) {
    std::cout << "error no main window\n" << std::flush;
    return;
  }
  platform::NativeWindow& native = main->native();
  const HWND handle = platform::win32::window_handle(native);
  std::istringstream numbers(rest);
  int first = 0;
  int second = 0;
  numbers >> first >> second;
  if (command == "report") {
    report(native);
  } else if (command == "move") {
    SetWindowPos(handle, nullptr, first, second, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  } else if (command == "size") {
    print_result(native.set_inner_size(
        {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second)}));
  } else if (command == "visible") {
    std::cout << "visible " << (IsWindowVisible(handle) != FALSE) << '\n' << std::flush;
  } else if (command == "taskbar-button") {
    SendMessageW(handle, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
    std::cout << "done\n" << std::flush;
  } else if (command == "maximize") {
    SendMessageW(handle, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (command == "restore") {
    SendMessageW(handle, WM_SYSCOMMAND, SC_RESTORE, 0);
  } else if (command == "close") {
    PostMessageW(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else {
    std::cout << "error unknown command " << command << '\n' << std::flush;
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::win32::Win32Port port;
  if (argc == 2 && std::string_view(argv[1]) == "--monitors") {
    return testing::print_monitors(port, std::cout, std::cerr);
  }
  std::vector<std::string> arguments(argv, argv + argc);
  const int exit_code = shell::start_application(
      port, [&](app::ApplicationBuilder& builder, const std::shared_ptr<bridge::Bridge>&) {
        builder
            .feature(integration::single_instance_feature(
                [](app::Application&, const integration::Launch& launch) {
                  testing::print_second_instance(std::cout, launch);
                },
                std::move(arguments)))
            .feature(integration::window_state_feature())
            .setup([&port](app::Application& application) -> app::HookResult {
              auto made = application.build_window(
                  window::main_window_attributes(application.description()),
                  {.centered = true, .before_show = [](app::Window& window) -> app::HookResult {
                     std::cout << "showing " << window.native().is_visible().value_or(true) << ' '
                               << window.native().is_maximized().value_or(false) << '\n'
                               << std::flush;
                     return {};
                   }});
              if (!made) return std::unexpected(made.error());
              // After the restore's own tasks, which are already posted.
              port.post_to_event_loop([] { std::cout << "ready\n" << std::flush; });
              // Commands come in on a thread of their own and run on the loop.
              std::thread([&port, &application] {
                std::string line;
                while (std::getline(std::cin, line)) {
                  port.post_to_event_loop(
                      [&port, &application, line] { run_command(port, application, line); });
                }
              }).detach();
              return {};
            });
      });
  // The command thread may still post: the port stays until the process goes.
  std::cout.flush();
  std::_Exit(exit_code);
}
