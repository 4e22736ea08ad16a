// The real program's window and bridge, with a grant table made for tests:
// local pages may call the "probe" feature, whose commands answer with what
// they got, with a body of a chosen size, or late. The shipped program
// grants only open_url; this is how every answer path is seen working.
//
//   plugin:probe|echo   {…}               → the payload
//   plugin:probe|large  {"bytes": n}      → {"data": "xxx…"} of about n bytes
//   plugin:probe|raw    {"bytes": n}      → n raw bytes
//   plugin:probe|slow   {"ms": n}         → "late", after n milliseconds
//   plugin:probe|slow_runs                → how many slow calls ran so far
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/gtk/gtk_port.hpp"
#include "shell/startup.hpp"
#include "window/main_window.hpp"

namespace {

using namespace quorvane;

std::size_t requested_size(const app::CommandInvocation& call, const char* name) {
  const auto* payload = std::get_if<nlohmann::json>(&call.payload);
  if (payload == nullptr || !payload->is_object() || !payload->contains(name)) return 0;
  return (*payload)[name].get<std::size_t>();
}

std::atomic<int> slow_runs = 0;

app::Feature probe_feature() {
  app::Feature probe{.name = "probe"};
  probe.commands.emplace("echo", [](app::Application&, app::CommandInvocation call) {
    call.answer(std::move(call.payload));
  });
  probe.commands.emplace("large", [](app::Application&, const app::CommandInvocation& call) {
    call.answer(nlohmann::json{{"data", std::string(requested_size(call, "bytes"), 'x')}});
  });
  probe.commands.emplace("raw", [](app::Application&, const app::CommandInvocation& call) {
    call.answer(app::RawBytes(requested_size(call, "bytes"), 7));
  });
  probe.commands.emplace("slow_runs", [](app::Application&, const app::CommandInvocation& call) {
    call.answer(nlohmann::json(slow_runs.load()));
  });
  probe.commands.emplace("slow", [](app::Application& application, app::CommandInvocation call) {
    ++slow_runs;
    application.tasks().spawn([call = std::move(call)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(requested_size(call, "ms")));
      call.answer(nlohmann::json("late"));
    });
  });
  return probe;
}

}  // namespace

int main() {
  platform::gtk::GtkPort port;
  app::AppDescription description = app::build_app_description();
  for (const char* command : {"echo", "large", "raw", "slow", "slow_runs"}) {
    description.access_rules.grants.allowed[std::string("plugin:probe|") + command] = {
        {.context = access::LocalContext{}, .window_patterns = {"*"}}};
  }
  return shell::start_application(
      port, std::move(description),
      [](app::ApplicationBuilder& builder, const std::shared_ptr<bridge::Bridge>& bridge) {
        builder.feature(probe_feature()).setup(window::main_window_setup(bridge));
      });
}
