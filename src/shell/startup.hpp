// The start-up sequence: the description built on its own thread, the
// program's features in their fixed order with the bridge they share, the
// application built and run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "bridge/bridge.hpp"
#include "integration/single_instance.hpp"
#include "platform/port.hpp"

namespace quorvane::shell {

// The description code is large and flat; it gets a roomy stack of its own.
inline constexpr std::string_view description_thread_name = "generated host context creation";
inline constexpr std::size_t description_thread_stack_size = std::size_t{8} * 1024 * 1024;

// Builds the description on the worker thread and moves it back; a thread
// that cannot be created is a fatal stop.
app::AppDescription build_description_on_worker(platform::Port& port);

// What a program puts on the shell: its features in registration order and
// its set-up hook, given the bridge its pages call the program through.
using ProgramParts =
    std::function<void(app::ApplicationBuilder&, const std::shared_ptr<bridge::Bridge>&)>;

// Builds the description, then the bridge and the application with the
// program's parts (the shell's own command groups after them), and runs it.
// Returns the process exit code; failures are fatal stops.
int start_application(platform::Port& port, const ProgramParts& parts);
// The same from a description already built.
int start_application(platform::Port& port, app::AppDescription description,
                      const ProgramParts& parts);

// What a later launch does to the running one: brings its main window to
// the front, with the launcher's activation token when the launch had one.
// The later launch's arguments and directory are not used.
void on_second_instance(app::Application& application, const integration::Launch& launch);

// The program: its features in registration order and the main window.
// `arguments` is the process's command line, program name first.
int run_quorvane(platform::Port& port, std::vector<std::string> arguments);

}  // namespace quorvane::shell
