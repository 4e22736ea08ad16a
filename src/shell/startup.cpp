#include "shell/startup.hpp"

#include <cstdio>
#include <optional>

#include "app/app_directories.hpp"
#include "app/fatal_stop.hpp"
#include "bridge/bridge.hpp"
#include "integration/launcher_entry.hpp"
#include "integration/opener_commands.hpp"
#include "integration/single_instance.hpp"
#include "integration/window_state.hpp"
#include "window/main_window.hpp"

namespace quorvane::shell {

app::AppDescription build_description_on_worker(platform::Port& port) {
  std::optional<app::AppDescription> description;
  // The body writes to a local by reference, so the join below must come before that local is read
  // or leaves scope.
  auto worker = port.spawn_thread(
      {.name = std::string(description_thread_name), .stack_size = description_thread_stack_size},
      [&description, &port] { description = app::build_app_description(port); });
  // The worker is dereferenced next, so this relies on fatal_stop not returning. The size in the
  // text is fixed and has to follow description_thread_stack_size.
  if (!worker) app::fatal_stop("unable to create thread with 8MiB stack: " + worker.error());
  (*worker)->join();
  return std::move(*description);
}

int start_application(platform::Port& port, const ProgramParts& parts) {
  return start_application(port, build_description_on_worker(port), parts);
}

int start_application(platform::Port& port, app::AppDescription description,
                      const ProgramParts& parts) {
  // Before anything reads or writes there: an earlier version left the
  // profile open to other users.
  for (const auto& note : app::make_own_folders_private(description.configuration.identifier)) {
    std::fprintf(stderr, "quorvane: %s\n", note.c_str());
  }
  // Declared before the application, so that it outlives every page call.
  const auto page_bridge = std::make_shared<bridge::Bridge>(description);
  app::ApplicationBuilder builder;
  parts(builder, page_bridge);
  // The shell's own command groups come after the program's features.
  builder.feature(bridge::channel_feature(page_bridge));
  for (auto& feature : bridge::builtin_features(description.access_rules)) {
    builder.feature(std::move(feature));
  }
  // The description is moved only here, because the bridge's construction and the access rules
  // above still read it.
  auto application = builder.build(port, std::move(description));
  if (!application) app::fatal_stop("failed to start Quorvane: " + application.error());
  return (*application)->run();
}

void on_second_instance(app::Application& application, const integration::Launch& launch) {
  auto main = application.window(window::main_window_label);
  if (!main || main->destroyed()) return;
  // Each request on its own: a failed one does not stop the next.
  static_cast<void>(main->native().unminimize());
  static_cast<void>(main->native().show());
  // With the launcher's token the desktop knows the user asked for it (a
  // Wayland compositor gives the focus only then).
  static_cast<void>(launch.activation_token ? main->native().activate(*launch.activation_token)
                                            : main->native().set_focus());
}

int run_quorvane(platform::Port& port, std::vector<std::string> arguments) {
  // The arguments are captured by reference and then moved out, so the callback can be run only
  // once, and only while this call is still active.
  return start_application(port, [&arguments](app::ApplicationBuilder& builder,
                                              const std::shared_ptr<bridge::Bridge>& page_bridge) {
    builder.feature(integration::single_instance_feature(on_second_instance, std::move(arguments)))
        .feature(integration::window_state_feature())
        .feature(integration::opener_feature(page_bridge))
        .feature(integration::launcher_entry_feature(std::string(window::main_window_label)))
        .setup(window::main_window_setup(page_bridge));
  });
}

}  // namespace quorvane::shell
