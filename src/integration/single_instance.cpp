#include "integration/single_instance.hpp"

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace quorvane::integration {
namespace {

// What a running launch keeps until exit: the channel (which may keep this
// launch's handle on a claim held elsewhere), and the first launch's claim
// and listener.
struct SingleInstanceState {
  std::unique_ptr<platform::InstanceChannel> channel;
  platform::InstanceMechanism mechanism;
  std::unique_ptr<platform::InstanceHold> hold;
  std::unique_ptr<platform::CopyDataListener> listener;
};

void say_running_on_own(const std::string& reason) {
  std::fprintf(stderr, "quorvane: this launch runs on its own: %s\n", reason.c_str());
}

}  // namespace

app::Feature single_instance_feature(SecondInstanceHandler on_second_instance,
                                     std::vector<std::string> arguments) {
  app::Feature feature{.name = "single-instance"};
  feature.hooks.setup = [handler = std::move(on_second_instance), arguments = std::move(arguments)](
                            app::Application& application) -> app::HookResult {
    auto channel = application.port().instance_channel(
        instance_names(application.description().configuration.identifier));
    // Without a place to meet in there is nothing to meet: run on our own.
    if (!channel) {
      say_running_on_own(channel.error());
      return {};
    }
    SingleInstanceState state{.channel = std::move(*channel)};
    state.mechanism = state.channel->mechanism();
    platform::InstanceClaim claim = state.channel->claim();

    const auto give_up = std::chrono::steady_clock::now() + listener_wait_limit;
    const platform::CopyData message{
        .kind = launch_message_kind,
        .data = launch_payload({.arguments = arguments,
                                .directory = current_directory_text(),
                                .activation_token = application.port().launch_activation_token()})};
    while (claim.outcome == platform::ClaimOutcome::held_elsewhere) {
      const auto sent = state.channel->send(message, hand_over_time_limit);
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
      // A first launch that listens to nobody: run beside it, without
      // listening. Where its listener may lag its claim (a lock file and a
      // socket), launches started together meet the first one between
      // taking its claim and listening, or between its last message and
      // letting go of the claim: those ask again until the listener or the
      // claim is there.
      if (!state.mechanism.listener_may_lag_claim || std::chrono::steady_clock::now() >= give_up) {
        application.manage(std::move(state));
        return {};
      }
      std::this_thread::sleep_for(listener_retry_interval);
      claim = state.channel->claim();
    }

    // A claim that could not even be tried says nothing about other
    // launches. Where listening takes over a name the claim's holder owns,
    // run on our own without it; elsewhere this launch counts as the first,
    // and later launches find it by its listener.
    if (claim.outcome == platform::ClaimOutcome::failed &&
        state.mechanism.listener_name_needs_claim) {
      say_running_on_own(claim.reason);
      return {};
    }

    state.hold = std::move(claim.hold);
    auto listener =
        state.channel->listen([&application, handler](const platform::CopyData& message) {
          return answer_launch_message(
              message, [&](Launch launch) { handler(application, std::move(launch)); });
        });
    // Later launches will not find this one, and start on their own.
    if (listener) state.listener = std::move(*listener);
    application.manage(std::move(state));
    return {};
  };
  feature.hooks.exit = [](app::Application& application) {
    auto* state = application.state<SingleInstanceState>();
    if (state == nullptr) return;
    // A listener whose name the claim's holder owns goes first, so that its
    // name is gone before the claim lets another first launch start. A
    // window found by its name goes after the claim: a launch arriving
    // meanwhile is a first launch rather than one that finds a window on its
    // way out.
    if (state->mechanism.listener_name_needs_claim) state->listener.reset();
    state->hold.reset();
    state->listener.reset();
  };
  return feature;
}

}  // namespace quorvane::integration
