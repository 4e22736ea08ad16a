// The start-up sequence: features in their fixed order, the description built
// on its own thread, the application built and run.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/application.hpp"
#include "platform/port.hpp"

namespace quorvane::app {

// The description code is large and flat; it gets a roomy stack of its own.
inline constexpr std::string_view description_thread_name = "generated host context creation";
inline constexpr std::size_t description_thread_stack_size = std::size_t{8} * 1024 * 1024;

// Builds the description on the worker thread and moves it back; a thread
// that cannot be created is a fatal stop.
AppDescription build_description_on_worker(platform::Port& port);

// Builds the description, then the application from the builder, and runs
// it. Returns the process exit code; failures are fatal stops.
int start_application(platform::Port& port, ApplicationBuilder builder);
// The same from a description already built.
int start_application(platform::Port& port, ApplicationBuilder builder, AppDescription description);

// What a later launch does to the running one: brings its main window to
// the front. The later launch's arguments and directory are not used.
void on_second_instance(Application& application, const std::vector<std::string>& arguments,
                        const std::string& directory);

// The program: its features in registration order and the main window.
// `arguments` is the process's command line, program name first.
int run_quorvane(platform::Port& port, std::vector<std::string> arguments);

}  // namespace quorvane::app
