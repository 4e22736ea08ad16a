#include "integration/single_instance.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ranges>
#include <system_error>
#include <thread>

#include "platform/instance_channel.hpp"
#include "web/percent_encoding.hpp"

namespace quorvane::integration {
namespace {

// What the first launch keeps while it runs. The listener goes first, so
// that its socket is gone before the lock lets another first launch start.
struct SingleInstanceState {
  std::shared_ptr<platform::InstanceLock> lock;
  std::shared_ptr<platform::CopyDataListener> listener;
};

constexpr std::string_view activation_token_field = "activation-token=";

}  // namespace

InstanceNames instance_names(std::string_view identifier) {
  return {.lock = std::string(identifier) + "-sim", .listener = std::string(identifier) + "-siw"};
}

std::vector<std::uint8_t> launch_payload(const Launch& launch) {
  std::string text(launch.directory);
  text += '|';
  for (std::size_t i = 0; i < launch.arguments.size(); ++i) {
    if (i > 0) text += '|';
    text += web::utf8_decode_lossy(launch.arguments[i]);
  }
  text += '\0';
  if (launch.activation_token && !launch.activation_token->empty() &&
      web::is_valid_utf8(*launch.activation_token) && !launch.activation_token->contains('\0')) {
    text.append(activation_token_field).append(*launch.activation_token) += '\0';
  }
  return {text.begin(), text.end()};
}

Launch parse_launch_payload(std::span<const std::uint8_t> payload) {
  const std::string_view whole(reinterpret_cast<const char*>(payload.data()), payload.size());
  const std::size_t end = whole.find('\0');
  const std::string text = web::utf8_decode_lossy(whole.substr(0, end));
  Launch launch;
  std::size_t start = 0;
  const std::size_t first_bar = text.find('|');
  launch.directory = text.substr(0, first_bar);
  if (first_bar != std::string::npos) {
    start = first_bar + 1;
    while (true) {
      const std::size_t bar = text.find('|', start);
      launch.arguments.push_back(text.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  if (end == std::string_view::npos) return launch;
  // The fields a later version added; one not ended by its NUL was cut off.
  for (std::size_t field = end + 1; field < whole.size();) {
    const std::size_t field_end = whole.find('\0', field);
    if (field_end == std::string_view::npos) break;
    const std::string_view value = whole.substr(field, field_end - field);
    if (value.starts_with(activation_token_field) && value.size() > activation_token_field.size() &&
        web::is_valid_utf8(value)) {
      launch.activation_token = std::string(value.substr(activation_token_field.size()));
    }
    field = field_end + 1;
  }
  return launch;
}

std::string current_directory_text() {
  std::error_code error;
  const std::string directory = std::filesystem::current_path(error).string();
  return error || !web::is_valid_utf8(directory) ? std::string() : directory;
}

app::Feature single_instance_feature(SecondInstanceHandler on_second_instance,
                                     std::vector<std::string> arguments) {
  app::Feature feature{.name = "single-instance"};
  feature.hooks.setup = [handler = std::move(on_second_instance), arguments = std::move(arguments)](
                            app::Application& application) -> app::HookResult {
    const auto folder = platform::user_runtime_folder();
    // Without a private folder there is nothing to meet in: run on our own.
    if (!folder) {
      std::fprintf(stderr, "quorvane: this launch runs on its own: %s\n", folder.error().c_str());
      return {};
    }
    const InstanceNames names = instance_names(application.description().configuration.identifier);
    platform::LockAttempt attempt = platform::try_lock_instance(*folder / names.lock);

    // A first launch holds the lock a moment before it listens, and keeps
    // it a moment after it stopped listening: a later launch that meets
    // either moment asks again until the listener or the lock is there.
    const auto give_up = std::chrono::steady_clock::now() + listener_wait_limit;
    const platform::CopyData message{
        .kind = launch_message_kind,
        .data = launch_payload({.arguments = arguments,
                                .directory = current_directory_text(),
                                .activation_token = application.port().launch_activation_token()})};
    while (attempt.outcome == platform::LockOutcome::held_elsewhere) {
      const auto sent =
          platform::send_copy_data(*folder / names.listener, message, hand_over_time_limit);
      if (sent) {
        application.end_before_running(0);
        return {};
      }
      if (sent.error().kind != platform::SendFailure::nobody_listening) {
        // It is there, and may yet show our message: a second window
        // beside it would be one too many.
        return std::unexpected(
            "Quorvane is already running, but this launch could not be handed "
            "over to it: " +
            sent.error().message);
      }
      // A first launch that listens to nobody: run beside it.
      if (std::chrono::steady_clock::now() >= give_up) return {};
      std::this_thread::sleep_for(listener_retry_interval);
      attempt = platform::try_lock_instance(*folder / names.lock);
    }

    // A lock that could not even be tried says nothing about other launches:
    // run on our own without taking the name a first launch may hold.
    if (attempt.outcome == platform::LockOutcome::failed) return {};

    SingleInstanceState state{
        .lock = std::make_shared<platform::InstanceLock>(std::move(attempt.lock))};
    auto listener = application.port().listen_for_copy_data(
        *folder / names.listener,
        [&application, handler](const platform::CopyData& message) -> std::int64_t {
          if (message.kind != launch_message_kind) return 1;
          handler(application, parse_launch_payload(message.data));
          return 1;
        });
    // Later launches will not find this one, and start on their own.
    if (listener) state.listener = std::move(*listener);
    application.manage(std::move(state));
    return {};
  };
  feature.hooks.exit = [](app::Application& application) {
    if (auto* state = application.state<SingleInstanceState>()) {
      state->listener.reset();
      state->lock.reset();
    }
  };
  return feature;
}

}  // namespace quorvane::integration
